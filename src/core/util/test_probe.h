#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace pendrel::util {

// A point inside a long job where a test can hold the job (to look at what others see
// meanwhile, or to stop the program there). Empty in the program: calling it does nothing.
// Safe to set from one thread while the job calls it on another; the hook runs unlocked, so it
// may block.
class TestProbe {
 public:
  void set(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    hook_ = std::move(hook);
  }
  void operator()() const {
    std::function<void()> current;
    {
      std::lock_guard lock(mutex_);
      current = hook_;
    }
    if (current) current();
  }

 private:
  mutable std::mutex mutex_;
  std::function<void()> hook_;
};

}  // namespace pendrel::util
