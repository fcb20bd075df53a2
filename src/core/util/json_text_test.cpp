/*
 * Compares the hand-written JSON output with what nlohmann's dump() gives for the same value, so
 * the library serves as the reference for escapes, repaired text and integers.
 */
#include "core/util/json_text.h"

#include <climits>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/valid_utf8.h"

namespace pendrel::util {
namespace {

std::string written(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonText, StringsAreWrittenByteForByteAsTheLibraryDumpsThem) {
  std::string every_control;
  // All 32 bytes need an escape: the eight-byte loop takes the first 25, one per pass, and the
  // byte loop the last 7.
  for (char c = 0; c < 0x20; ++c) every_control += c;
  const std::string cases[] = {
      "",
      "plain",
      "quote \" and backslash \\ and slash /",
      every_control,
      std::string("nul \0 inside", 12),
      "\x7F delete stays",
      "Mar\xC3\xAD" "a \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80",
      "\xE2\x80\xA8 line separator stays",
      "ends with a control\n",
  };
  for (const auto& text : cases) EXPECT_EQ(written(text), nlohmann::json(text).dump()) << nlohmann::json(text).dump();
}

TEST(JsonText, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
  for (std::string bad : {"\xFF", "ab\xC3", "\xED\xA0\x80 surrogate", "\xC0\xAF overlong", "ok \"\xFE\" \n"}) {
    // The expected text is repaired first, since dump() throws by default on invalid UTF-8.
    EXPECT_EQ(written(bad), nlohmann::json(valid_utf8_text(bad)).dump()) << bad;
    EXPECT_TRUE(nlohmann::json::accept(written(bad)));
  }
}

TEST(JsonText, NumbersNullsAndBooleans) {
  std::string out;
  // INT64_MIN is the longest case, 20 characters with its sign.
  for (std::int64_t n : {std::int64_t{0}, std::int64_t{-7}, std::int64_t{12500}, std::int64_t{INT64_MAX},
                         std::int64_t{INT64_MIN}}) {
    out.clear();
    append_json_int(out, n);
    EXPECT_EQ(out, nlohmann::json(n).dump());
  }
  out.clear();
  // No clearing between these calls, which shows that each one appends.
  append_json_optional_string(out, std::nullopt);
  append_json_optional_string(out, std::optional<std::string>("x"));
  append_json_bool(out, true);
  append_json_bool(out, false);
  EXPECT_EQ(out, "null\"x\"truefalse");
}

}  // namespace
}  // namespace pendrel::util
