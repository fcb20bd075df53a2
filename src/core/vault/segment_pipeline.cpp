#include "core/vault/segment_pipeline.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace pendrel::vault {

namespace {

// Buffers of each ring: 8 input and 8 output buffers (1 MiB with 64 KiB segments).
constexpr std::uint64_t kSlots = 8;
// Threads that transform: the calling thread and one more. The cryptography is the slowest
// stage and its segments are independent, so two threads share it (segment i goes to
// transformer i % kTransformers).
constexpr std::uint64_t kTransformers = 2;
// The reader and the writer, when they run out of work, sleep until this many segments are
// ready for them (or the rest, if fewer): one wake-up per batch instead of one per segment.
// Waking a thread costs a few microseconds, and on a busy machine the woken thread may wait
// much longer for a processor. The transformers wake for every segment: they are the ones
// the others wait for. A batch of at most half a ring keeps the reader and the writer from
// sleeping while the transformers wait for them.
constexpr std::uint64_t kBatch = 4;
static_assert(kSlots >= 2 * kBatch);
// Up to this many segments (128 KiB with 64 KiB segments) run on the calling thread alone:
// starting and joining three threads costs more than overlapping so little work saves, and an
// import of many small files would pay it for every file.
constexpr std::uint64_t kInlineSegments = 2;

// The reader, the writer, then one entry per transformer.
constexpr std::size_t kReader = 0;
constexpr std::size_t kWriter = 1;
constexpr std::size_t kStages = 2 + kTransformers;
constexpr std::size_t transformer(std::uint64_t k) { return 2 + static_cast<std::size_t>(k); }

// Progress of the stages over two rings. Segment i uses input buffer i % slots and output
// buffer i % slots. The reader may fill input buffer i once every segment before i - slots + 1
// has been transformed (its input is free once its output exists); transformer i % k may run
// segment i once it is read and segment i - slots has been written; the writer once every
// segment up to i is transformed.
class Progress {
 public:
  Progress(std::uint64_t count, std::uint64_t slots) : count_(count), slots_(slots) {}

  // Waits until `stage` may work on its next segment `i`; false once a stage failed.
  bool wait(std::size_t stage, std::uint64_t i) {
    std::unique_lock lock(mutex_);
    if (!failed_ && ready(stage) == 0) {
      wanted_[stage] = stage == kReader || stage == kWriter ? std::min(kBatch, count_ - i) : 1;
      changed_[stage].wait(lock, [&] { return failed_ || ready(stage) >= wanted_[stage]; });
      wanted_[stage] = 0;
    }
    return !failed_;
  }

  // `stage` is done with its next segment: wakes each sleeping stage whose batch is now ready.
  void advance(std::size_t stage) {
    bool wake[kStages] = {};
    {
      std::lock_guard lock(mutex_);
      ++done_[stage];
      for (std::size_t other = 0; other < kStages; ++other) {
        wake[other] = wanted_[other] != 0 && ready(other) >= wanted_[other];
      }
    }
    for (std::size_t other = 0; other < kStages; ++other) {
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
  // The first segment not yet transformed (every one before it is). Under the lock.
  std::uint64_t transformed() const {
    std::uint64_t first = count_;
    for (std::uint64_t k = 0; k < kTransformers; ++k) {
      first = std::min(first, k + kTransformers * done_[transformer(k)]);
    }
    return first;
  }

  // How many segments `stage` may take on now, from its next one on. Under the lock.
  std::uint64_t ready(std::size_t stage) const {
    if (stage == kReader) return std::min(transformed() + slots_, count_) - done_[kReader];
    if (stage == kWriter) return transformed() - done_[kWriter];
    // A transformer's own segments that are read and have an output buffer free.
    const std::uint64_t k = stage - 2;
    const std::uint64_t next = k + kTransformers * done_[stage];
    const std::uint64_t limit = std::min({done_[kReader], done_[kWriter] + slots_, count_});
    return next < limit ? (limit - next + kTransformers - 1) / kTransformers : 0;
  }

  const std::uint64_t count_;
  const std::uint64_t slots_;
  std::mutex mutex_;
  std::condition_variable changed_[kStages];
  std::uint64_t done_[kStages] = {};    // segments each stage has finished
  std::uint64_t wanted_[kStages] = {};  // of a sleeping stage: the batch it waits for
  bool failed_ = false;
  std::exception_ptr first_error_;
};

// Left uninitialised: each segment is written into its buffer before it is read, and only
// the bytes written are passed on (zeroing cost as much as a small file's reading).
struct Buffer {
  explicit Buffer(std::size_t size) : data(std::make_unique_for_overwrite<std::uint8_t[]>(size)), size(size) {}
  std::span<std::uint8_t> bytes() const { return {data.get(), size}; }
  std::span<const std::uint8_t> filled() const { return {data.get(), used}; }

  std::unique_ptr<std::uint8_t[]> data;
  std::size_t size;
  std::size_t used = 0;
};

}  // namespace

void run_segment_pipeline(std::uint64_t count, std::size_t in_size, std::size_t out_size,
                          const SegmentStages& stages) {
  if (count == 0) return;
  if (count <= kInlineSegments) {
    Buffer in(in_size);
    Buffer out(out_size);
    for (std::uint64_t i = 0; i < count; ++i) {
      in.used = stages.read(i, in.bytes());
      out.used = stages.transform(i, in.filled(), out.bytes());
      stages.write(i, out.filled());
    }
    return;
  }
  const auto slots = static_cast<std::size_t>(std::min(count, kSlots));
  std::vector<Buffer> in;
  std::vector<Buffer> out;
  in.reserve(slots);
  out.reserve(slots);
  for (std::size_t k = 0; k < slots; ++k) {
    in.emplace_back(in_size);
    out.emplace_back(out_size);
  }
  auto at = [slots](std::vector<Buffer>& ring, std::uint64_t i) -> Buffer& {
    return ring[static_cast<std::size_t>(i % slots)];
  };
  Progress progress(count, slots);

  // Transformer k runs segments k, k + kTransformers, ... in order.
  const auto transform = [&](std::uint64_t k) {
    try {
      for (std::uint64_t i = k; i < count; i += kTransformers) {
        if (!progress.wait(transformer(k), i)) return;
        const Buffer& source = at(in, i);
        Buffer& target = at(out, i);
        target.used = stages.transform(i, source.filled(), target.bytes());
        progress.advance(transformer(k));
      }
    } catch (...) {
      progress.fail(std::current_exception());
    }
  };

  std::vector<std::thread> threads;
  try {
    threads.emplace_back([&] {
      try {
        for (std::uint64_t i = 0; i < count; ++i) {
          if (!progress.wait(kReader, i)) return;
          Buffer& buffer = at(in, i);
          buffer.used = stages.read(i, buffer.bytes());
          progress.advance(kReader);
        }
      } catch (...) {
        progress.fail(std::current_exception());
      }
    });
    threads.emplace_back([&] {
      try {
        for (std::uint64_t i = 0; i < count; ++i) {
          if (!progress.wait(kWriter, i)) return;
          const Buffer& buffer = at(out, i);
          stages.write(i, buffer.filled());
          progress.advance(kWriter);
        }
      } catch (...) {
        progress.fail(std::current_exception());
      }
    });
    for (std::uint64_t k = 1; k < kTransformers; ++k) threads.emplace_back(transform, k);
  } catch (...) {
    progress.fail(std::current_exception());  // no thread: the ones started stop at once
  }
  transform(0);
  for (std::thread& thread : threads) thread.join();
  if (std::exception_ptr error = progress.error()) std::rethrow_exception(error);
}

}  // namespace pendrel::vault
