/*
 * One mutex guards both the count and the closed flag, so no piece slips in uncounted during
 * closing.
 */
#include "app/background_work.h"

namespace pendrel::app {

BackgroundWork::Pass::~Pass() {
  // Moved-from passes hold null, so each entry is counted out once.
  if (work_ == nullptr) return;
  {
    std::lock_guard lock(work_->mutex_);
    --work_->inside_;
  }
  work_->idle_.notify_all();
}

std::optional<BackgroundWork::Pass> BackgroundWork::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++inside_;
  return Pass(*this);
}

void BackgroundWork::close_and_wait() {
  std::unique_lock lock(mutex_);
  closed_ = true;
  // Waiting releases the mutex, which leaving passes need.
  idle_.wait(lock, [this] { return inside_ == 0; });
}

}  // namespace pendrel::app
