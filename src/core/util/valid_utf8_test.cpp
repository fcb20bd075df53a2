#include "core/util/valid_utf8.h"

#include <gtest/gtest.h>

namespace pendrel::util {
namespace {

TEST(ValidUtf8Text, ReplacesEachMaximalInvalidSequenceOnceAsJsonWritersDo) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"Expedientes \xE9", "Expedientes \xEF\xBF\xBD"},           // Latin-1
      {"\xE2\x82", "\xEF\xBF\xBD"},                                // a cut-off three-byte sequence: one
      {"\xE2\x82" "x", "\xEF\xBF\xBD" "x"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                    // overlong: two
      {"\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong of three bytes: three
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},    // a surrogate: three
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(valid_utf8_text(c.in), c.out) << c.in;
    // The JSON writer's own replacement agrees, so a text repaired here and one repaired while
    // written read the same.
    EXPECT_EQ(nlohmann::json(c.in).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
              nlohmann::json(c.out).dump())
        << c.in;
  }
}

TEST(ValidUtf8Text, EveryStringAndMemberNameOfAValueIsRepaired) {
  nlohmann::ordered_json value = {{"b\xFF", {"x\xE9", 1, nullptr}}, {"a", {{"c", "\xC3\xA9"}}}};
  const nlohmann::ordered_json repaired = with_valid_utf8(value);
  EXPECT_EQ(repaired.dump(), "{\"b\xEF\xBF\xBD\":[\"x\xEF\xBF\xBD\",1,null],\"a\":{\"c\":\"\xC3\xA9\"}}");
}

}  // namespace
}  // namespace pendrel::util
