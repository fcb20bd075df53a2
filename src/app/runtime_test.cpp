#include "app/runtime.h"

#include <malloc.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>

namespace pendrel::app {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kOwnAllocator = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kOwnAllocator = false;
#else
constexpr bool kOwnAllocator = true;
#endif
#else
constexpr bool kOwnAllocator = true;
#endif

// The free memory at the top of the heap, which the allocator could give back.
std::size_t heap_top() { return ::mallinfo2().keepcost; }

bool returned_after(std::uint64_t before) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Runtime::get().memory_returns() == before) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// What a job of a burst frees at the top of the heap stays with the process while jobs run (the
// next one would take the pages back one fault at a time), and the return after the burst gives
// it back.
TEST(RuntimeMemoryPolicy, HeapTopIsKeptDuringBurstAndGivenBackAfter) {
  if (!kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator replaces the one the policy sets";
  Runtime& runtime = Runtime::get();
  // Settle what earlier tests left: the first return empties the heap's top.
  std::uint64_t returns = runtime.memory_returns();
  runtime.job_began();
  runtime.job_ended(true);
  ASSERT_TRUE(returned_after(returns));

  constexpr std::size_t kBlock = 3 << 20;
  returns = runtime.memory_returns();
  runtime.job_began();
  {
    void* block = std::malloc(kBlock);  // a large block of an export: its PDF, its data
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBlock);
    std::free(block);
  }
  EXPECT_GE(heap_top(), kBlock) << "freed at once: the next job faults the pages back";
  runtime.job_ended(true);
  ASSERT_TRUE(returned_after(returns));
  EXPECT_LT(heap_top(), std::size_t{1} << 20) << "kept after the burst";
}

}  // namespace
}  // namespace pendrel::app
