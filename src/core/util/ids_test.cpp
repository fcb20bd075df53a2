/*
 * Checks the ids of new_id() by their text alone: the layout, the time they carry, and their order
 * and uniqueness. Comparing strings is enough for order, because fixed-width lower-case hex with
 * hyphens in fixed places sorts as the numbers do.
 */
#include "core/util/ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>
#include <vector>

namespace pendrel::util {
namespace {

TEST(NewId, IsALowerCaseHyphenatedVersion7Uuid) {
  for (int i = 0; i < 100; ++i) {
    const std::string id = new_id();
    ASSERT_EQ(id.size(), 36u);
    for (std::size_t p = 0; p < id.size(); ++p) {
      if (p == 8 || p == 13 || p == 18 || p == 23) {
        EXPECT_EQ(id[p], '-');
      } else {
        EXPECT_TRUE((id[p] >= '0' && id[p] <= '9') || (id[p] >= 'a' && id[p] <= 'f')) << id;
      }
    }
    EXPECT_EQ(id[14], '7') << id;                                   // version
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos);  // variant 10
  }
}

TEST(NewId, CarriesTheCurrentUnixMilliseconds) {
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const std::string id = new_id();
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // The first 12 hex digits are the 48-bit time; the hyphen at position 8 is skipped.
  const long long ms = std::stoll(id.substr(0, 8) + id.substr(9, 4), nullptr, 16);
  EXPECT_GE(ms, before);
  // new_id() moves its time one millisecond ahead when the counter runs out.
  EXPECT_LE(ms, after + 1);
}

TEST(NewId, IncreasesStrictlyOverManyCalls) {
  std::string previous = new_id();
  for (int i = 0; i < 200000; ++i) {
    std::string id = new_id();
    ASSERT_LT(previous, id);
    previous = std::move(id);
  }
}

TEST(NewId, IsDistinctAndOrderedPerThreadAcrossThreads) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 20000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      // Each thread touches only its own element of a vector sized beforehand, so no lock is
      // needed.
      made[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(new_id());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    // Sorted order would let equal neighbours pass; the set's size, 160000 when all differ, rules
    // out duplicates.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

}  // namespace
}  // namespace pendrel::util
