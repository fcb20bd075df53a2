// The DOCX package: its parts, read back with libzip, and the WordprocessingML of each block
// kind, compared as XML text.
#include "core/export/docx.h"

#include <cstdio>
#include <map>
#include <regex>

#include <gtest/gtest.h>
#include <zip.h>

#include "core/util/app_error.h"
#include "core/export/test_blocks.h"
#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::exporting {
namespace {

using namespace model;

// Reads each entry of a zip held in memory into a map from entry name to uncompressed content.
// libzip works on the bytes in place (the 0 asks it not to free them), so `bytes` must outlive the
// open archive; a temporary argument does, lasting to the end of the calling expression.
std::map<std::string, std::string> unzip(const std::string& bytes) {
  std::map<std::string, std::string> out;
  zip_error_t err;
  zip_error_init(&err);
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
  zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
  // A gtest ASSERT needs a void function, so the failure is recorded with EXPECT and the next line
  // returns the empty map before the loop can touch a null archive.
  EXPECT_NE(z, nullptr);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.size, '\0');
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    zip_fread(f, data.data(), st.size);
    zip_fclose(f);
    out[st.name] = data;
  }
  zip_close(z);
  return out;
}

// The body of word/document.xml without the section properties.
std::string body_of(const std::string& bytes) {
  std::string doc = unzip(bytes)["word/document.xml"];
  // The 8 is the length of the opening w:body tag, so the slice starts right after it and runs up
  // to the section properties. Both tags must be present.
  auto a = doc.find("<w:body>") + 8;
  auto b = doc.find("<w:sectPr>");
  return doc.substr(a, b - a);
}

// Page data with neither header nor footer, as the two empty optionals say; the package test fills
// them in later to see both parts appear.
ExportPageMeta no_meta() { return ExportPageMeta{"T", "es", std::nullopt, std::nullopt, "Página"}; }

using test_blocks::blk;
using test_blocks::para;

// The opening of a run without properties, up to its text. A run with marks has a w:rPr before
// w:t, so those cases spell it out in full.
const std::string kPlain = "<w:r><w:t xml:space=\"preserve\">";

