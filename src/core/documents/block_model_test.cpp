/*
 * Checks that editor JSON is read into the typed block model, refused with the right message, and
 * turned back into text, field lists and JSON. Most tests build nodes with the small helpers
 * below, let doc() wrap and serialise them, parse the result and compare it with a model or string
 * written out by hand. Raw strings take the helpers' place where the exact bytes matter, as with
 * broken syntax, extreme numbers or white space. The tests share no state, so each can run alone
 * or in a different order.
 */
#include "core/documents/block_model.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/util/app_error.h"

namespace pendrel::documents {
namespace {

using json = nlohmann::json;

// Gives the serialised text, not a json value, because the reader takes a string; the node helpers
// below return json so that they can be nested first.
std::string doc(const json& content) { return json{{"type", "doc"}, {"content", content}}.dump(); }
// With null attrs the "attrs" key is left out altogether, which lets a test tell a missing object
// from an empty one.
json para(const json& content, const json& attrs = nullptr) {
  json node = {{"type", "paragraph"}, {"content", content}};
  if (!attrs.is_null()) node["attrs"] = attrs;
  return node;
}
json text(const std::string& t, const json& marks = json::array()) {
  return {{"type", "text"}, {"text", t}, {"marks", marks}};
}
json field(const json& attrs) { return {{"type", "placeholder"}, {"attrs", attrs}}; }
json quote(const json& content) { return {{"type", "blockquote"}, {"content", content}}; }

// The message of the validation error, or "" when the body parses.
std::string failure(const std::string& body) {
  // Only AppError is caught, so another exception type fails the calling test. The kind is checked
  // with EXPECT, which does not return, so the message still reaches the caller's own comparison.
  try {
    parse_document_body(body);
    return "";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Validation);
    return e.text();
  }
}

// An empty `close` leaves the brackets open: nested(3, "[", "") is "[[[", which the cases below
// use to put bad text right after a chosen depth.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}

// `levels` quotes nested in one another, the innermost holding `inner`.
json quotes(int levels, const json& inner) {
  // The doc puts the outermost quote at level 0, so quotes(12, x) places x itself at level 12.
  // Each quote adds two JSON levels, an object and its content array.
  json node = inner;
  for (int i = 0; i < levels; ++i) node = quote(json::array({node}));
  return node;
}

TEST(BlockModel, BodiesThatAreNotOneDocumentAreRefusedWithTheirMessage) {
  const std::string not_json = "document is not valid JSON";
  const std::string not_doc = "document root must be a doc node";
  const std::string too_deep = "document is nested too deeply";
  // 127 levels of arrays inside a doc's content are read; 128 are too deep, also where the
  // text would not have been JSON after them.
  auto deep_doc = [](int array_levels) {
    // The enclosing object counts as a level, hence the minus one: deep_doc(127) is one object
    // plus 126 arrays. The arrays sit under "x", which is not read as blocks, so only the JSON
    // depth is tested and not the block nesting.
    return R"({"type":"doc","x":)" + nested(array_levels - 1, "[", "]") + "}";
  };
  // Several rows have two things wrong and fix which error wins. After 128 open arrays the "x" is
  // never reached, so the depth is reported; after 127 it is reached, and the text is not JSON.
  // Likewise 127 nested arrays pass the depth limit and fail only because the root is not a doc.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"", not_json},
      {"   ", not_json},
      {R"({"type":"doc"} {})", not_json},
      {R"({"type":"doc"} x)", not_json},
      {R"({"type":"doc",})", not_json},
      {"\"\xff\"", not_json},
      {nested(128, "[", "]"), too_deep},
      {deep_doc(128), too_deep},
      {R"({"type":"doc","x":)" + nested(127, "{\"a\":", "}") + "}", too_deep},
      {nested(128, "[", "") + "x", too_deep},
      {nested(127, "[", "") + "x", not_json},
      {deep_doc(127), ""},
      {nested(127, "[", "]"), not_doc},
      {"{}", not_doc},
      {"[]", not_doc},
      {R"("doc")", not_doc},
      {R"({"type":"Doc"})", not_doc},
      {R"({"type":["doc"]})", not_doc},
      {" \n{\"type\":\"doc\"}\t ", ""},
      {R"({"type":"doc","content":{}})", ""},
      {"\xEF\xBB\xBF{\"type\":\"doc\"}", not_json},  // a byte-order mark is not white space
      {" \xEF\xBB\xBF{\"type\":\"doc\"}", not_json},
  };
  // The body is cut to 80 bytes in the failure output, as some rows are long runs of brackets.
  for (const auto& c : cases) EXPECT_EQ(failure(c.body), c.error) << c.body.substr(0, 80);
}

