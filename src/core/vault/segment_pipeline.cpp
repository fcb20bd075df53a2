#include "core/vault/segment_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace pendrel::vault {

namespace {

// Buffers of each ring: 8 input and 8 output buffers (1 MiB with 64 KiB segments).
constexpr std::uint64_t kSlots = 8;
// A stage that ran out of work sleeps until this many segments are ready for it (or the rest,
// if fewer): one wake-up per batch instead of one per segment. Waking a thread costs a few
// microseconds, and on a busy machine the woken thread may wait much longer for a processor;
// paid per segment, that was as much as the cryptography. Two stages that share a ring never
// sleep at once as long as a batch is at most half the ring: one of them always has a batch.
constexpr std::uint64_t kBatch = 4;
static_assert(kSlots >= 2 * kBatch - 1);

enum Stage { kReader = 0, kTransform = 1, kWriter = 2 };

// Progress of the three stages over two rings. Segment i uses input buffer i % slots and
// output buffer i % slots. The reader may fill input buffer i once segment i - slots has been
// transformed (not written: the input is free once its output exists); the transform may run
// once segment i is read and segment i - slots has been written; the writer once segment i is
// transformed.
class Progress {
 public:
  Progress(std::uint64_t count, std::uint64_t slots) : count_(count), slots_(slots) {}

  // Waits until `stage` may work on segment `i`, its next one; false once a stage failed. A
  // stage that finds nothing to do sleeps until a batch is ready for it.
  bool wait(Stage stage, std::uint64_t i) {
    std::unique_lock lock(mutex_);
    if (!failed_ && ready(stage) == 0) {
      wanted_[stage] = std::min(kBatch, count_ - i);
      changed_[stage].wait(lock, [&] { return failed_ || ready(stage) >= wanted_[stage]; });
      wanted_[stage] = 0;
    }
    return !failed_;
  }

  // `stage` is done with one more segment: wakes each sleeping stage whose batch is now ready.
  void advance(Stage stage) {
    bool wake[3] = {false, false, false};
    {
      std::lock_guard lock(mutex_);
      ++done_[stage];
      for (int other = 0; other < 3; ++other) {
        const auto s = static_cast<Stage>(other);
        wake[other] = wanted_[s] != 0 && ready(s) >= wanted_[s];
      }
    }
    for (int other = 0; other < 3; ++other) {
      if (wake[other]) changed_[other].notify_one();
    }
  }

  void fail(std::exception_ptr error) {
    {
      std::lock_guard lock(mutex_);
      if (!failed_) first_error_ = std::move(error);
      failed_ = true;
    }
    for (auto& changed : changed_) changed.notify_all();
  }

  std::exception_ptr error() {
    std::lock_guard lock(mutex_);
    return first_error_;
  }

 private:
  // How many segments `stage` may take on now, from its next one (done_[stage]) on. Under
  // the lock.
  std::uint64_t ready(Stage stage) const {
    const std::uint64_t at = done_[stage];
    switch (stage) {
      case kReader: return std::min(done_[kTransform] + slots_, count_) - at;
      case kTransform: return std::min(done_[kReader], done_[kWriter] + slots_) - at;
      case kWriter: return done_[kTransform] - at;
    }
    return 0;
  }

  const std::uint64_t count_;
  const std::uint64_t slots_;
  std::mutex mutex_;
  std::condition_variable changed_[3];
  std::uint64_t done_[3] = {0, 0, 0};    // segments each stage has finished
  std::uint64_t wanted_[3] = {0, 0, 0};  // of a sleeping stage: the batch it waits for
  bool failed_ = false;
  std::exception_ptr first_error_;
};

struct Buffer {
  std::vector<std::uint8_t> bytes;
  std::size_t used = 0;
};

}  // namespace

void run_segment_pipeline(std::uint64_t count, std::size_t in_size, std::size_t out_size,
                          const SegmentStages& stages) {
  if (count == 0) return;
  const auto slots = static_cast<std::size_t>(std::min(count, kSlots));
  std::vector<Buffer> in(slots);
  std::vector<Buffer> out(slots);
  for (std::size_t k = 0; k < slots; ++k) {
    in[k].bytes.resize(in_size);
    out[k].bytes.resize(out_size);
  }
  auto at = [slots](std::vector<Buffer>& ring, std::uint64_t i) -> Buffer& {
    return ring[static_cast<std::size_t>(i % slots)];
  };
  Progress progress(count, slots);

  std::thread reader([&] {
    try {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!progress.wait(kReader, i)) return;
        Buffer& buffer = at(in, i);
        buffer.used = stages.read(i, buffer.bytes);
        progress.advance(kReader);
      }
    } catch (...) {
      progress.fail(std::current_exception());
    }
  });
  std::thread writer([&] {
    try {
      for (std::uint64_t i = 0; i < count; ++i) {
        if (!progress.wait(kWriter, i)) return;
        const Buffer& buffer = at(out, i);
        stages.write(i, std::span<const std::uint8_t>(buffer.bytes.data(), buffer.used));
        progress.advance(kWriter);
      }
    } catch (...) {
      progress.fail(std::current_exception());
    }
  });
  try {
    for (std::uint64_t i = 0; i < count; ++i) {
      if (!progress.wait(kTransform, i)) break;
      const Buffer& source = at(in, i);
      Buffer& target = at(out, i);
      target.used = stages.transform(i, std::span<const std::uint8_t>(source.bytes.data(), source.used), target.bytes);
      progress.advance(kTransform);
    }
  } catch (...) {
    progress.fail(std::current_exception());
  }
  reader.join();
  writer.join();
  if (std::exception_ptr error = progress.error()) std::rethrow_exception(error);
}

}  // namespace pendrel::vault
