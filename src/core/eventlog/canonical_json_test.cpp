#include "core/eventlog/canonical_json.h"
#include "core/util/json_text.h"

#include <gtest/gtest.h>

#include <string>

namespace pendrel::eventlog {
namespace {

using nlohmann::json;

struct WriteCase {
  const char* name;
  json value;
  std::string text;
};

TEST(CanonicalJson, WritesCompactSortedTextWithTheShortEscapesOnly) {
  json to_from;
  to_from["to"] = "closed";
  to_from["from"] = "open";
  const WriteCase cases[] = {
      {"members sorted whatever the build order", to_from, R"({"from":"open","to":"closed"})"},
      {"sorted at every depth", json::parse(R"({"b":{"z":1,"a":[3,1,2]},"a":null})"),
       R"({"a":null,"b":{"a":[3,1,2],"z":1}})"},
      {"keys by byte, upper case first", json::parse(R"({"b":1,"B":2,"\u00e1":3,"a":4})"),
       "{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA1\":3}"},
      {"empty object", json::object(), "{}"},
      {"empty array", json::array(), "[]"},
      {"line break as backslash n", json::parse(R"({"t":"a\nb"})"), R"({"t":"a\nb"})"},
      {"the short escapes",
       json(std::string("\"\\\b\t\n\f\r")), R"("\"\\\b\t\n\f\r")"},
      {"other controls as \\u00XX", json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {"nul byte", json(std::string("a\0b", 3)), R"("a\u0000b")"},
      {"solidus, DEL and non-ASCII as themselves", json("/\x7f\xC3\xB1\xE2\x82\xAC"),
       "\"/\x7f\xC3\xB1\xE2\x82\xAC\""},
      {"integers plain", json::parse("[0,-1,42,-9223372036854775808,18446744073709551615]"),
       "[0,-1,42,-9223372036854775808,18446744073709551615]"},
      {"fractions in shortest form", json::parse("[0.5,1e100,-2.25,1.0]"), "[0.5,1e+100,-2.25,1.0]"},
      {"literals", json::parse("[true,false,null]"), "[true,false,null]"},
  };
  for (const WriteCase& c : cases) {
    EXPECT_EQ(canonical_json(c.value), c.text) << c.name;
    // What is written reads back as the same value and writes the same text again.
    auto back = parse_stored_json(c.text);
    ASSERT_TRUE(back.has_value()) << c.name;
    EXPECT_EQ(canonical_json(*back), c.text) << c.name;
  }
}

TEST(CanonicalJson, InvalidUtf8IsWrittenAndReadByteForByteWithoutThrowing) {
  const std::string bad = "name \xC3 \xFF\xFE end";
  json payload;
  payload["file"] = bad;
  const std::string text = canonical_json(payload);
  EXPECT_EQ(text, "{\"file\":\"name \xC3 \xFF\xFE end\"}");
  auto back = parse_stored_json(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->at("file").get<std::string>(), bad);

  std::string quoted;
  util::append_json_escaped(quoted, "\xFF\"");
  EXPECT_EQ(quoted, "\"\xFF\\\"\"");
}

// The writer copies eight bytes at a time and escapes in pieces: every byte value must come
// out the same at every place in a word, in the tail after the last whole word, and on both
// sides of a piece's end, as the plain byte-by-byte rule says.
TEST(CanonicalJson, StringWriterEscapesEveryByteWhereverItStands) {
  const auto by_rule = [](std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
      const auto byte = static_cast<unsigned char>(c);
      switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
          if (byte < 0x20) {
            static const char kHex[] = "0123456789abcdef";
            out += "\\u00";
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
          } else {
            out += c;
          }
      }
    }
    return out + "\"";
  };
  const auto written = [](std::string_view text) {
    std::string out = "x";  // appended after what is there
    util::append_json_escaped(out, text);
    return out.substr(1);
  };
  for (const std::size_t length : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{9}, std::size_t{21}}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string text(length, 'a');
        text[at] = static_cast<char>(byte);
        ASSERT_EQ(written(text), by_rule(text)) << "byte " << byte << " at " << at << " of " << length;
      }
    }
  }
  // Around the end of a piece (512 bytes), and a long text of nothing but escapes.
  for (const std::size_t at : {std::size_t{503}, std::size_t{510}, std::size_t{511}, std::size_t{512},
                               std::size_t{513}, std::size_t{1023}, std::size_t{1024}}) {
    for (const char special : {'"', '\x01', '\xC3', 'z'}) {
      std::string text(1100, 'b');
      text[at] = special;
      text[at + 1] = '\\';
      ASSERT_EQ(written(text), by_rule(text)) << "at " << at;
    }
  }
  const std::string controls(3000, '\x02');
  EXPECT_EQ(written(controls), by_rule(controls));
  std::string every_byte;
  for (int round = 0; round < 9; ++round) {
    for (int byte = 0; byte < 256; ++byte) every_byte += static_cast<char>((byte * 7 + round) & 0xFF);
  }
  EXPECT_EQ(written(every_byte), by_rule(every_byte));
}

