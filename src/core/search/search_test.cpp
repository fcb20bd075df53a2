#include <gtest/gtest.h>

#include "core/search/case_filter.h"
#include "core/search/like.h"
#include "core/search/text.h"

namespace pendrel::search {
namespace {

TEST(TrimWhiteSpace, RemovesEveryUnicodeWhiteSpaceAtTheEndsOnly) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"  Ana  ", "Ana"},
      {"\t\r\n Ana\n", "Ana"},
      {"\xC2\xA0" "Ana" "\xE3\x80\x80", "Ana"},          // no-break space, ideographic space
      {"\xE2\x80\x83" "a  b" "\xE2\x80\xA8", "a  b"},     // em space, line separator; inner kept
      {" \t\xC2\xA0 ", ""},
      {"\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},           // zero-width space is not White_Space
      {"\xFF x \xFF", "\xFF x \xFF"},                     // invalid bytes are never trimmed
      // Overlong forms of a space or a tab are invalid, not white space.
      {"\xC0\xA0" "x" "\xC0\xA0", "\xC0\xA0" "x" "\xC0\xA0"},
      {"\xE0\x80\x89" "x " "\xC0\x89", "\xE0\x80\x89" "x " "\xC0\x89"},
      {" \xED\xA0\x80 ", "\xED\xA0\x80"},                 // an encoded surrogate is kept, spaces go
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(CountChars, CountsScalarValuesNotBytes) {
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("Mar\xC3\xAD" "a"), 5u);            // María
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80\xF0\x9F\x98\x80"), 2u);  // two four-byte emoji
  EXPECT_EQ(count_chars(""), 0u);
}

TEST(CaseFilter, ParsesOnlyTheExactWordsAsAllAndGeneral) {
  EXPECT_EQ(parse_case_filter(""), CaseFilter::all());
  EXPECT_EQ(parse_case_filter("all"), CaseFilter::all());
  EXPECT_EQ(parse_case_filter("general"), CaseFilter::general());
  for (std::string text : {"All", "ALL", " all", "General", "general ", "0190a3b2-0000-7000-8000-000000000000"}) {
    EXPECT_EQ(parse_case_filter(text), CaseFilter::of_case(text)) << text;
  }
}

TEST(CaseFilter, ConditionBindsTheCaseIdAsTheSecondParameter) {
  auto all = case_filter_condition(CaseFilter::all(), "n");
  EXPECT_EQ(all.sql, "1");
  EXPECT_FALSE(all.value);
  auto general = case_filter_condition(CaseFilter::general(), "d");
  EXPECT_EQ(general.sql, "d.case_id IS NULL");
  EXPECT_FALSE(general.value);
  auto one = case_filter_condition(CaseFilter::of_case("x' OR 1=1 --"), "a");
  EXPECT_EQ(one.sql, "a.case_id = ?2");
  EXPECT_EQ(one.value, "x' OR 1=1 --");
}

TEST(Like, EscapesBackslashBeforeTheWildcards) {
  EXPECT_EQ(escape_like("50%"), "50\\%");
  EXPECT_EQ(escape_like("a_b"), "a\\_b");
  EXPECT_EQ(escape_like("c:\\x"), "c:\\\\x");
  EXPECT_EQ(escape_like("\\%"), "\\\\\\%");
  EXPECT_EQ(escape_like("Mar\xC3\xAD" "a"), "Mar\xC3\xAD" "a");
}

TEST(Like, PatternIsAbsentForNoQueryAndTrimmedOtherwise) {
  EXPECT_FALSE(contains_pattern(std::nullopt));
  EXPECT_FALSE(contains_pattern(std::string("")));
  EXPECT_FALSE(contains_pattern(std::string(" \t\xC2\xA0")));
  EXPECT_EQ(contains_pattern(std::string("  ana ")), "%ana%");
  EXPECT_EQ(contains_pattern(std::string("50%")), "%50\\%%");
}

}  // namespace
}  // namespace pendrel::search
