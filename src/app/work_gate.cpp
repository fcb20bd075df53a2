#include "app/work_gate.h"

namespace pendrel::app {

WorkGate::Pass::~Pass() {
  if (gate_ == nullptr) return;
  // Told under the lock: the gate may be gone as soon as the one who waits sees it idle.
  std::lock_guard lock(gate_->mutex_);
  --gate_->inside_;
  gate_->idle_.notify_all();
}

std::optional<WorkGate::Pass> WorkGate::enter() {
  std::lock_guard lock(mutex_);
  if (closed_) return std::nullopt;
  ++inside_;
  return Pass(*this);
}

void WorkGate::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return inside_ == 0; });
}

void WorkGate::close_and_wait() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  closing_.request_stop();
  wait_idle();
}

}  // namespace pendrel::app
