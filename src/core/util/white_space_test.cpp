#include "core/util/white_space.h"

#include <gtest/gtest.h>

#include <string>

#include "core/util/encoding.h"

namespace pendrel::util {
namespace {

// Every code point of the Unicode White_Space property.
constexpr char32_t kWhiteSpace[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

// Look-alikes that are not White_Space: zero-width space, joiners, the Mongolian vowel
// separator, the byte order mark, a control character, and letters around the spaces' range.
constexpr char32_t kNotWhiteSpace[] = {0x00, 0x08, 0x0E, 0x1F, 0x84, 0x86, 0x9F, 0xA1, 0x180E,
                                       0x1FFF, 0x200B, 0x200C, 0x200D, 0x2060, 0xFEFF, 0x2FFF, 0x3001};

std::string utf8(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

TEST(WhiteSpace, EveryWhiteSpaceCodePointAndNoOtherIsTrimmedAtBothEnds) {
  for (char32_t c : kWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_TRUE(is_white_space(c));
    const std::string s = utf8(c);
    EXPECT_EQ(trim_white_space(s + s + "a" + s + "b" + s), "a" + s + "b");
    EXPECT_EQ(trim_white_space(s), "");
  }
  for (char32_t c : kNotWhiteSpace) {
    SCOPED_TRACE(static_cast<unsigned>(c));
    EXPECT_FALSE(is_white_space(c));
    const std::string s = utf8(c);
    EXPECT_EQ(trim_white_space(" " + s + "a" + s + " "), s + "a" + s);
  }
}

TEST(WhiteSpace, OnlyWellFormedCharactersAreTrimmed) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"\xC0\xA0" "a", "\xC0\xA0" "a"},                    // an overlong space
      {"a\xE0\x80\xA0", "a\xE0\x80\xA0"},                  // the same, three bytes long
      {"a \xE3\x80", "a \xE3\x80"},                        // an ideographic space cut short
      {"\x80 a", "\x80 a"},                                // a lone continuation byte
      {" \xE3\x80\x80" "a" "\xC2\xA0\xC2", "a" "\xC2\xA0\xC2"},  // trimming stops at the broken end
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace pendrel::util