TEST(BlockModel, AMillionNestedArraysAreRefusedWithoutExhaustingTheStack) {
  std::string body = nested(1'000'000, "[", "]");
  EXPECT_EQ(failure(body), "document is nested too deeply");
  body = R"({"type":"doc","content":)" + nested(1'000'000, "[", "]") + "}";
  EXPECT_EQ(failure(body), "document is nested too deeply");
  // This body is about 2,000,000 bytes, well under kBodyByteLimit, so the nullopt comes from the
  // nesting and not from the size check.
  EXPECT_FALSE(read_stored_body(body).has_value());
}

TEST(BlockModel, BlockListsNestTwelveLevelsBelowTheRoot) {
  // An image is unknown to the model, so its content would stand one level further down. At level
  // 12 that is level 13, and it is refused even though this image has no content.
  const json image = {{"type", "image"}};
  const json list = {{"type", "bulletList"}, {"content", json::array({{{"type", "listItem"}}})}};
  // With no items there is no block list at level 13, so this one fits at level 12 where the list
  // with a single empty item does not.
  const json empty_list = {{"type", "bulletList"}, {"content", json::array()}};
  struct Case {
    const char* what;
    json body;
    bool ok;
  } cases[] = {
      {"twelve quotes", quotes(12, para(json::array())), true},
      {"thirteen quotes", quotes(13, para(json::array())), false},
      {"an image inside twelve quotes", quotes(12, image), false},
      {"a list with an item at level twelve", quotes(12, list), false},
      {"an empty list at level twelve", quotes(12, empty_list), true},
      {"a stray text at level twelve", quotes(12, text("x")), false},
  };
  // Thirteen quotes around a paragraph make only about 30 JSON levels, far from 127. The shared
  // message therefore comes from the block limit here, not from the JSON limit.
  for (const auto& c : cases) {
    std::string body = doc(json::array({c.body}));
    EXPECT_EQ(failure(body), c.ok ? "" : "document is nested too deeply") << c.what;
  }
}

TEST(BlockModel, AttributesTakeTheirDefaultsWhenMissingOrIllTyped) {
  // Integers out of range go to the nearer bound (7 gives 3, -1 gives 1), while values that are
  // not integers give the default. 2.0 belongs to the second group: it is serialised with its
  // decimal point and so gives 1, not 2.
  struct Level {
    json value;
    int want;
  } levels[] = {{0, 1}, {1, 1}, {2, 2}, {3, 3}, {7, 3}, {-1, 1}, {2.5, 1}, {2.0, 1}, {"2", 1}, {nullptr, 1}};
  for (const auto& c : levels) {
    json node = {{"type", "heading"}};
    // A null row stands for a heading with no "attrs" at all.
    if (!c.value.is_null()) node["attrs"] = {{"level", c.value}};
    Blocks blocks = parse_document_body(doc(json::array({node})));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(std::get<Heading>(blocks[0].kind).level, c.want) << c.value.dump();
  }
  // The values are JSON source text, so the parser meets each number exactly as written.
  // 9223372036854775807 still fits a signed 64-bit integer and is cut to the bound;
  // 18446744073709551615 does not fit and falls back to 1.
  struct Start {
    std::string value;
    std::int64_t want;
  } starts[] = {{"5", 5}, {"0", 0}, {"-3", -3}, {"2.5", 1}, {"\"5\"", 1}, {"18446744073709551615", 1},
                {"", 1},
                // Starts past fifteen digits are cut to the bound, so that readers can count on.
                {"999999999999999", kMaxListStart}, {"1000000000000000", kMaxListStart},
                {"9223372036854775807", kMaxListStart}, {"-9223372036854775808", -kMaxListStart}};
  for (const auto& c : starts) {
    std::string attrs = c.value.empty() ? "{}" : R"({"start":)" + c.value + "}";
    Blocks blocks = parse_document_body(R"({"type":"doc","content":[{"type":"orderedList","attrs":)" + attrs + "}]}");
    EXPECT_EQ(std::get<OrderedList>(blocks.at(0).kind).start, c.want) << c.value;
  }
  struct Align {
    json value;
    TextAlign want;
  } aligns[] = {{"center", TextAlign::Center}, {"left", TextAlign::Left}, {"right", TextAlign::Right},
                {"justify", TextAlign::Justify}, {"Left", TextAlign::Justify}, {1, TextAlign::Justify},
                {nullptr, TextAlign::Justify}};
  for (const auto& c : aligns) {
    // Here null means an "attrs" object without "textAlign", unlike the heading rows, which drop
    // the whole object.
    json attrs = c.value.is_null() ? json::object() : json{{"textAlign", c.value}};
    Blocks blocks = parse_document_body(doc(json::array({para(json::array(), attrs)})));
    EXPECT_EQ(std::get<Paragraph>(blocks.at(0).kind).align, c.want) << c.value.dump();
  }
}