// Each case is compared as one exact string, so the order of elements and attributes counts as
// well as their values. Heading sizes are in half-points: level 1 carries w:sz 30 and level 3
// carries 24, which makes 15 and 12 points.
TEST(Docx, BlocksBecomeDirectlyFormattedParagraphs) {
  struct Case {
    const char* name;
    Blocks blocks;
    std::string want;  // the body XML
  };
  Text bold{"B", true};
  // Indents grow by 540 twentieths of a point per level: a quote in a quote gives 1080, and a list
  // item gives 540 with a hanging 540 for its label. The list from -2 labels its items -2., -1.
  // and 0., the empty one included, while the list nested in the third starts at its own 0 with
  // left 1080. Headings and rules take no indent. In the last case \r\n is one break, and \x01,
  // \x0b and U+FFFE vanish, since XML 1.0 does not allow them.
  const std::vector<Case> cases = {
      {"empty document", {}, ""},
      {"justified paragraph", {blk(para({Text{"a"}}))},
       "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:jc w:val=\"both\"/></w:pPr>" + kPlain + "a</w:t></w:r></w:p>"},
      {"marks", {blk(para({Text{"x", true, true, true, true}}, TextAlign::Right))},
       "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:jc w:val=\"right\"/></w:pPr><w:r><w:rPr><w:b/><w:bCs/><w:i/>"
       "<w:iCs/><w:strike/><w:u w:val=\"single\"/></w:rPr><w:t xml:space=\"preserve\">x</w:t></w:r></w:p>"},
      {"level 3 heading with a break, inside a quote: not indented",
       {blk(Quote{{blk(Heading{3, TextAlign::Center, {Text{"H"}, Break{}}})}})},
       "<w:p><w:pPr><w:spacing w:before=\"240\" w:after=\"180\"/><w:jc w:val=\"center\"/></w:pPr>"
       "<w:r><w:rPr><w:b/><w:bCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:t xml:space=\"preserve\">H</w:t></w:r>"
       "<w:r><w:rPr><w:b/><w:bCs/><w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr><w:br w:type=\"textWrapping\"/></w:r></w:p>"},
      {"paragraph in a quote in a quote", {blk(Quote{{blk(Quote{{blk(para({Text{"q"}}, TextAlign::Left))}})}})},
       "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:ind w:left=\"1080\" w:right=\"0\"/><w:jc w:val=\"left\"/></w:pPr>" +
           kPlain + "q</w:t></w:r></w:p>"},
      {"ordered from -2, an empty item, a nested list and a second paragraph",
       {blk(OrderedList{-2,
                        {{blk(para({Text{"a"}})), blk(para({Text{"more"}}))},
                         {},
                         {blk(para({Text{"c"}})), blk(OrderedList{0, {{blk(para({Text{"in"}}))}}})}}})},
       "<w:p><w:pPr><w:spacing w:after=\"120\"/><w:ind w:left=\"540\" w:hanging=\"540\"/><w:jc w:val=\"both\"/></w:pPr>" +
           kPlain + "-2.</w:t><w:tab/></w:r>" + kPlain + "a</w:t></w:r></w:p>" +
           "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:ind w:left=\"540\" w:right=\"0\"/><w:jc w:val=\"both\"/></w:pPr>" +
           kPlain + "more</w:t></w:r></w:p>" +
           "<w:p><w:pPr><w:spacing w:after=\"120\"/><w:ind w:left=\"540\" w:hanging=\"540\"/></w:pPr>" + kPlain +
           "-1.</w:t><w:tab/></w:r></w:p>" +
           "<w:p><w:pPr><w:spacing w:after=\"120\"/><w:ind w:left=\"540\" w:hanging=\"540\"/><w:jc w:val=\"both\"/></w:pPr>" +
           kPlain + "0.</w:t><w:tab/></w:r>" + kPlain + "c</w:t></w:r></w:p>" +
           "<w:p><w:pPr><w:spacing w:after=\"120\"/><w:ind w:left=\"1080\" w:hanging=\"540\"/><w:jc w:val=\"both\"/></w:pPr>" +
           kPlain + "0.</w:t><w:tab/></w:r>" + kPlain + "in</w:t></w:r></w:p>"},
      {"bullet item opening with a heading: label alone, heading unindented",
       {blk(BulletList{{{blk(Heading{1, TextAlign::Justify, {Text{"T"}}})}}})},
       "<w:p><w:pPr><w:spacing w:after=\"120\"/><w:ind w:left=\"540\" w:hanging=\"540\"/></w:pPr>" + kPlain +
           "\u2022</w:t><w:tab/></w:r></w:p>"
           "<w:p><w:pPr><w:spacing w:before=\"240\" w:after=\"180\"/><w:jc w:val=\"both\"/></w:pPr>"
           "<w:r><w:rPr><w:b/><w:bCs/><w:sz w:val=\"30\"/><w:szCs w:val=\"30\"/></w:rPr><w:t xml:space=\"preserve\">T</w:t></w:r></w:p>"},
      {"fields: unfilled highlighted in brackets, filled plain, bold kept",
       {blk(para({Field{"k", "Name", std::nullopt, true}, Field{"k", "Name", "Ana", true}}))},
       "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:jc w:val=\"both\"/></w:pPr>"
       "<w:r><w:rPr><w:b/><w:bCs/><w:highlight w:val=\"yellow\"/></w:rPr><w:t xml:space=\"preserve\">[Name]</w:t></w:r>"
       "<w:r><w:rPr><w:b/><w:bCs/></w:rPr><w:t xml:space=\"preserve\">Ana</w:t></w:r></w:p>"},
      {"rule at any depth", {blk(Quote{{blk(Rule{})}})},
       "<w:p><w:pPr><w:jc w:val=\"center\"/></w:pPr>" + kPlain + std::string(60, '_') + "</w:t></w:r></w:p>"},
      {"line breaks in text stay breaks; forbidden characters go; markup is escaped",
       {blk(para({Text{"one\ntwo\r\nthree\rfour\x01\x0b<&>\"\xef\xbf\xbe"}}))},
       "<w:p><w:pPr><w:spacing w:after=\"200\"/><w:jc w:val=\"both\"/></w:pPr>" + kPlain +
           "one</w:t><w:br/><w:t xml:space=\"preserve\">two</w:t><w:br/><w:t xml:space=\"preserve\">three</w:t>"
           "<w:br/><w:t xml:space=\"preserve\">four&lt;&amp;&gt;&quot;</w:t></w:r></w:p>"},
  };
  // EXPECT lets the loop go on after a mismatch, and the trace names the case in the failure
  // message, so one run shows all the cases that differ.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(body_of(write_docx(c.blocks, no_meta())), c.want);
  }
}

