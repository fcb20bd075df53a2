#include "app/runtime.h"

#include <algorithm>

namespace pendrel::app {

namespace {
// Blocking jobs wait on the state lock, on dialogs and on the disk: more threads than cores.
unsigned blocking_threads() { return std::max(8u, 2 * std::thread::hardware_concurrency()); }
}  // namespace

Runtime& Runtime::get() {
  static Runtime runtime;
  return runtime;
}

Runtime::Runtime() : work_(asio::make_work_guard(io_)), pool_(blocking_threads()) {
  for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& thread : threads_) thread.join();
  pool_.stop();
  pool_.join();
}

}  // namespace pendrel::app