TEST(BlockModel, InlinesKeepTextRunsMarksAndFieldsAsStored) {
  // Ten nodes go in and seven inlines come out: the empty text, the text node without "text" and
  // the image are dropped. The image takes its content with it, so "lost" must not appear. Of the
  // marks on "a" only bold survives, since link is unknown, "italic" is a bare string and 5 is not
  // a name.
  Blocks blocks = parse_document_body(doc(json::array({para(json::array({
      text(""),
      text("a", json::array({{{"type", "bold"}}, {{"type", "link"}}, "italic", {{"type", 5}}})),
      text("b"),
      {{"type", "hardBreak"}},
      {{"type", "text"}},
      {{"type", "image"}, {"content", json::array({text("lost")})}},
      {{"type", "placeholder"}},
      field({{"key", "k"}, {"label", ""}, {"value", "   "}}),
      field({{"key", "k2"}, {"label", " "}, {"value", " x "}}),
      {{"type", "placeholder"}, {"attrs", {{"key", "s"}}}, {"marks", json::array({{{"type", "strike"}}, {{"type", "underline"}}})}},
  }))})));
  ASSERT_EQ(blocks.size(), 1u);
  const Inlines& inl = std::get<Paragraph>(blocks[0].kind).inl;
  // A value of three spaces counts as unfilled, but " x " keeps its spaces, and a label of one
  // space is not empty and so is not replaced by the key. The last field loses its strike mark and
  // keeps underline.
  Inlines want = {
      Text{"a", true, false, false, false},
      Text{"b"},
      Break{},
      Field{"", "", std::nullopt},
      Field{"k", "k", std::nullopt},
      Field{"k2", " ", " x "},
      Field{"s", "s", std::nullopt, false, false, true},
  };
  EXPECT_EQ(inl, want);
}

TEST(BlockModel, ForeignNodesAreTransparentAndStrayInlinesDropped) {
  // The paragraph lies three unknown nodes deep and must surface as a top-level block.
  json table = {{"type", "table"},
                {"content", json::array({{{"type", "tableRow"},
                                          {"content", json::array({{{"type", "tableCell"},
                                                                    {"content", json::array({para(json::array({text("cell")}))})}}})}}})}};
  json code = {{"type", "codeBlock"}, {"content", json::array({text("code")})}};
  json list = {{"type", "bulletList"},
               {"content", json::array({{{"type", "listItem"}, {"content", json::array({para(json::array({text("one")}))})}},
                                        para(json::array({text("bare")}))})}};
  Blocks blocks = parse_document_body(doc(json::array({table, code, text("stray"), list, {{"type", "horizontalRule"}}})));
  // The table gives its paragraph, the list and the rule give one block each, and the code block
  // and the stray text give none because they hold only inline text.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(std::get<Text>(std::get<Paragraph>(blocks[0].kind).inl.at(0)).text, "cell");
  const auto& items = std::get<BulletList>(blocks[1].kind).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].size(), 1u);
  EXPECT_TRUE(items[1].empty()) << "a paragraph directly in a list is an empty item";
  EXPECT_TRUE(std::holds_alternative<Rule>(blocks[2].kind));
}