TEST(Docx, PackageHasItsPartsPageSetUpAndOptionalHeaderFooter) {
  ExportPageMeta meta = no_meta();
  auto parts = unzip(write_docx({}, meta));
  for (const char* name : {"[Content_Types].xml", "_rels/.rels", "docProps/app.xml", "docProps/core.xml",
                           "word/_rels/document.xml.rels", "word/document.xml", "word/styles.xml",
                           "word/settings.xml", "word/fontTable.xml", "word/numbering.xml"})
    EXPECT_TRUE(parts.count(name)) << name;
  EXPECT_FALSE(parts.count("word/header1.xml"));
  EXPECT_FALSE(parts.count("word/footer1.xml"));
  // This reference points into `parts` and dies when the map is assigned anew further down, so the
  // later checks look the document up again.
  const std::string& doc = parts["word/document.xml"];
  EXPECT_EQ(doc.find("headerReference"), std::string::npos);
  // Page measures are in twentieths of a point: 12240 by 15840 is 8.5 by 11 inches, the 1701
  // margins are about 30 mm and the 1985 top margin about 35 mm.
  EXPECT_NE(doc.find("<w:pgSz w:w=\"12240\" w:h=\"15840\"/><w:pgMar w:top=\"1985\" w:right=\"1701\" "
                     "w:bottom=\"1701\" w:left=\"1701\" w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/>"
                     "<w:cols w:num=\"1\" w:space=\"425\"/>"),
            std::string::npos);
  EXPECT_NE(parts["word/styles.xml"].find("w:ascii=\"Times New Roman\""), std::string::npos);
  EXPECT_NE(parts["word/settings.xml"].find("<w:defaultTabStop w:val=\"840\"/>"), std::string::npos);
  EXPECT_EQ(doc.find("w:numPr"), std::string::npos);

  meta.header = "Bufete & Co";
  meta.footer = "Ana \u00b7 Colegiado n\u00fam. 1 \u00b7 a@b.c";
  parts = unzip(write_docx({}, meta));
  EXPECT_NE(parts["word/header1.xml"].find("<w:jc w:val=\"right\"/></w:pPr><w:r><w:rPr><w:color w:val=\"5a5a5a\"/>"
                                            "<w:sz w:val=\"18\"/><w:szCs w:val=\"18\"/></w:rPr>"
                                            "<w:t xml:space=\"preserve\">Bufete &amp; Co</w:t>"),
            std::string::npos);
  EXPECT_NE(parts["word/footer1.xml"].find("<w:jc w:val=\"left\"/>"), std::string::npos);
  EXPECT_NE(parts["word/document.xml"].find("<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>"
                                            "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>"),
            std::string::npos);
  // The same input must give the same bytes, so nothing that varies between two calls, such as a
  // random id, may enter the package.
  EXPECT_EQ(write_docx({}, meta), write_docx({}, meta));
}

// python-docx (Debian's python3-docx) opens the package and reads the same text back.
TEST(Docx, OpensInAWordProcessingLibrary) {
  // The import is tried first, so a machine without the library skips the test and does not fail
  // it.
  if (std::system("/usr/bin/python3 -c 'import docx' 2>/dev/null") != 0) GTEST_SKIP() << "python3-docx missing";
  testing::TempDir dir;
  ExportPageMeta meta = no_meta();
  meta.header = "Firm";
  Blocks blocks = {blk(Heading{1, TextAlign::Left, {Text{"Title"}}}),
                   blk(para({Text{"line one\nline two"}, Field{"k", "Client", std::nullopt}})),
                   blk(BulletList{{{blk(para({Text{"item"}}))}}})};
  testing::write_file(dir / "a.docx", write_docx(blocks, meta));
  // The shell gets the script in double quotes, so its Python strings use single ones, and the
  // file's path arrives as sys.argv[1]. The first print joins the paragraphs with a bar, the
  // second adds the header's first paragraph.
  std::string cmd = "/usr/bin/python3 -c \"import docx,sys; d=docx.Document(sys.argv[1]); "
                    "print('|'.join(p.text for p in d.paragraphs)); "
                    "print(d.sections[0].header.paragraphs[0].text)\" '" + (dir / "a.docx").string() + "'";
  int status = -1;
  const std::string out = pendrel::testing::command_output(cmd, &status);
  EXPECT_EQ(status, 0);
  // The w:br in the text reads back as a newline, the unfilled field as its label in brackets, and
  // the bullet and w:tab as ordinary text ahead of the item.
  EXPECT_EQ(out, "Title|line one\nline two[Client]|\u2022\titem\nFirm\n");
}

}  // namespace
}  // namespace pendrel::exporting
