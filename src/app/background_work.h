// Work that the backend runs on its own beside the commands (the documents' upkeep after an
// unlock) and that takes hold of the state for a while. Each piece enters before it takes hold
// and leaves once it has let go; the backend's shutdown closes the gate and waits for the pieces
// inside, so that the state never ends on a thread that outlives the backend.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace pendrel::app {

class BackgroundWork {
 public:
  // Held while a piece of work runs; leaving is its destruction.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : work_(std::exchange(other.work_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass();

   private:
    friend class BackgroundWork;
    explicit Pass(BackgroundWork& work) : work_(&work) {}
    BackgroundWork* work_;
  };

  // A pass, or nullopt once the gate is closed: the piece must not begin.
  std::optional<Pass> enter();
  // No piece begins after this; returns once every piece inside has left.
  void close_and_wait();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t inside_ = 0;
  bool closed_ = false;
};

}  // namespace pendrel::app
