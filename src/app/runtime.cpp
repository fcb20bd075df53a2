#include "app/runtime.h"

#include <malloc.h>

#include <algorithm>

#include <asio/post.hpp>

namespace pendrel::app {

namespace {
// Blocking jobs wait on the state lock, on dialogs and on the disk: more threads than cores.
unsigned blocking_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }

// Before the pool's threads exist, so that they share the capped arenas.
int cap_malloc_arenas() {
  ::mallopt(M_ARENA_MAX, kMallocArenas);
  return 0;
}

}  // namespace

Runtime& Runtime::get() {
  static Runtime runtime;
  return runtime;
}

Runtime::Runtime()
    : work_((cap_malloc_arenas(), asio::make_work_guard(io_))), pool_(blocking_threads()) {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

void Runtime::return_free_memory_soon() {
  if (return_queued_.exchange(true)) return;
  asio::post(pool_, [this] {
    // Cleared first: a job that ends while the pages are given back queues the next return.
    return_queued_ = false;
    ::malloc_trim(0);
    ++memory_returns_;
  });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  pool_.stop();
  pool_.join();
}

}  // namespace pendrel::app
