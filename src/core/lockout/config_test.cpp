#include "core/lockout/config.h"

#include <gtest/gtest.h>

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
  record_last_active(dir.path(), "2026-03-01T14:05:09Z");
  EXPECT_FALSE(std::filesystem::exists(dir / "last_active"));
  write_config(dir.path(), {Locale::Es, {Mode::After, 5}});
  record_last_active(dir.path(), "2026-03-01T14:05:09Z");
  EXPECT_EQ(testing::read_file(dir / "last_active"), "2026-03-01T14:05:09Z");
}

}  // namespace
}  // namespace pendrel::lockout
