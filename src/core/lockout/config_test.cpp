/*
 * Checks the exact text of config.json, the fallback to defaults, the policy's JSON form, and the
 * reading and window of the last_active stamp. File tests use a fresh temporary folder and write
 * raw text where they need input that the writers would not produce. The window tests pass times
 * directly and need no folder.
 */
#include "core/lockout/config.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/strict_json.h"

#include "testing/temp_dir.h"

namespace pendrel::lockout {
namespace {

using testing::TempDir;
using Mode = LockPolicy::Mode;

TEST(Config, WritesTheFixedLayoutAndReadsItBack) {
  TempDir dir;
  const Config config{Locale::En, {Mode::After, 15}};
  write_config(dir.path(), config);
  EXPECT_EQ(testing::read_file(dir / "config.json"),
            "{\n  \"locale\": \"en\",\n  \"lock\": {\n    \"mode\": \"after\",\n"
            "    \"minutes\": 15\n  }\n}");
  EXPECT_EQ(read_config(dir.path()), config);
}

TEST(Config, InvalidFilesReadAsTheDefaultsWhole) {
  TempDir dir;
  EXPECT_EQ(read_config(dir.path()), Config{});
  // Each case pairs a file's text with the whole Config expected. Several hold a valid "en" next
  // to a fault, such as "after" without minutes or text after the closing brace, and must still
  // give Es: good parts are not kept.
  const std::pair<const char*, Config> cases[] = {
      {R"({"locale": "en"})", {Locale::En, {}}},
      {R"({"locale": "fr", "lock": {"mode": "never"}})", {}},
      {R"({"locale": "en", "lock": {"mode": "after"}})", {}},
      {R"({"locale": "en", "lock": {"mode": "After", "minutes": 5}})", {}},
      {R"({"lock": {"minutes": 7, "mode": "after"}})", {Locale::Es, {Mode::After, 7}}},
      {R"({"lock": {"mode": "always", "minutes": 7}})", {}},
      {R"({"locale": "en"} x)", {}},
      {"{\"locale\": \"en\"}\n ", {Locale::En, {}}},
  };
  for (const auto& [text, expected] : cases) {
    testing::write_file(dir / "config.json", text);
    EXPECT_EQ(read_config(dir.path()), expected) << text;
  }
}

TEST(LastActive, IsWrittenOnlyUnderAfter) {
  TempDir dir;
  // There is no config.json yet, so the policy is Always and the call must write nothing.
  record_last_active(dir.path(), "2026-03-01T14:05:09Z");
  EXPECT_FALSE(std::filesystem::exists(dir / "last_active"));
  write_config(dir.path(), {Locale::Es, {Mode::After, 5}});
  record_last_active(dir.path(), "2026-03-01T14:05:09Z");
  EXPECT_EQ(testing::read_file(dir / "last_active"), "2026-03-01T14:05:09Z");
}

TEST(LockPolicyJson, IsCompactWithModeFirstAndReadsBack) {
  EXPECT_EQ(lock_policy_to_json({Mode::Always, 0}), R"({"mode":"always"})");
  EXPECT_EQ(lock_policy_to_json({Mode::After, 60}), R"({"mode":"after","minutes":60})");
  EXPECT_EQ(lock_policy_to_json({Mode::Never, 0}), R"({"mode":"never"})");
  // The largest 32-bit value is accepted, with "minutes" before "mode" to show that order does not
  // matter on reading. One more, 4294967296, is among the refused values below.
  EXPECT_EQ(read_lock_policy(nlohmann::json::parse(R"({"minutes":4294967295,"mode":"after"})")),
            (LockPolicy{Mode::After, 4294967295u}));
  for (const char* bad : {R"("always")", R"({"mode":"Never"})", R"({"mode":"after","minutes":-1})",
                          R"({"mode":"after","minutes":5.5})", R"({"mode":"after","minutes":4294967296})",
                          R"({"minutes":5})", "null"}) {
    EXPECT_THROW(read_lock_policy(nlohmann::json::parse(bad)), util::JsonError) << bad;
  }
}

TEST(LastActive, ReadsAnyOffsetAndRefusesWhatIsNotATime) {
  TempDir dir;
  EXPECT_FALSE(read_last_active(dir.path()));
  // 16:05:09 at +02:00 is 14:05:09 UTC. The space and the line end around it are trimmed before
  // parsing.
  testing::write_file(dir / "last_active", " 2026-03-01T16:05:09+02:00\n");
  EXPECT_EQ(read_last_active(dir.path()), util::parse_rfc3339("2026-03-01T14:05:09Z"));
  // The last text is split in two because a hex escape takes every hex digit that follows, so
  // "\xff2026" would be read as one escape.
  for (const char* bad : {"", "2026-03-01", "2026-02-30T10:00:00Z", "\xff" "2026-03-01T14:05:09Z"}) {
    testing::write_file(dir / "last_active", bad);
    EXPECT_FALSE(read_last_active(dir.path())) << bad;
  }
}

TEST(LastActive, TheAfterWindowIncludesItsEndAndExcludesTheFuture) {
  const util::TimePoint last = *util::parse_rfc3339("2026-03-01T14:00:00Z");
  using std::chrono::nanoseconds;
  using std::chrono::minutes;
  EXPECT_TRUE(within_after_window(last, last, 15));
  // The end of the window counts, and a single nanosecond more does not.
  EXPECT_TRUE(within_after_window(last, last + minutes(15), 15));
  EXPECT_FALSE(within_after_window(last, last + minutes(15) + nanoseconds(1), 15));
  EXPECT_FALSE(within_after_window(last, last - nanoseconds(1), 15));
  // One million minutes is well inside this window, whose length in nanoseconds does not fit 64
  // bits.
  EXPECT_TRUE(within_after_window(last, last + minutes(1) * 1000000, 4294967295u));  // no overflow
  // Zero minutes leaves only the very instant of the stamp inside the window.
  EXPECT_FALSE(within_after_window(last, last + nanoseconds(1), 0));
}

}  // namespace
}  // namespace pendrel::lockout