TEST(CanonicalJson, ReaderAcceptsSpacedReorderedTextAndEscapes) {
  auto value = parse_stored_json(" {\n \"to\" : \"closed\" ,\t\"from\":\"open\" }\r\n");
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(canonical_json(*value), R"({"from":"open","to":"closed"})");

  auto escaped = parse_stored_json(R"(["\u00f1\/","\ud83d\ude00","\u20AC"])");
  ASSERT_TRUE(escaped.has_value());
  EXPECT_EQ((*escaped)[0], "\xC3\xB1/");
  EXPECT_EQ((*escaped)[1], "\xF0\x9F\x98\x80");
  EXPECT_EQ((*escaped)[2], "\xE2\x82\xAC");

  // A repeated key: the last one holds, as in the JSON library.
  EXPECT_EQ(canonical_json(*parse_stored_json(R"({"a":1,"a":2})")), R"({"a":2})");
  // Non-negative integers read unsigned, negative ones signed, huge ones as doubles.
  EXPECT_TRUE(parse_stored_json("7")->is_number_unsigned());
  EXPECT_TRUE(parse_stored_json("-7")->is_number_integer());
  EXPECT_TRUE(parse_stored_json("123456789012345678901234567890")->is_number_float());
}

TEST(CanonicalJson, ReaderRefusesWhatIsNotOneJsonValue) {
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string refused[] = {
      "",        " ",          "{",          "{\"a\":1,}", "[1,]",       "{'a':1}",
      "01",      "1.",         ".5",         "-",          "+1",         "1e",
      "[1] x",   "nul",        "True",       "\"a",        "\"\x01\"",   "\"\\x\"",
      "\"\\ud800\"", "\"\\udc00\"", "\"\\u12G4\"", "1e400", "{\"a\" 1}",   "[1 2]",
      deep,
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(parse_stored_json(text).has_value()) << "accepted: " << text.substr(0, 40);
  }
  const std::string shallow = std::string(500, '[') + std::string(500, ']');
  EXPECT_TRUE(parse_stored_json(shallow).has_value());
}

}  // namespace
}  // namespace pendrel::eventlog

namespace pendrel::eventlog {
namespace {

// The verifier hashes a stored payload as it stands when this says it is canonical: a wrong
// "true" would accept a text whose canonical form differs, so every "true" is checked against
// the slow path.
TEST(CanonicalJson, TheCanonicalCheckNeverAcceptsATextTheWriterWouldNotProduce) {
  struct Case {
    std::string text;
    bool canonical;
  };
  const Case cases[] = {
      {R"({"from":"open","to":"closed"})", true},
      {R"({"a":null,"b":{"a":[3,1,2],"z":1}})", true},
      {"{}", true},
      {"[]", true},
      {"[[],{},[{}]]", true},
      {R"("\"\\\b\t\n\f\r")", true},
      {R"("\u0001\u001f")", true},
      {"\"/\x7f\xC3\xB1\"", true},
      {"[0,-1,42,-9223372036854775808,18446744073709551615]", true},
      {"[true,false,null]", true},
      {R"({"to":"closed","from":"open"})", false},            // members out of order
      {R"({"a":1,"a":2})", false},                             // a repeated key
      {R"({"a": 1})", false},                                  // white space
      {" {}", false},
      {"{} ", false},
      {R"("\/")", false},                                      // an escape the writer never uses
      {R"("\u000a")", false},                                  // \n has a short form
      {R"("\u001F")", false},                                  // upper-case hex
      {R"("\u00e1")", false},                                  // not a control character
      {"\"a\nb\"", false},                                     // a raw control character
      {"-0", false},
      {"01", false},
      {"1.0", false},                                          // fractions: the slow path
      {"1e5", false},
      {"18446744073709551616", false},                         // beyond 64 bits
      {"-9223372036854775809", false},
      {R"({"k\n":1})", false},                                 // escaped keys: the slow path
      {"{", false},
      {"[1,]", false},
      {"[1 2]", false},
      {"", false},
      {"tru", false},
      {std::string(512, '[') + std::string(512, ']'), true},
      {std::string(513, '[') + std::string(513, ']'), false},  // deeper than the reader goes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 60));
    EXPECT_EQ(is_canonical_json(c.text), c.canonical);
    if (is_canonical_json(c.text)) {
      auto parsed = parse_stored_json(c.text);
      ASSERT_TRUE(parsed.has_value());
      EXPECT_EQ(canonical_json(*parsed), c.text);
    }
  }
}

}  // namespace
}  // namespace pendrel::eventlog
