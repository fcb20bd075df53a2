/*
 * Pins down the base64 and UTF-8 functions of encoding.h and the strict JSON reader of
 * strict_json.h. Accepted inputs are compared with exact results, and tables of malformed ones
 * must each be refused.
 */
#include "core/util/encoding.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/strict_json.h"

namespace pendrel::util {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, EncodesTheRfcVectors) {
  // The lengths 0 to 6 reach each remainder of the encoder: none, one and two bytes left over.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(to_base64(bytes(plain)), encoded);
    // A nullopt compares unequal to any vector, so a refused decoding fails here too.
    EXPECT_EQ(from_base64(encoded), bytes(plain)) << encoded;
  }
  // Bits chosen to give the indices 62, 63, 62, 63, the two characters that are neither letters
  // nor digits.
  const std::vector<std::uint8_t> all = {0xfb, 0xff, 0xbf};
  EXPECT_EQ(to_base64(all), "+/+/");
  EXPECT_EQ(from_base64("+/+/"), all);
}

TEST(Base64, DecodingIsStrict) {
  // Covers wrong lengths, nonzero unused bits ("Zh==", "Zm9="), misplaced padding and characters
  // outside the alphabet. Both white space entries are five characters long, so the length check
  // already refuses them.
  for (const char* bad : {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Zm8", "Z===", "Zg==Zg==",
                          "Zm 9v", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9", "Zg=a"}) {
    EXPECT_FALSE(from_base64(bad)) << bad;
  }
}

TEST(Utf8, RefusesMalformedSequences) {
  EXPECT_TRUE(is_valid_utf8("plain/ñandú/日本/😀"));
  // In order: a byte that starts nothing, two overlong slashes, the surrogate U+D800, U+110000,
  // and a three-byte sequence cut short.
  for (const char* bad : {"\xff", "\xc0\xaf", "\xe0\x80\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80",
                          "abc\xe2\x82"}) {
    EXPECT_FALSE(is_valid_utf8(bad));
  }
}

// The one decoder every reader of text uses: a byte that starts no well-formed character is
// passed over alone as U+FFFD, whatever follows it.
TEST(Utf8, DecodingTakesAnIllFormedByteAloneAsAReplacement) {
  struct Case {
    const char* why;
    std::string text;
    std::vector<char32_t> chars;
  };
  // Literals such as "\x80" "a" are split because a hex escape would otherwise take in the letter
  // a as a further digit.
  const Case cases[] = {
      {"well formed, one to four bytes", "a\xc3\xb1\xe6\x97\xa5\xf0\x9f\x98\x80", {U'a', 0xF1, 0x65E5, 0x1F600}},
      {"a stray continuation byte", "\x80" "a", {0xFFFD, U'a'}},
      {"a byte that never starts one", "\xff" "a", {0xFFFD, U'a'}},
      {"an overlong space is no space", "\xc0\xa0", {0xFFFD, 0xFFFD}},
      {"an overlong slash", "\xe0\x80\xaf", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"a surrogate", "\xed\xa0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
      {"above U+10FFFF", "\xf4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
      {"cut short at the end", "a\xe2\x82", {U'a', 0xFFFD, 0xFFFD}},
      {"a lead byte followed by a new character", "\xe2" "a", {0xFFFD, U'a'}},
  };
  for (const Case& c : cases) {
    std::vector<char32_t> got;
    // Ends because next_utf8_char moves `pos` by at least one byte, even over a malformed one.
    for (std::size_t pos = 0; pos < c.text.size();) got.push_back(next_utf8_char(c.text, pos));
    EXPECT_EQ(got, c.chars) << c.why;
  }
}

TEST(StrictJson, RefusesDuplicatesAtAnyDepthAndTrailingText) {
  // A key may recur in different objects; only a repeat within one object counts as a duplicate.
  EXPECT_NO_THROW(parse_json_strict(" {\"a\": {\"b\": 1}, \"c\": [{\"b\": 1}, {\"b\": 2}]} \n"));
  EXPECT_THROW(parse_json_strict("{\"a\": 1, \"a\": 2}"), JsonError);
  EXPECT_THROW(parse_json_strict("{\"a\": [{\"b\": 1, \"b\": 1}]}"), JsonError);
  EXPECT_THROW(parse_json_strict("{} {}"), JsonError);
  // Nesting is bounded as it opens: a 10 MB manifest of brackets costs nothing to refuse.
  EXPECT_NO_THROW(parse_json_strict(std::string(kMaxStrictJsonDepth, '[') + std::string(kMaxStrictJsonDepth, ']')));
  // Brackets are balanced here, so depth is the only ground for refusal.
  EXPECT_THROW(parse_json_strict(std::string(kMaxStrictJsonDepth + 1, '[') + std::string(kMaxStrictJsonDepth + 1, ']')),
               JsonError);
  EXPECT_THROW(parse_json_strict(std::string(5'000'000, '[') + std::string(5'000'000, ']')), JsonError);
  // The largest 32-bit value, the one just above it, and 100 written with an exponent, which is
  // refused although it would fit.
  const auto doc = parse_json_strict("{\"n\": 4294967295, \"m\": 4294967296, \"x\": 1e2}");
  EXPECT_EQ(require_u32(doc, "n", ""), 4294967295u);
  EXPECT_THROW(require_u32(doc, "m", ""), JsonError);
  EXPECT_THROW(require_u32(doc, "x", ""), JsonError);
  // Caught by hand because the message matters: it must name the key together with the prefix
  // passed in, as `kdf.n`.
  try {
    require_string(doc, "n", "kdf");
    FAIL();
  } catch (const JsonError& e) {
    EXPECT_NE(std::string(e.what()).find("`kdf.n`"), std::string::npos);
  }
}

}  // namespace
}  // namespace pendrel::util
