/*
 * Keeps one choice and a set of cancel flags under one mutex. A choice is swapped out under the
 * lock, but the folder it owns is removed after the lock is let go, so a slow removal holds up
 * neither path_for nor a job's start. Cancelling only sets flags: a job ends when it next asks
 * cancelled().
 */
#include "app/pending_restore.h"

#include <system_error>
#include <utility>

#include "ports/pending.h"

namespace pendrel::app {

PendingRestore::~PendingRestore() { clear(); }

PendingRestore::Job::Job(PendingRestore& owner) : owner_(owner), flag_(std::make_shared<std::atomic<bool>>(false)) {
  std::lock_guard lock(owner_.mutex_);
  // Read under the lock that stop() takes, so a job starting beside it is either marked here or
  // found in the set by stop().
  if (owner_.stopped_) flag_->store(true);
  owner_.jobs_.insert(flag_);
}

PendingRestore::Job::~Job() {
  std::lock_guard lock(owner_.mutex_);
  owner_.jobs_.erase(flag_);
}

bool PendingRestore::cancel_jobs() {
  std::lock_guard lock(mutex_);
  for (const auto& flag : jobs_) flag->store(true);
  return !jobs_.empty();
}

void PendingRestore::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  for (const auto& flag : jobs_) flag->store(true);
}

void PendingRestore::remove_owned(std::optional<Choice>& dropped) {
  if (!dropped || !dropped->owned) return;
  // An error is dropped, as the destructor comes through here too: a folder that cannot be removed
  // stays.
  std::error_code ignored;
  std::filesystem::remove_all(*dropped->owned, ignored);
}

std::uint64_t PendingRestore::store(std::filesystem::path path, std::optional<std::filesystem::path> owned) {
  const std::uint64_t token = ports::draw_pending_token();
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(choice_, Choice{token, std::move(path), std::move(owned)});
  }
  remove_owned(dropped);
  return token;
}

std::optional<std::filesystem::path> PendingRestore::path_for(std::uint64_t token) const {
  std::lock_guard lock(mutex_);
  if (!choice_ || choice_->token != token) return std::nullopt;
  return choice_->path;
}

void PendingRestore::clear() {
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(choice_, std::nullopt);
  }
  remove_owned(dropped);
}

void PendingRestore::clear(std::uint64_t token) {
  std::optional<Choice> dropped;
  {
    std::lock_guard lock(mutex_);
    if (!choice_ || choice_->token != token) return;
    dropped = std::exchange(choice_, std::nullopt);
  }
  remove_owned(dropped);
}

}  // namespace pendrel::app
