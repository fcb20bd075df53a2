#include "core/vault/segment_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace pendrel::vault {
namespace {

// Each segment's input is its index repeated; the transform adds one to every byte; the
// writer collects the outputs. Several times more segments than buffers, so every slot is
// reused while the other stages hold theirs.
TEST(SegmentPipeline, EverySegmentPassesEveryStageOnceAndInOrder) {
  constexpr std::uint64_t kCount = 1000;
  std::vector<std::uint64_t> read_order, written;
  std::vector<std::atomic<int>> transformed(kCount);
  SegmentStages stages;
  stages.read = [&](std::uint64_t i, std::span<std::uint8_t> buffer) {
    read_order.push_back(i);
    const std::size_t n = 1 + i % buffer.size();
    for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<std::uint8_t>(i);
    return n;
  };
  stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    ++transformed[i];
    for (std::size_t k = 0; k < in.size(); ++k) out[k] = static_cast<std::uint8_t>(in[k] + 1);
    return in.size();
  };
  stages.write = [&](std::uint64_t i, std::span<const std::uint8_t> out) {
    ASSERT_EQ(out.size(), 1 + i % 7);
    for (std::uint8_t b : out) ASSERT_EQ(b, static_cast<std::uint8_t>(i + 1));
    written.push_back(i);
  };
  run_segment_pipeline(kCount, 7, 7, stages);
  std::vector<std::uint64_t> expected(kCount);
  for (std::uint64_t i = 0; i < kCount; ++i) expected[i] = i;
  EXPECT_EQ(read_order, expected);
  for (std::uint64_t i = 0; i < kCount; ++i) EXPECT_EQ(transformed[i], 1) << i;
  EXPECT_EQ(written, expected);
}

// Stages that sleep until a batch of segments is ready for them must still finish when the
// count is no multiple of the batch or smaller than the rings, whichever stage is the slow one.
TEST(SegmentPipeline, FinishesAnyCountWhicheverStageIsSlow) {
  for (int slow = -1; slow < 3; ++slow) {
    for (const std::uint64_t count : {1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 203}) {
      SCOPED_TRACE("slow stage " + std::to_string(slow) + ", " + std::to_string(count) + " segments");
      const auto pause = [slow](int stage, std::uint64_t i) {
        if (stage == slow && i % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      };
      std::uint64_t sum = 0;
      SegmentStages stages;
      stages.read = [&](std::uint64_t i, std::span<std::uint8_t> buffer) -> std::size_t {
        pause(0, i);
        buffer[0] = static_cast<std::uint8_t>(i);
        return 1;
      };
      stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
        pause(1, i);
        out[0] = in[0];
        return std::size_t{1};
      };
      stages.write = [&](std::uint64_t i, std::span<const std::uint8_t> out) {
        pause(2, i);
        EXPECT_EQ(out[0], static_cast<std::uint8_t>(i));
        sum += i;
      };
      run_segment_pipeline(count, 1, 1, stages);
      EXPECT_EQ(sum, count * (count - 1) / 2);
    }
  }
}

// A failure in any stage ends the run with that error, and no stage starts a segment far
// beyond the failing one (the two rings hold at most eight segments each).
TEST(SegmentPipeline, TheFirstFailureOfAnyStageStopsTheOthersAndIsRethrown) {
  for (int failing = 0; failing < 3; ++failing) {
    SCOPED_TRACE(failing);
    constexpr std::uint64_t kFailAt = 50;
    std::atomic<std::uint64_t> highest_read{0};
    std::atomic<std::uint64_t> writes{0};
    SegmentStages stages;
    stages.read = [&](std::uint64_t i, std::span<std::uint8_t>) -> std::size_t {
      highest_read = i;
      if (failing == 0 && i == kFailAt) throw std::runtime_error("read failed");
      return 1;
    };
    stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t>, std::span<std::uint8_t>) -> std::size_t {
      if (failing == 1 && i == kFailAt) throw std::runtime_error("transform failed");
      return 1;
    };
    stages.write = [&](std::uint64_t i, std::span<const std::uint8_t>) {
      if (failing == 2 && i == kFailAt) throw std::runtime_error("write failed");
      ++writes;
    };
    try {
      run_segment_pipeline(100000, 1, 1, stages);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      const char* expected[] = {"read failed", "transform failed", "write failed"};
      EXPECT_STREQ(e.what(), expected[failing]);
    }
    EXPECT_LE(highest_read.load(), kFailAt + 16);
    EXPECT_LE(writes.load(), kFailAt);
  }
}

// A file of one or two segments (the common small document) starts no thread: an import of
// hundreds of them would otherwise start three threads per file.
TEST(SegmentPipeline, OneOrTwoSegmentsRunOnTheCallingThread) {
  for (const std::uint64_t count : {1, 2, 3}) {
    SCOPED_TRACE(count);
    std::set<std::thread::id> threads;
    std::mutex mutex;
    const auto note = [&] {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    };
    SegmentStages stages;
    stages.read = [&](std::uint64_t, std::span<std::uint8_t>) -> std::size_t {
      note();
      return 1;
    };
    stages.transform = [&](std::uint64_t, std::span<const std::uint8_t>, std::span<std::uint8_t>) -> std::size_t {
      note();
      return 1;
    };
    stages.write = [&](std::uint64_t, std::span<const std::uint8_t>) { note(); };
    run_segment_pipeline(count, 1, 1, stages);
    if (count <= 2) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    } else {
      EXPECT_GT(threads.size(), 1u) << "larger files still overlap reading, sealing and writing";
    }
  }
}

TEST(SegmentPipeline, NoSegmentsRunsNoStage) {
  SegmentStages stages;
  bool called = false;
  stages.read = [&](std::uint64_t, std::span<std::uint8_t>) -> std::size_t {
    called = true;
    return 0;
  };
  run_segment_pipeline(0, 1, 1, stages);
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace pendrel::vault
