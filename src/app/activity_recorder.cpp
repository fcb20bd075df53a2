#include "app/activity_recorder.h"

#include <pthread.h>

#include "core/lockout/config.h"
#include "core/util/time_text.h"

namespace pendrel::app {

void record_activity(StateRecord& state) {
  // last_active is written only while unlocked, and only under the "after" policy (checked
  // inside); its failures are dropped there.
  if (state.is_locked()) return;
  lockout::record_last_active(state.data_dir, util::format_rfc3339(state.now()));
}

ActivityRecorder::ActivityRecorder(WeakAppState state, std::chrono::milliseconds period, Record record)
    : state_(std::move(state)), period_(period), record_(std::move(record)) {
  thread_ = std::thread([this] { run(); });
  pthread_setname_np(thread_.native_handle(), "activity");
}

ActivityRecorder::~ActivityRecorder() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void ActivityRecorder::run() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, period_, [this] { return stopping_; })) return;
    }
    auto state = state_.lock();
    if (!state) {
      ended_ = true;
      return;
    }
    {
      auto guard = state->try_lock();
      if (guard && !guard->poisoned()) {
        try {
          record_(**guard);
        } catch (...) {
          // Recording is best effort: a failed write is tried again at the next tick.
        }
      }
    }
    ++ticks_due_;
  }
}

}  // namespace pendrel::app
