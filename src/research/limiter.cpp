/*
 * Times requests from a list of admission times and two separate pause deadlines. admit consults
 * its pause before the window, so a refused request reserves nothing, and pause or set_limit
 * affects only later calls. One mutex guards all the state, which makes the check and the
 * reservation a single step.
 */
#include "research/limiter.h"

#include <algorithm>
#include <vector>

namespace pendrel::research {

std::optional<std::uint64_t> Limiter::seconds_left(const std::optional<TimePoint>& deadline, TimePoint now) {
  if (!deadline || *deadline <= now) return std::nullopt;
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(*deadline - now).count();
  // The cast drops fractions: 1.9 s gives 1, and 0.4 s would give 0 without the minimum.
  return static_cast<std::uint64_t>(std::max<std::int64_t>(whole, 1));
}

Limiter::Admission Limiter::admit(TimePoint now) {
  std::lock_guard lock(mutex_);
  Admission admission;
  if (auto left = seconds_left(deadline_, now)) {
    admission.paused_seconds = left;
    return admission;
  }
  // Times after now are slots reserved by waiting requests and count too; an entry exactly 60 s
  // old does not.
  auto live = [&](TimePoint t) { return t > now || now - t < kWindow; };
  std::vector<TimePoint> entries;
  for (TimePoint t : window_) {
    if (live(t)) entries.push_back(t);
  }
  if (entries.size() >= limit_) {
    // The request fits once limit_ - 1 entries remain: with limit 5 and 7 entries, index 2 must
    // expire, leaving 4. The index needs time order, which reservations may break.
    std::sort(entries.begin(), entries.end());
    TimePoint free_at = entries[entries.size() - limit_] + kWindow;
    if (free_at > now) admission.wait = free_at - now;
  }
  std::erase_if(window_, [&](TimePoint t) { return !live(t); });
  window_.push_back(now + admission.wait);
  return admission;
}

std::optional<std::uint64_t> Limiter::paused_for(TimePoint now) const {
  std::lock_guard lock(mutex_);
  return seconds_left(deadline_, now);
}

std::optional<std::uint64_t> Limiter::usage_paused_for(TimePoint now) const {
  std::lock_guard lock(mutex_);
  return seconds_left(usage_deadline_, now);
}

namespace {
void extend(std::optional<Limiter::TimePoint>& deadline, Limiter::TimePoint until) {
  if (!deadline || *deadline < until) deadline = until;
}
}  // namespace

void Limiter::pause(TimePoint now, std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  extend(deadline_, now + std::chrono::seconds(seconds));
}

void Limiter::pause_usage(TimePoint now, std::uint64_t seconds) {
  std::lock_guard lock(mutex_);
  extend(usage_deadline_, now + std::chrono::seconds(seconds));
}

std::size_t Limiter::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void Limiter::set_limit(std::size_t limit) {
  std::lock_guard lock(mutex_);
  limit_ = std::max<std::size_t>(limit, 1);
}

std::size_t Limiter::window_size() const {
  std::lock_guard lock(mutex_);
  return window_.size();
}

}  // namespace pendrel::research
