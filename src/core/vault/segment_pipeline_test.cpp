#include "core/vault/segment_pipeline.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace pendrel::vault {
namespace {

// Each segment's input is its index repeated; the transform adds one to every byte; the
// writer collects the outputs. Several times more segments than buffers, so every slot is
// reused while the other stages hold theirs.
TEST(SegmentPipeline, EverySegmentPassesEveryStageOnceAndInOrder) {
  constexpr std::uint64_t kCount = 1000;
  std::vector<std::uint64_t> read_order, transform_order, written;
  SegmentStages stages;
  stages.read = [&](std::uint64_t i, std::span<std::uint8_t> buffer) {
    read_order.push_back(i);
    const std::size_t n = 1 + i % buffer.size();
    for (std::size_t k = 0; k < n; ++k) buffer[k] = static_cast<std::uint8_t>(i);
    return n;
  };
  stages.transform = [&](std::uint64_t i, std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
    transform_order.push_back(i);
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
  EXPECT_EQ(transform_order, expected);
  EXPECT_EQ(written, expected);
}

// A failure in any stage ends the run with that error, and no stage starts a segment far
// beyond the failing one (the ring holds at most a few).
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
    EXPECT_LE(highest_read.load(), kFailAt + 8);
    EXPECT_LE(writes.load(), kFailAt);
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
