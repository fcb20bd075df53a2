#include "core/vault/segment_pipeline.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pendrel::vault {

namespace {

// Segments in flight at once: enough for each stage to have one to work on and one waiting.
constexpr std::uint64_t kSlots = 4;

// Progress of the three stages. Segment i lives in slot i % kSlots; the reader may fill it once
// segment i - kSlots has been written, the transform may run once it is read, the writer once
// it is transformed.
class Progress {
 public:
  // Waits until `ready()` holds or a stage failed; false on failure.
  template <class Ready>
  bool wait(Ready ready) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return failed_ || ready(); });
    return !failed_;
  }

  void advance(std::uint64_t& counter) {
    {
      std::lock_guard lock(mutex_);
      ++counter;
    }
    changed_.notify_all();
  }

  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (!failed_) first_error_ = std::move(error);
      failed_ = true;
    }
    changed_.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard lock(mutex_);
    return first_error_;
  }

  std::uint64_t read = 0;
  std::uint64_t transformed = 0;
  std::uint64_t written = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool failed_ = false;
  std::exception_ptr first_error_;
};

}  // namespace

void run_segment_pipeline(std::uint64_t count, std::size_t in_size, std::size_t out_size,
                          const SegmentStages& stages) {
  if (count == 0) return;
  struct Slot {
    std::vector<std::uint8_t> in;
    std::vector<std::uint8_t> out;
    std::size_t in_used = 0;
    std::size_t out_used = 0;
  };
  std::vector<Slot> slots(static_cast<std::size_t>(std::min(count, kSlots)));
  for (Slot& slot : slots) {
    slot.in.resize(in_size);
    slot.out.resize(out_size);
  }
  auto slot_of = [&slots](std::uint64_t i) -> Slot& { return slots[static_cast<std::size_t>(i % slots.size())]; };
  Progress progress;

  // The counters are read under the progress lock only (inside wait); each stage alone
  // advances its own.
  std::thread reader([&] {
    try {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!progress.wait([&] { return i < progress.written + slots.size(); })) return;
        Slot& slot = slot_of(i);
        slot.in_used = stages.read(i, slot.in);
        progress.advance(progress.read);
      }
    } catch (...) {
      progress.fail(std::current_exception());
    }
  });
  std::thread writer([&] {
    try {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!progress.wait([&] { return i < progress.transformed; })) return;
        Slot& slot = slot_of(i);
        stages.write(i, std::span<const std::uint8_t>(slot.out.data(), slot.out_used));
        progress.advance(progress.written);
      }
    } catch (...) {
      progress.fail(std::current_exception());
    }
  });
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!progress.wait([&] { return i < progress.read; })) break;
      Slot& slot = slot_of(i);
      slot.out_used = stages.transform(i, std::span<const std::uint8_t>(slot.in.data(), slot.in_used), slot.out);
      progress.advance(progress.transformed);
    }
  } catch (...) {
    progress.fail(std::current_exception());
  }
  reader.join();
  writer.join();
  if (std::exception_ptr error = progress.error()) std::rethrow_exception(error);
}

}  // namespace pendrel::vault
