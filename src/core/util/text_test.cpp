#include <gtest/gtest.h>

#include "core/util/text.h"

namespace pendrel::util {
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
  // Bytes that start no well-formed character count one each, so that no byte escapes a limit.
  EXPECT_EQ(count_chars("\x80\x80\x80"), 3u);             // stray continuation bytes
  EXPECT_EQ(count_chars("a\xFF" "b"), 3u);
  EXPECT_EQ(count_chars("\xC3"), 1u);                       // a cut two-byte character
  EXPECT_EQ(count_chars("\xC0\xA0"), 2u);                   // an overlong space
}

}  // namespace
}  // namespace pendrel::util
