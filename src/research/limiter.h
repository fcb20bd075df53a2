// The client-side request limits of the case-law service: a sliding 60-second window that holds
// a request back until a slot is free, and a pause after the service refused a request for too
// many requests. The usage endpoint has a limit of its own on the service, so a refusal there
// pauses only usage requests. Pure bookkeeping over the time points the caller passes in (a
// monotonic clock in the program, a hand-moved one in tests); the caller does the sleeping.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace pendrel::research {

class Limiter {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;
  static constexpr std::chrono::seconds kWindow{60};

  // What a windowed request may do now: refused while paused (the whole seconds left, at
  // least 1), else go out after `wait` (zero when a slot is free). An admitted request has
  // reserved its slot (now + wait) in the window.
  struct Admission {
    std::optional<std::uint64_t> paused_seconds;
    Clock::duration wait{};
  };
  Admission admit(TimePoint now);

  // Whole seconds left of the pause of windowed requests (at least 1), or none.
  std::optional<std::uint64_t> paused_for(TimePoint now) const;
  // The same for usage requests.
  std::optional<std::uint64_t> usage_paused_for(TimePoint now) const;

  // After a 429: windowed requests (or usage requests) are refused until now + seconds. A
  // running pause that ends later is kept: a later refusal never shortens it.
  void pause(TimePoint now, std::uint64_t seconds);
  void pause_usage(TimePoint now, std::uint64_t seconds);

  // Requests admitted per 60 seconds; at least 1. Starts at 5.
  std::size_t limit() const;
  void set_limit(std::size_t limit);
  std::size_t window_size() const;

 private:
  static std::optional<std::uint64_t> seconds_left(const std::optional<TimePoint>& deadline, TimePoint now);

  mutable std::mutex mutex_;
  std::deque<TimePoint> window_;
  std::optional<TimePoint> deadline_;
  std::optional<TimePoint> usage_deadline_;
  std::size_t limit_ = 5;
};

}  // namespace pendrel::research
