// Waiting in tests for what the code under test does on another thread: the condition itself
// is looked at until it holds, within a deadline meant only for a machine that has stalled.
#pragma once

#include <chrono>
#include <thread>

namespace pendrel::testing {

// True once `done()` holds; false when it still does not after `limit`.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace pendrel::testing