TEST(BlockModel, PlainTextFollowsTheWorkedExample) {
  // Placed inside the item "dos" below, this list must print "- a" on a line of its own, with no
  // indentation for its depth.
  json nested_list = {{"type", "bulletList"},
                      {"content", json::array({{{"type", "listItem"}, {"content", json::array({para(json::array({text("a")}))})}}})}};
  json list = {{"type", "bulletList"},
               {"content", json::array({{{"type", "listItem"}, {"content", json::array({para(json::array({text("uno")}))})}},
                                        {{"type", "listItem"}, {"content", json::array({para(json::array({text("dos")})), nested_list})}}})}};
  std::string body = doc(json::array({
      {{"type", "heading"}, {"attrs", {{"level", 2}}}, {"content", json::array({text("Contrato")})}},
      para(json::array({text("Entre "), field({{"key", "custom.a"}, {"value", "Ana"}}), text(" y "),
                        field({{"key", "client.name"}, {"label", "Cliente"}})})),
      list,
      quote(json::array({para(json::array({text("cita")}))})),
      {{"type", "horizontalRule"}},
      para(json::array({text("a"), {{"type", "hardBreak"}}, text("b")})),
      {{"type", "orderedList"}, {"content", json::array()}},
  }));
  // The line break splits the last paragraph into "a" and "b", and the empty ordered list after it
  // adds no line.
  EXPECT_EQ(blocks_to_plain_text(parse_document_body(body)),
            "Contrato\nEntre Ana y [Cliente]\n- uno\n- dos\n- a\ncita\n---\na\nb\n");
}

TEST(BlockModel, FieldReadersKeepDocumentOrderAndFirstOccurrence) {
  std::string body = doc(json::array({
      para(json::array({field({{"key", "custom.city"}}), field({{"key", "x"}, {"label", "Same"}})})),
      quote(json::array({para(json::array({field({{"key", "custom.city"}, {"value", "Ponce"}}),
                                           field({{"key", "y"}, {"label", "Same"}}),
                                           field({{"key", "custom.city"}, {"value", "Lares"}})}))})),
      para(json::array({field({{"key", "z"}, {"label", "Other"}, {"value", " "}})})),
  }));
  Blocks blocks = parse_document_body(body);
  // Each occurrence is judged by itself, so custom.city is reported missing for its first, empty
  // field and also collected as filled from the quote. "Same" appears once although the keys x and
  // y both carry it, and the blank value of z counts as missing.
  EXPECT_EQ(missing_field_labels(blocks), (std::vector<std::string>{"custom.city", "Same", "Other"}));
  EXPECT_EQ(collect_filled_fields(blocks), (std::vector<std::pair<std::string, std::string>>{{"custom.city", "Ponce"}}));
}

TEST(BlockModel, TheSerialisedFormTagsEveryBlockAndInline) {
  std::string body = doc(json::array({
      {{"type", "heading"}, {"attrs", {{"level", 2}, {"textAlign", "center"}}}, {"content", json::array({text("T", json::array({{{"type", "bold"}}}))})}},
      {{"type", "orderedList"}, {"attrs", {{"start", 3}}}, {"content", json::array({{{"type", "listItem"}}})}},
      quote(json::array({{{"type", "horizontalRule"}}})),
      para(json::array({field({{"key", "k"}}), {{"type", "hardBreak"}}})),
  }));
  // An item without content must stay as an empty array, hence [[]] and not []. Comparing json
  // values rather than text keeps the test independent of key order.
  json want = json::parse(R"([
    {"t":"heading","level":2,"align":"center","inl":[{"t":"text","text":"T","bold":true,"italic":false,"underline":false,"strike":false}]},
    {"t":"ordered","start":3,"items":[[]]},
    {"t":"quote","blocks":[{"t":"rule"}]},
    {"t":"para","align":"justify","inl":[{"t":"field","key":"k","label":"k","value":null,"bold":false,"italic":false,"underline":false},{"t":"break"}]}
  ])");
  EXPECT_EQ(blocks_to_json(parse_document_body(body)), want);
}

TEST(BlockModel, BodySizeIsCheckedBeforeParsingOnSaveAndOnEveryRead) {
  std::string padded = R"({"type":"doc"})";
  // The 14 bytes of JSON are padded with 4,999,986 spaces to exactly the limit, which must still
  // pass. Trailing white space keeps the body valid, so the one extra byte added below can only
  // fail for its size.
  padded += std::string(kBodyByteLimit - padded.size(), ' ');
  EXPECT_NO_THROW(validate_body_json(padded));
  EXPECT_TRUE(read_stored_body(padded).has_value());
  padded += ' ';
  try {
    validate_body_json(padded);
    FAIL() << "one byte over the limit passed";
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "document is too large");
  }
  // The same body that makes the save-time check throw gives nullopt here, with no exception.
  EXPECT_FALSE(read_stored_body(padded).has_value());
  try {
    // This text would also fail to parse, so getting the size message shows that the length is
    // checked first.
    validate_body_json(std::string(kBodyByteLimit + 1, 'x'));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "document is too large") << "not JSON at all, but refused for its size";
  }
}

}  // namespace
}  // namespace pendrel::documents
