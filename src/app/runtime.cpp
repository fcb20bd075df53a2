#include "app/runtime.h"

#include <malloc.h>

#include <algorithm>

#include <asio/post.hpp>

namespace pendrel::app {

namespace {
// Blocking jobs wait on the state lock, on dialogs and on the disk: more threads than cores.
unsigned blocking_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

}  // namespace

void set_memory_policy() {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  // Setting the pad fixes the allocator's mmap threshold, which would otherwise grow with the
  // blocks freed, so it is set to where that growth stops.
  ::mallopt(M_MMAP_THRESHOLD, kMallocMmapThreshold);
  ::mallopt(M_TOP_PAD, kMallocTopPad);
}

Runtime& Runtime::get() {
  static Runtime runtime;
  return runtime;
}

Runtime::Runtime()
    // Before the pool's threads exist, so that they share the capped arenas.
    : work_((set_memory_policy(), asio::make_work_guard(io_))), pool_(blocking_threads()) {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::job_ended(bool long_job) {
  if (long_job) return_wanted_ = true;
  // The last job of a burst to end hands the return to another turn of the pool.
  if (--running_ == 0 && return_wanted_.exchange(false)) {
    asio::post(pool_, [this] {
      ::malloc_trim(0);
      ++memory_returns_;
    });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  pool_.stop();
  pool_.join();
}

}  // namespace pendrel::app
