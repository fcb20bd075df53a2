#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace pendrel::util {

// A point inside a long job where a test can hold the job (to look at what others see
// meanwhile, or to stop the program there), given what the job tells it there (`Args`: its stop,
// say). Empty in the program: calling it does nothing. Safe to set from one thread while the job
// calls it on another; the hook runs unlocked, so it may block.
template <typename... Args>
class TestProbeOf {
 public:
  void set(std::function<void(Args...)> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void operator()(Args... args) const {
    std::function<void(Args...)> current;
    {
      std::lock_guard lock(mutex_);
      current = hook_;
    }
    if (current) current(args...);
  }

 private:
  mutable std::mutex mutex_;
  std::function<void(Args...)> hook_;
};

using TestProbe = TestProbeOf<>;

}  // namespace pendrel::util
