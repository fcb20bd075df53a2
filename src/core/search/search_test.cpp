/*
 * Checks how case filters are parsed and turned into SQL conditions, and how user texts become
 * LIKE patterns.
 */
#include <gtest/gtest.h>

#include "core/search/case_filter.h"
#include "core/search/like.h"

namespace pendrel::search {
namespace {

TEST(CaseFilter, ParsesOnlyTheExactWordsAsAllAndGeneral) {
  EXPECT_EQ(parse_case_filter(""), CaseFilter::all());
  EXPECT_EQ(parse_case_filter("all"), CaseFilter::all());
  EXPECT_EQ(parse_case_filter("general"), CaseFilter::general());
  // Near misses in letter case or spacing must stay case ids, with their spaces kept.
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
  // An id containing SQL must come back unchanged as the value, with none of it in the condition.
  auto one = case_filter_condition(CaseFilter::of_case("x' OR 1=1 --"), "a");
  EXPECT_EQ(one.sql, "a.case_id = ?2");
  EXPECT_EQ(one.value, "x' OR 1=1 --");
}

TEST(Like, EscapesBackslashBeforeTheWildcards) {
  EXPECT_EQ(escape_like("50%"), "50\\%");
  EXPECT_EQ(escape_like("a_b"), "a\\_b");
  EXPECT_EQ(escape_like("c:\\x"), "c:\\\\x");
  // Two characters become four: the backslash is doubled, then the percent sign gets its own.
  EXPECT_EQ(escape_like("\\%"), "\\\\\\%");
  EXPECT_EQ(escape_like("Mar\xC3\xAD" "a"), "Mar\xC3\xAD" "a");
}

TEST(Like, PatternIsAbsentForNoQueryAndTrimmedOtherwise) {
  EXPECT_FALSE(contains_pattern(std::nullopt));
  EXPECT_FALSE(contains_pattern(std::string("")));
  // C2 A0 is the no-break space, so this query is blank after trimming.
  EXPECT_FALSE(contains_pattern(std::string(" \t\xC2\xA0")));
  EXPECT_EQ(contains_pattern(std::string("  ana ")), "%ana%");
  // The outer percent signs are wildcards, the escaped one is the user's.
  EXPECT_EQ(contains_pattern(std::string("50%")), "%50\\%%");
}

}  // namespace
}  // namespace pendrel::search
