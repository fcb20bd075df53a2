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
// it back. The sizes: a large block of an export (its PDF, its data), and what the documents
// list of 10,000 documents takes, which each call of the list would otherwise fault back.
TEST(RuntimeMemoryPolicy, HeapTopIsKeptDuringBurstAndGivenBackAfter) {
  if (!kOwnAllocator) GTEST_SKIP() << "a sanitizer's allocator replaces the one the policy sets";
  Runtime& runtime = Runtime::get();
  for (const std::size_t block_size : {std::size_t{3} << 20, std::size_t{6} << 20}) {
    SCOPED_TRACE(block_size);
    // Settle what earlier tests left: the first return empties the heap's top.
    std::uint64_t returns = runtime.memory_returns();
    runtime.job_began();
    runtime.job_ended(true);
    ASSERT_TRUE(returned_after(returns));

    returns = runtime.memory_returns();
    runtime.job_began();
    {
      void* block = std::malloc(block_size);
      ASSERT_NE(block, nullptr);
      std::memset(block, 1, block_size);
      std::free(block);
    }
    EXPECT_GE(heap_top(), block_size) << "freed at once: the next job faults the pages back";
    runtime.job_ended(true);
    ASSERT_TRUE(returned_after(returns));
    EXPECT_LT(heap_top(), std::size_t{1} << 20) << "kept after the burst";
  }
}

}  // namespace
}  // namespace pendrel::app
