/*
 * Checks the previews from raw bytes to JSON: decoding and cutting of text, tables from delimited
 * text, Word documents, and the job that opens a sealed file. Word files are built in memory from
 * small XML helpers and zipped, so each case shows just the markup it depends on. Several tests
 * sit exactly on a limit and then one step past it, since the truncation flag must be set only
 * when something was lost. Expected values therefore depend on the constants of the renderers;
 * changing a limit means working the numbers out again.
 */
#include "core/preview/preview.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"
#include "testing/zip_of.h"

namespace pendrel::preview {
namespace {

using json = nlohmann::ordered_json;

std::vector<std::uint8_t> bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::string decode(std::string_view raw) { return decode_preview_text(bytes(raw)); }

TEST(PreviewText, DecodesByMarkThenUtf8ThenWindows1252) {
  // Inputs with zero bytes carry an explicit length, because a plain literal would end at the
  // first zero. Literals are split after an escape, as in "\xFF\xFE" "A", because the A would
  // otherwise be read as another hex digit. In the surrogate case D83D DE00 gives 0x10000 + 0x3D *
  // 0x400 + 0x200 = 0x1F600, whose UTF-8 form is the four bytes expected.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string("\xFF\xFE" "A\0", 4), "A"},
      {std::string("\xFE\xFF\0A\xD8\x3D\xDE\x00", 8), "A\xF0\x9F\x98\x80"},  // a pair above the BMP
      {std::string("\xFF\xFE" "A\0" "B", 5), "A\xEF\xBF\xBD"},            // odd last byte
      {std::string("\xFF\xFE\x00\xD8" "A\0", 6), "\xEF\xBF\xBD" "A"},     // unpaired surrogate
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFok\xFF", "ok\xEF\xBF\xBD"},
      {"\xEF\xBB", "\xC3\xAF\xC2\xBB"},  // not a mark: windows-1252
      {"caf\xE9", "caf\xC3\xA9"},
      {"\x80\x9F\x81", "\xE2\x82\xAC\xC5\xB8\xC2\x81"},
      {"plain \xC3\xB1", "plain \xC3\xB1"},
      {std::string("H\0o\0l\0a\0", 8), "Hola"},  // UTF-16 without a mark, little-endian
      {std::string("\0H\0o\0l\0a", 8), "Hola"},  // and big-endian
  };
  // The failing input is printed as hex, since many of these bytes are not printable.
  for (const auto& [raw, text] : cases) EXPECT_EQ(decode(raw), text) << util::to_hex(bytes(raw));
}

TEST(PreviewText, CutsAtTheLimitCountingCharactersNotBytes) {
  std::string text(kPreviewMaxTextChars - 1, 'a');
  // The text now has three bytes more than the limit but exactly as many characters, so a cut that
  // counted bytes would show up here.
  text += "\xF0\x9F\x98\x80";  // one character of four bytes: exactly the limit
  Preview whole = render_preview(attachments::PreviewKind::Text, bytes(text));
  EXPECT_FALSE(std::get<TextPreview>(whole).truncated);
  EXPECT_EQ(std::get<TextPreview>(whole).text.size(), text.size());

  // One more character of two bytes passes the limit; the result must be the earlier text, without
  // half a character at its end.
  Preview cut = render_preview(attachments::PreviewKind::Text, bytes(text + "\xC3\xA9"));
  EXPECT_TRUE(std::get<TextPreview>(cut).truncated);
  EXPECT_EQ(std::get<TextPreview>(cut).text, text);
}

TEST(PreviewTable, SniffsTheDelimiterAndReadsQuotedFields) {
  struct Case {
    std::string text;
    std::string delimiter;
    std::vector<std::vector<std::string>> rows;
  };
  // In the first case a comma would give 2 fields in each record and a semicolon 3; in the second
  // a comma gives 4 and a semicolon 3. The delimiter with more fields is expected both times. The
  // other cases fix that empty lines are not records, that a comma is reported when nothing splits
  // the text, that quotes may hold delimiters, line breaks and doubled quotes, and that spaces
  // around a field stay.
  const std::vector<Case> cases = {
      {"a,b;c;d\r\ne,f;g;h\n", ";", {{"a,b", "c", "d"}, {"e,f", "g", "h"}}},
      {"1,5;2,5;3,5\n", ",", {{"1", "5;2", "5;3", "5"}}},
      {"name\tage\nAna\t40\n", "tab", {{"name", "age"}, {"Ana", "40"}}},
      {"one\ntwo\n\n\nthree", ",", {{"one"}, {"two"}, {"three"}}},
      {"x|y|z\n1|2|3\n", "|", {{"x", "y", "z"}, {"1", "2", "3"}}},
      {"\"a;b\";\"say \"\"hi\"\"\"\n\"line\nbreak\";c\n", ";", {{"a;b", "say \"hi\""}, {"line\nbreak", "c"}}},
      {"", ",", {}},
      {" a , b \n", ",", {{" a ", " b "}}},
  };
  for (const Case& c : cases) {
    json answer = preview_to_json(render_preview(attachments::PreviewKind::Csv, bytes(c.text)));
    EXPECT_EQ(answer["type"], "table");
    EXPECT_EQ(answer["delimiter"], c.delimiter) << c.text;
    EXPECT_EQ(answer["rows"], json(c.rows)) << c.text;
    EXPECT_EQ(answer["total_rows"], c.rows.size());
    EXPECT_EQ(answer["truncated"], false);
  }
}

// With a comma, 7 of 10 records have 3 fields, which is 70 percent. The comma expected here is
// also the answer for text without a delimiter, so the second half adds semicolon records that
// reach only 10 of 20 and must not displace it.
TEST(PreviewTable, AShareBelowEightyPercentDoesNotQualify) {
  std::string text;
  for (int i = 0; i < 7; ++i) text += "a,b,c\n";
  for (int i = 0; i < 3; ++i) text += "a,b\n";
  EXPECT_EQ(sniff_delimiter(text), ',');
  for (int i = 0; i < 10; ++i) text += "p;q\n";  // semicolon: 10 of 20 records have 2 fields
  EXPECT_EQ(sniff_delimiter(text), ',');
}

TEST(PreviewTable, DecodesWindows1252AndUtf16BeforeReading) {
  json latin = preview_to_json(render_preview(attachments::PreviewKind::Csv, bytes("Jos\xE9;Pe\xF1" "a\n")));
  EXPECT_EQ(latin["rows"], json::parse(R"([["Jos\u00e9","Pe\u00f1a"]])"));
  // Ten bytes: the mark and four characters of two bytes each. A split made before decoding would
  // leave zero bytes in the cells.
  const std::string utf16("\xFF\xFE" "a\0\t\0b\0\n\0", 10);
  json wide = preview_to_json(render_preview(attachments::PreviewKind::Csv, bytes(utf16)));
  EXPECT_EQ(wide["delimiter"], "tab");
  EXPECT_EQ(wide["rows"], json::parse(R"([["a","b"]])"));
}

// Calls build_table_preview directly with a fixed delimiter, so the guess plays no part in the
// result.
TEST(PreviewTable, KeepsItsLimitsAndCountsEveryRecord) {
  std::string many;
  for (int i = 0; i < 6000; ++i) many += std::to_string(i) + ",x\n";
  TablePreview rows = build_table_preview(many, ',');
  EXPECT_EQ(rows.rows.size(), kTableMaxRows);
  // Rows past the limit are not kept but still counted, so the total tells how much is missing.
  EXPECT_EQ(rows.total_rows, 6000u);
  EXPECT_TRUE(rows.truncated);

  std::string wide;
  // Cells hold their own index, 0 to 149, so a last kept cell of "99" shows that the first 100
  // were kept and the rest dropped.
  for (int i = 0; i < 150; ++i) wide += (i ? "," : "") + std::to_string(i);
  TablePreview cells = build_table_preview(wide, ',');
  ASSERT_EQ(cells.rows.size(), 1u);
  EXPECT_EQ(cells.rows[0].size(), kTableMaxCells);
  EXPECT_EQ(cells.rows[0].back(), "99");
  EXPECT_TRUE(cells.truncated);

  std::string long_cell(kTableMaxCellChars, '\xC3');
  long_cell.clear();
  // One character more than a cell may hold, at two bytes each. The expected size is the limit
  // times two, which shows that characters are counted and none is split.
  for (std::size_t i = 0; i < kTableMaxCellChars + 1; ++i) long_cell += "\xC3\xB1";
  TablePreview cut = build_table_preview(long_cell + ",b", ',');
  EXPECT_EQ(cut.rows[0][0].size(), kTableMaxCellChars * 2);
  EXPECT_TRUE(cut.truncated);
}

using testing::zip_of;

// Must name the same namespace as kWordNamespace; otherwise the elements would not count as Word
// elements and the documents below would be refused.
const std::string kW = "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"";

std::string document(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document " + kW + "><w:body>" + body +
         "</w:body></w:document>";
}
// Both arguments go in as raw markup, without escaping: `ppr` takes whole elements, and a text
// with & or < must be escaped by the caller. The doctype case uses this to place an entity
// reference.
std::string para(const std::string& text, const std::string& ppr = "") {
  return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + "<w:r><w:t>" + text + "</w:t></w:r></w:p>";
}
// `num` is a string so that a test can name an id that is not defined, or "0" for no list.
std::string list_item(const std::string& text, const std::string& num, int level) {
  return para(text, "<w:numPr><w:ilvl w:val=\"" + std::to_string(level) + "\"/><w:numId w:val=\"" + num +
                        "\"/></w:numPr>");
}

// Runs the whole path of zip, render and JSON, so tests that use it also cover the conversion to
// JSON.
json docx_json(const std::vector<std::pair<std::string, std::string>>& entries) {
  return preview_to_json(render_preview(attachments::PreviewKind::Docx, zip_of(entries)));
}

// Gives the message as a string so that a table of cases can compare it. "no error" differs from
// every expected message, so a document that is wrongly accepted fails the comparison.
std::string docx_error(const std::vector<std::uint8_t>& file) {
  try {
    render_docx_preview(file);
  } catch (const AppError& e) {
    return e.what();
  }
  return "no error";
}

TEST(PreviewDocx, HeadingsFromStylesAndOutlineLevelsAndListsNumberedByLevel) {
  // The four styles cover a heading by name, a title, an outline level under another name, and a
  // heading name without a number, whose outline level must be ignored.
  const std::string styles = "<w:styles " + kW +
                             "><w:style w:styleId=\"H2\"><w:name w:val=\"Heading 2\"/></w:style>"
                             "<w:style w:styleId=\"T\"><w:name w:val=\"Title\"/></w:style>"
                             "<w:style w:styleId=\"Q\"><w:name w:val=\"Quote\"/><w:pPr><w:outlineLvl w:val=\"2\"/></w:pPr></w:style>"
                             "<w:style w:styleId=\"X\"><w:name w:val=\"heading x\"/><w:pPr><w:outlineLvl w:val=\"0\"/></w:pPr></w:style>"
                             "</w:styles>";
  const std::string numbering = "<w:numbering " + kW +
                                "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
                                "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
                                "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num></w:numbering>";
  // The expected lists below go by position: 0 to 4 are the heading cases, 5 to 8 the items a to
  // d, 9 the plain paragraph, 10 to 13 the items e, f, g and none, and 14 to 16 the alignments.
  const std::string body = para("T", "<w:pStyle w:val=\"T\"/>") + para("H", "<w:pStyle w:val=\"H2\"/><w:outlineLvl w:val=\"0\"/>") +
                           para("Q", "<w:pStyle w:val=\"Q\"/>") + para("X", "<w:pStyle w:val=\"X\"/>") +
                           para("O", "<w:outlineLvl w:val=\"7\"/>") + list_item("a", "1", 0) + list_item("b", "1", 0) +
                           list_item("c", "1", 1) + list_item("d", "1", 1) + para("between") + list_item("e", "1", 0) +
                           list_item("f", "1", 1) + list_item("g", "7", 12) + list_item("none", "0", 0) +
                           para("centred", "<w:jc w:val=\"center\"/>") + para("both", "<w:jc w:val=\"both\"/>") +
                           para("start", "<w:jc w:val=\"start\"/>");
  json blocks = docx_json({{"word/document.xml", document(body)},
                           {"word/styles.xml", styles},
                           {"word/numbering.xml", numbering}})["blocks"];
  std::vector<int> headings;
  std::vector<json> lists;
  std::vector<std::string> aligns;
  for (const auto& b : blocks) {
    headings.push_back(b["heading"]);
    lists.push_back(b["list"]);
    aligns.push_back(b["align"]);
  }
  // H has a style for heading 2 and an outline level of its own, 0, and the style wins. Q turns
  // outline level 2 into heading 3, and O turns 7 into 6.
  EXPECT_EQ(headings, (std::vector<int>{1, 2, 3, 0, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  const json ordered = json({{"level", 0}, {"ordered", true}, {"number", 1}});
  EXPECT_EQ(lists[5], ordered);
  std::vector<json> numbers;
  // Skips position 9, the plain paragraph. Item e still gets 3, so that paragraph does not restart
  // the list, while f gets 1 because the return to level 0 cleared level 1.
  for (int i : {5, 6, 7, 8, 10, 11}) numbers.push_back(lists[i]["number"]);
  EXPECT_EQ(numbers, (std::vector<json>{1, 2, 1, 2, 3, 1}));
  EXPECT_EQ(lists[7]["ordered"], false) << "level 1 is a bullet";
  // The level 12 is cut to 8, and since id 7 is not defined the item is unordered but still
  // numbered.
  EXPECT_EQ(lists[12], json({{"level", 8}, {"ordered", false}, {"number", 1}})) << "unknown numbering, ilvl 12";
  EXPECT_EQ(lists[13], nullptr);
  EXPECT_EQ(aligns[14], "center");
  EXPECT_EQ(aligns[15], "justify");
  EXPECT_EQ(aligns[16], "left");
}

TEST(PreviewDocx, ListParagraphStylesNumberTheirParagraphs) {
  // Word's "List Number" and "List Bullet" styles carry the list reference; their paragraphs name
  // only the style. "Sub" is based on "ListNumber" and changes only the level; a paragraph may
  // change only its own level; "Loop" names itself as its base.
  const std::string styles = "<w:styles " + kW +
                             "><w:style w:styleId=\"ListNumber\"><w:name w:val=\"List Number\"/>"
                             "<w:pPr><w:numPr><w:numId w:val=\"1\"/></w:numPr></w:pPr></w:style>"
                             "<w:style w:styleId=\"ListBullet\"><w:name w:val=\"List Bullet\"/>"
                             "<w:pPr><w:numPr><w:numId w:val=\"2\"/></w:numPr></w:pPr></w:style>"
                             "<w:style w:styleId=\"Sub\"><w:basedOn w:val=\"ListNumber\"/>"
                             "<w:pPr><w:numPr><w:ilvl w:val=\"1\"/></w:numPr></w:pPr></w:style>"
                             "<w:style w:styleId=\"Loop\"><w:basedOn w:val=\"Loop\"/></w:style>"
                             "</w:styles>";
  const std::string numbering = "<w:numbering " + kW +
                                "><w:abstractNum w:abstractNumId=\"0\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"decimal\"/></w:lvl>"
                                "<w:lvl w:ilvl=\"1\"><w:numFmt w:val=\"lowerLetter\"/></w:lvl></w:abstractNum>"
                                "<w:abstractNum w:abstractNumId=\"1\"><w:lvl w:ilvl=\"0\"><w:numFmt w:val=\"bullet\"/></w:lvl></w:abstractNum>"
                                "<w:num w:numId=\"1\"><w:abstractNumId w:val=\"0\"/></w:num>"
                                "<w:num w:numId=\"2\"><w:abstractNumId w:val=\"1\"/></w:num></w:numbering>";
  // In "two b" the paragraph gives only the level and the style gives the id; in "off" the
  // paragraph's own id 0 takes it out of the list of its style.
  const std::string body = para("one", "<w:pStyle w:val=\"ListNumber\"/>") + para("two", "<w:pStyle w:val=\"ListNumber\"/>") +
                           para("two a", "<w:pStyle w:val=\"Sub\"/>") +
                           para("two b", "<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:ilvl w:val=\"1\"/></w:numPr>") +
                           para("three", "<w:pStyle w:val=\"ListNumber\"/>") + para("dot", "<w:pStyle w:val=\"ListBullet\"/>") +
                           para("off", "<w:pStyle w:val=\"ListNumber\"/><w:numPr><w:numId w:val=\"0\"/></w:numPr>") +
                           para("loop", "<w:pStyle w:val=\"Loop\"/>");
  json blocks = docx_json({{"word/document.xml", document(body)},
                           {"word/styles.xml", styles},
                           {"word/numbering.xml", numbering}})["blocks"];
  ASSERT_EQ(blocks.size(), 8u);
  auto list = [](int level, bool ordered, int number) {
    return json({{"level", level}, {"ordered", ordered}, {"number", number}});
  };
  // "two a" and "two b" share the level 1 counter of numbering id 1, though one gets its level
  // from the style and the other from itself. "three" goes on from "two", and "dot" starts at 1
  // because its numbering id is another one.
  const std::vector<json> expected{list(0, true, 1), list(0, true, 2), list(1, true, 1), list(1, true, 2),
                                   list(0, true, 3), list(0, false, 1), nullptr, nullptr};
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(blocks[i]["list"], expected[i]) << blocks[i]["runs"];
}

TEST(PreviewDocx, RunsMergeByFormatAndLeaveOutDeletedTextAndFieldCodes) {
  // Each piece checks one rule: bold with no value and with the value "1" are the same format,
  // "false" turns it off, and a tab and a break become characters of the run. The deleted run, the
  // field code and the element of another namespace must vanish, while the hyperlink is entered
  // for its text.
  const std::string body =
      "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Hel</w:t></w:r><w:r><w:rPr><w:b w:val=\"1\"/></w:rPr><w:t>lo</w:t></w:r>"
      "<w:r><w:rPr><w:b w:val=\"false\"/><w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\"> a</w:t><w:tab/>"
      "<w:t>b</w:t><w:br/></w:r><w:del><w:r><w:t>gone</w:t></w:r></w:del>"
      "<w:r><w:instrText>PAGE</w:instrText></w:r><w:hyperlink><w:r><w:t>link</w:t></w:r></w:hyperlink>"
      "<x:r xmlns:x=\"urn:other\"><w:t>foreign</w:t></x:r></w:p>";
  json runs = docx_json({{"word/document.xml", document(body)}})["blocks"][0]["runs"];
  // Three runs remain: the two bold pieces joined, the underlined one, and the link, which is not
  // joined to the run before it because the underline differs.
  EXPECT_EQ(runs, json({{{"text", "Hello"}, {"bold", true}, {"italic", false}, {"underline", false}},
                        {{"text", " a\tb\n"}, {"bold", false}, {"italic", false}, {"underline", true}},
                        {{"text", "link"}, {"bold", false}, {"italic", false}, {"underline", false}}}))
      << runs.dump();
}

TEST(PreviewDocx, TablesKeepRowsAndCellsWithNestedTablesFlattened) {
  const std::string inner = "<w:tbl><w:tr><w:tc>" + para("inner") + "</w:tc></w:tr></w:tbl>";
  // The row has three cells: one plain, one with a paragraph followed by a nested table, and one
  // whose only paragraph is wrapped in custom XML. An empty table and custom XML directly in the
  // body follow.
  const std::string body = "<w:tbl><w:tblPr/><w:tr><w:tc>" + para("a") + "</w:tc><w:tc>" + para("b") + inner +
                           "</w:tc><w:tc><w:customXml>" + para("hidden") + "</w:customXml></w:tc></w:tr><w:tr><w:tc>" +
                           para("c") + "</w:tc></w:tr></w:tbl><w:tbl></w:tbl><w:customXml>" + para("shown") +
                           "</w:customXml>";
  json blocks = docx_json({{"word/document.xml", document(body)}})["blocks"];
  // The table without rows still counts as a block, and the custom XML in the body gives its
  // paragraph as the third.
  ASSERT_EQ(blocks.size(), 3u);
  EXPECT_EQ(blocks[0]["type"], "table");
  const json& rows = blocks[0]["rows"];
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  // The cell's own paragraph comes first, then the one from the nested table, in document order.
  EXPECT_EQ(rows[0][1].size(), 2u);
  EXPECT_EQ(rows[0][1][1]["runs"][0]["text"], "inner");
  EXPECT_FALSE(rows[0][1][1].contains("type"));
  EXPECT_TRUE(rows[0][2].empty()) << "custom XML inside a cell is not shown";
  EXPECT_EQ(blocks[1]["rows"], json::array());
  EXPECT_EQ(blocks[2]["runs"][0]["text"], "shown");
}

TEST(PreviewDocx, RefusesWhatIsNotAWordDocument) {
  std::string deep = "<w:p>";
  // A million levels is far beyond the 10,000 allowed, so the parser must refuse the nesting and
  // not run out of stack.
  for (int i = 0; i < 1'000'000; ++i) deep += "<w:hyperlink>";
  for (int i = 0; i < 1'000'000; ++i) deep += "</w:hyperlink>";
  deep += "</w:p>";
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> cases = {
      {"not a zip", bytes("plain text")},
      {"no document part", zip_of({{"word/other.xml", document("")}})},
      {"doctype", zip_of({{"word/document.xml", "<!DOCTYPE d [<!ENTITY e \"x\">]>" + document(para("&e;"))}})},
      {"not well-formed", zip_of({{"word/document.xml", document("<w:p>")}})},
      {"not UTF-8", zip_of({{"word/document.xml", document(para("caf\xE9"))}})},
      {"strict namespace",
       zip_of({{"word/document.xml",
                "<w:document xmlns:w=\"http://purl.oclc.org/ooxml/wordprocessingml/main\"><w:body/></w:document>"}})},
      {"nested a million deep", zip_of({{"word/document.xml", document(deep)}})},
      {"bad styles", zip_of({{"word/document.xml", document("")}, {"word/styles.xml", "<w:styles"}})},
  };
  // All cases share one message, so the caller cannot tell them apart; the case name in the output
  // shows which one failed.
  for (const auto& [name, file] : cases) EXPECT_EQ(docx_error(file), "invalid input: not a Word document") << name;
}

TEST(PreviewDocx, APartOfMoreThan64MiBIsTooLargeAndOneOfExactly64MiBIsRead) {
  std::string part = document(para("fits"));
  // Pads the part to exactly 67,108,864 bytes without changing what it shows. One more space then
  // takes it over the limit.
  part.resize(kDocxMaxPartBytes, ' ');  // white space after the root element is well-formed
  EXPECT_EQ(render_docx_preview(zip_of({{"word/document.xml", part}})).blocks.size(), 1u);
  part.push_back(' ');
  EXPECT_EQ(docx_error(zip_of({{"word/document.xml", part}})), "invalid input: document too large to preview");
}

TEST(PreviewDocx, LimitsHoldInsideCellsAndTruncatedMeansContentWasLeftOut) {
  // One cell with 3 MB of text in 3000 paragraphs.
  std::string cell;
  const std::string words(1000, 'w');
  for (int i = 0; i < 3000; ++i) cell += para(words);
  DocxPreview big = render_docx_preview(zip_of({{"word/document.xml", document("<w:tbl><w:tr><w:tc>" + cell +
                                                                              "</w:tc></w:tr></w:tbl>")}}));
  ASSERT_EQ(big.blocks.size(), 1u);
  const auto& paragraphs = big.blocks[0].table.rows[0][0];
  // 2000 paragraphs of 1000 characters make exactly 2,000,000. No paragraph is cut, yet 1000
  // remain, and these set the flag.
  EXPECT_EQ(paragraphs.size(), 2000u) << "the limit is reached exactly at the end of a paragraph";
  EXPECT_TRUE(big.truncated);

  // 3 MB in the cell's one paragraph, or in a paragraph of the body: the paragraph is cut at
  // the limit, on a character boundary, and the preview says so.
  DocxPreview one = render_docx_preview(zip_of({{"word/document.xml",
                                                 document("<w:tbl><w:tr><w:tc>" + para(std::string(3'000'000, 'z')) +
                                                          "</w:tc></w:tr></w:tbl>")}}));
  EXPECT_EQ(one.blocks[0].table.rows[0][0][0].runs[0].text.size(), 2'000'000u);
  EXPECT_TRUE(one.truncated);
  std::string wide;
  for (int i = 0; i < 2'500'000; ++i) wide += "\xC3\xA9";  // two bytes each
  // "x" and the line break take 2 characters, which leaves room for 1,999,998 of the two-byte
  // ones. The run "y" and the paragraph "next" come after the cut and must not appear.
  DocxPreview body_one = render_docx_preview(zip_of({{"word/document.xml", document("<w:p><w:r><w:t>x</w:t><w:br/><w:t>" + wide + "</w:t></w:r><w:r><w:t>y</w:t></w:r></w:p>" + para("next"))}}));
  ASSERT_EQ(body_one.blocks.size(), 1u);
  ASSERT_EQ(body_one.blocks[0].paragraph.runs.size(), 1u);
  // In numbers, 2 + 2 * 1,999,998 = 3,999,998 bytes; an odd size would mean that a character was
  // split.
  EXPECT_EQ(body_one.blocks[0].paragraph.runs[0].text.size(), 2 + 2 * (2'000'000u - 2));
  EXPECT_TRUE(body_one.truncated);

  // The last paragraph reaches the limit and only section properties follow: nothing is lost.
  const std::string body = para(std::string(1'000'000, 'a')) + para(std::string(1'000'000, 'b'));
  // The limit is reached but only `sectPr` remains, which the walk would not show.
  EXPECT_FALSE(render_docx_preview(zip_of({{"word/document.xml", document(body + "<w:sectPr/>")}})).truncated);
  DocxPreview more = render_docx_preview(zip_of({{"word/document.xml", document(body + para("c"))}}));
  EXPECT_TRUE(more.truncated);
  EXPECT_EQ(more.blocks.size(), 2u);

  std::string many;
  for (int i = 0; i < 30000; ++i) many += "<w:p/>";
  DocxPreview blocks = render_docx_preview(zip_of({{"word/document.xml", document(many)}}));
  // One more than the limit of 20,000, because the walk stops only once the count has passed it.
  EXPECT_EQ(blocks.blocks.size(), 20001u);
  EXPECT_TRUE(blocks.truncated);
}

TEST(PreviewJob, RefusesLargeFilesUnopenedAndContentThatDoesNotMatchItsDigest) {
  pendrel::testing::TempDir dir;
  const std::string content = "a,b\n1,2\n";
  util::SecretBytes key = vault::new_file_key();
  const std::vector<std::uint8_t> plain = bytes(content);
  vault::MemorySource source(plain);
  // The digest comes from the sealing itself, so the first calls check that preview_job computes
  // the same one.
  const std::string digest = vault::seal_stream(
      source, content.size(), std::span<const std::uint8_t, vault::kFileKeySize>(key.data(), vault::kFileKeySize),
      dir / "sealed");
  // Builds a fresh reference for each call, with its own copy of the key, because preview_job
  // takes the reference over. The size is a parameter so that it can differ from that of the real
  // file.
  auto ref = [&](std::string blake3, std::int64_t size) {
    vault::AttachmentBlobRef blob;
    blob.path = dir / "sealed";
    blob.key = key.clone();
    blob.blake3 = std::move(blake3);
    blob.size = size;
    return blob;
  };
  EXPECT_EQ(preview_to_json(preview_job(ref(digest, content.size()), attachments::PreviewKind::Csv))["rows"],
            json::parse(R"([["a","b"],["1","2"]])"));
  // The recorded size may equal the limit, and it need not match the file, which holds only 8
  // bytes.
  EXPECT_EQ(preview_to_json(preview_job(ref(digest, kPreviewMaxFileBytes), attachments::PreviewKind::Text))["type"],
            "text");
  try {
    // One byte over the limit is refused by the recorded size alone; the sealed file itself is
    // small and would have opened.
    preview_job(ref(digest, kPreviewMaxFileBytes + 1), attachments::PreviewKind::Text);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_STREQ(e.what(), "invalid input: file too large to preview");
  }
  std::string wrong = digest;
  // Swaps the first digit for a different one, so the digest keeps its form and length but no
  // longer matches.
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  // The content is not a Word file, yet the Docx case must also end in a crypto error: this shows
  // that the digest is checked before anything is rendered.
  for (auto kind : {attachments::PreviewKind::Text, attachments::PreviewKind::Csv, attachments::PreviewKind::Docx}) {
    try {
      preview_job(ref(wrong, content.size()), kind);
      ADD_FAILURE();
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Crypto);
    }
  }
}

}  // namespace
}  // namespace pendrel::preview
