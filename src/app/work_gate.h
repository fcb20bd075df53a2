// A gate for work that runs on its own threads and holds what its owner shares with it (the
// commands' calls, the documents' upkeep, both holding the state for a while).
// Each piece enters before it takes hold and leaves once it has let go; the owner's shutdown
// closes the gate and waits for the pieces inside, so that nothing they held ends on a thread
// that outlives the owner.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace pendrel::app {

class WorkGate {
 public:
  // Held while a piece of work runs; leaving is its destruction.
  class Pass {
   public:
    Pass(Pass&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Pass& operator=(Pass&&) = delete;
    Pass(const Pass&) = delete;
    ~Pass();

   private:
    friend class WorkGate;
    explicit Pass(WorkGate& gate) : gate_(&gate) {}
    WorkGate* gate_;
  };

  // A pass, or nullopt once the gate is closed: the piece must not begin.
  std::optional<Pass> enter();
  // Returns once every piece inside has left; pieces may still enter.
  void wait_idle();
  // No piece begins after this; returns once every piece inside has left.
  void close_and_wait();
  // Stopped as the gate closes: a piece that waits for something slow ends early on it.
  std::stop_token closing() const { return closing_.get_token(); }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::uint64_t inside_ = 0;
  bool closed_ = false;
  std::stop_source closing_;
};

}  // namespace pendrel::app
