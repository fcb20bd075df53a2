// The activity recorder: a thread that wakes every period and, when the state lock is free
// at once and not poisoned, records the last activity time. It never waits for the lock, so
// it never delays a command; a busy tick is simply lost. It ends when the state record is gone
// or when the recorder is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_state.h"

namespace pendrel::app {

// What a tick (and the window handler) does under the lock: stamps last_active with the
// state's clock while unlocked under the "after" lock policy; never fails.
void record_activity(StateRecord& state);

class ActivityRecorder {
 public:
  using Record = std::function<void(StateRecord&)>;

  ActivityRecorder(WeakAppState state, std::chrono::milliseconds period = std::chrono::seconds(60),
                   Record record = &record_activity);
  ~ActivityRecorder();  // wakes and joins the thread
  ActivityRecorder(const ActivityRecorder&) = delete;
  ActivityRecorder& operator=(const ActivityRecorder&) = delete;

  // What the thread has done so far, for tests that must see a tick come and go without
  // guessing how long one takes: the ticks that came due (recorded or skipped), and whether it
  // ended because the state record was gone.
  std::uint64_t ticks_due() const { return ticks_due_.load(); }
  bool ended() const { return ended_.load(); }

 private:
  void run();

  WeakAppState state_;
  std::chrono::milliseconds period_;
  Record record_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<std::uint64_t> ticks_due_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace pendrel::app
