#include "core/search/fold.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace pendrel::search {
namespace {

bool matches(std::string_view text, std::string_view query) {
  const std::string folded = fold_for_search(text);
  for (const std::string& term : search_query_terms(query)) {
    if (!text_contains(term, folded)) return false;
  }
  return true;
}

TEST(FoldForSearch, LowerCasesEveryCharacterAloneAndStripsOnlyLatin1AccentsAndCombiningMarks) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Camión", "camion"},
      {"ΟΔΟΣ", "οδοσ"},                  // no final-sigma rule
      {"İ", "i"},                        // i + U+0307, the dot dropped
      {"e\xCC\x81", "e"},                // combining acute
      {"a\xCD\xAF", "a"},                // U+036F, the last combining mark dropped
      {"a\xCD\xB4", "a\xCD\xB4"},        // U+0374, just past the range, stays
      {"Straße", "straße"},
      {"ÆØÞÐ÷", "æøþð÷"},
      {"Ÿ", "y"},
      {"čőą", "čőą"},
      {"\xFF" "A\xC3", "\xFF" "a\xC3"},  // bytes that are not UTF-8 pass through
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fold_for_search(c.in), c.out) << c.in;
}

TEST(SearchQueryTerms, SplitsTheFoldedQueryAtUnicodeWhiteSpace) {
  EXPECT_EQ(search_query_terms("  Ana\xC2\xA0GARCÍA\tana "), (std::vector<std::string>{"ana", "garcia", "ana"}));
  EXPECT_TRUE(search_query_terms(" \xE3\x80\x80\n").empty());
  EXPECT_TRUE(search_query_terms("").empty());
  EXPECT_TRUE(text_contains("", "abc"));
  EXPECT_FALSE(text_contains("a", ""));
}

// The table shared with the interface's tests: the backend answers `match` on every row.
TEST(FoldForSearch, AgreesWithTheSharedTableOfCases) {
  std::ifstream file(PENDREL_FOLDING_CASES);
  ASSERT_TRUE(file) << PENDREL_FOLDING_CASES;
  std::stringstream text;
  text << file.rdbuf();
  nlohmann::json table = nlohmann::json::parse(text.str());
  ASSERT_FALSE(table["cases"].empty());
  for (const auto& row : table["cases"]) {
    std::string haystack = row["text"];
    std::string query = row["query"];
    EXPECT_EQ(matches(haystack, query), row["match"].get<bool>())
        << haystack << " / " << query;
  }
}

}  // namespace
}  // namespace pendrel::search
