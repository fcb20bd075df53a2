/*
 * Turns a tree of blocks into WordprocessingML text and packs it with its supporting parts into a
 * ZIP archive held in memory. write_docx drives the work: append_docx_blocks walks the tree, fills
 * a Para for each paragraph it emits, and collects the XML in one string, with document text
 * escaped on its way into a run. An optional header or footer must be declared in several parts
 * under the same id and file name, so those places change together. ZipWriter takes the finished
 * parts and yields the package bytes once, at the end.
 */
#include "core/export/docx.h"

#include <cstdint>
#include <optional>
#include <vector>

#include <zip.h>

#include "core/util/app_error.h"

namespace pendrel::exporting {
namespace {

// part() declares both namespaces on the root it writes; the header and footer references in the
// section properties need the second one for their r:id.
constexpr const char* kW = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
constexpr const char* kR = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

// Appends one character of text, XML-escaped; characters XML 1.0 forbids and bytes that are
// not UTF-8 are dropped.
void append_escaped(std::string& out, std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto c = static_cast<unsigned char>(text[i]);
    // The leading bits of the first byte give the sequence length: 0xC3 shifted right by 5 is 6,
    // so two bytes. A stray continuation byte or an impossible lead byte gives 0.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // A bad lead byte, or a sequence cut off by the end of the text, costs one byte only, and
    // reading resumes at the next one.
    if (len == 0 || i + len > text.size()) {
      ++i;
      continue;
    }
    // Keeps the payload bits of the first byte; the loop adds six bits for each further byte. For
    // C3 A9 that is 3, then 3 * 64 + 0x29 = 0xE9, the letter é.
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point that needs each length, indexed by length. A lower value is an
    // overlong form: C0 80 decodes to 0, which is below 0x80, and is dropped.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Only the first byte is skipped, because the next may begin a good character: in C3 41 the C3
    // is dropped and the "A" survives.
    if (!ok || cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      ++i;
      continue;
    }
    // A character that is well-formed UTF-8 but forbidden in XML, such as 0x01 or U+FFFE, is
    // passed over at its full length without output. One left in would make the part unreadable
    // for an XML parser.
    bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                   (cp >= 0xE000 && cp <= 0xFFFD) || cp >= 0x10000;
    if (allowed) {
      switch (cp) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out.append(text.substr(i, len));
      }
    }
    i += len;
  }
}

// The direct formatting of one run. Sizes are in half-points, and an unset size or color leaves
// the document default in force. The color is written into the attribute as it is, so it must be
// plain hex digits without a "#".
struct RunProps {
  bool bold = false, italic = false, underline = false, strike = false;
  std::optional<int> size;
  std::optional<std::string> color;
  bool highlight = false;
};

// The elements are appended in the order the WordprocessingML schema lays down for run properties,
// so a new one has to go in at its schema position. With nothing set the result is empty and no
// w:rPr is written.
std::string rpr(const RunProps& p) {
  std::string s;
  if (p.bold) s += "<w:b/><w:bCs/>";
  if (p.italic) s += "<w:i/><w:iCs/>";
  if (p.strike) s += "<w:strike/>";
  if (p.color) s += "<w:color w:val=\"" + *p.color + "\"/>";
  if (p.size) {
    std::string v = std::to_string(*p.size);
    s += "<w:sz w:val=\"" + v + "\"/><w:szCs w:val=\"" + v + "\"/>";
  }
  if (p.highlight) s += "<w:highlight w:val=\"yellow\"/>";
  if (p.underline) s += "<w:u w:val=\"single\"/>";
  return s.empty() ? s : "<w:rPr>" + s + "</w:rPr>";
}

// The content of a run: text, with a tab as w:tab and a line feed, carriage return or the pair
// as one w:br, so that words on both sides of a line end stay apart.
std::string run_content(std::string_view text) {
  std::string out;
  // Collects plain bytes up to the next tab or line end, so that append_escaped sees whole
  // characters. Escaping byte by byte would break multi-byte characters; tabs and line ends never
  // occur inside a UTF-8 sequence, so cutting there is harmless.
  std::string pending;
  auto flush = [&] {
    if (pending.empty()) return;
    // Without the preserve attribute, a space at the edge of a piece could be lost and the words
    // of neighbouring runs would join.
    out += "<w:t xml:space=\"preserve\">";
    append_escaped(out, pending);
    out += "</w:t>";
    pending.clear();
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\t') {
      flush();
      out += "<w:tab/>";
    } else if (c == '\n' || c == '\r') {
      flush();
      out += "<w:br/>";
      // Steps over the line feed of a pair, so "a\r\nb" gives one break and not two.
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else {
      pending.push_back(c);
    }
  }
  flush();
  return out;
}

// Empty text still gives a run, with its properties and no content.
std::string run(std::string_view text, const RunProps& p) {
  return "<w:r>" + rpr(p) + run_content(text) + "</w:r>";
}

// WordprocessingML calls justified text "both". It is returned after the switch, so a value
// outside the enum gets it too.
std::string jc_of(model::TextAlign a) {
  switch (a) {
    case model::TextAlign::Left: return "left";
    case model::TextAlign::Center: return "center";
    case model::TextAlign::Right: return "right";
    case model::TextAlign::Justify: break;
  }
  return "both";
}

// Collects the settings of one paragraph. Measures are in twentieths of a point, and an unset one
// is left out of the XML. runs is inserted unchanged, so it must already be escaped markup.
// hanging and ind_right_zero have an effect only when ind_left is set.
struct Para {
  std::optional<int> before, after;
  std::optional<int> ind_left, hanging;
  bool ind_right_zero = false;
  std::optional<std::string> jc;
  std::string runs;

  // Spacing, indent and alignment are written in the order the schema requires, whatever order the
  // fields were filled in.
  std::string xml() const {
    std::string ppr;
    if (before || after) {
      ppr += "<w:spacing";
      if (before) ppr += " w:before=\"" + std::to_string(*before) + "\"";
      if (after) ppr += " w:after=\"" + std::to_string(*after) + "\"";
      ppr += "/>";
    }
    if (ind_left) {
      ppr += "<w:ind w:left=\"" + std::to_string(*ind_left) + "\"";
      if (ind_right_zero) ppr += " w:right=\"0\"";
      if (hanging) ppr += " w:hanging=\"" + std::to_string(*hanging) + "\"";
      ppr += "/>";
    }
    if (jc) ppr += "<w:jc w:val=\"" + *jc + "\"/>";
    return "<w:p>" + (ppr.empty() ? "" : "<w:pPr>" + ppr + "</w:pPr>") + runs + "</w:p>";
  }
};

// Adds runs for the inlines to those already in the paragraph, which lets a list item put its
// label first. force_bold makes a heading bold throughout without losing the other marks of its
// text.
void append_inline_runs(Para& p, const model::Inlines& inl, std::optional<int> size, bool force_bold) {
  for (const model::Inline& i : inl) {
    RunProps props;
    props.size = size;
    if (const auto* t = std::get_if<model::Text>(&i)) {
      props.bold = t->bold || force_bold;
      props.italic = t->italic;
      props.underline = t->underline;
      props.strike = t->strike;
      p.runs += run(t->text, props);
    } else if (std::holds_alternative<model::Break>(i)) {
      // The break gets a run of its own with the surrounding size and boldness, so that its line
      // matches a heading's larger text.
      props.bold = force_bold;
      p.runs += "<w:r>" + rpr(props) + "<w:br w:type=\"textWrapping\"/></w:r>";
    } else if (const auto* f = std::get_if<model::Field>(&i)) {
      props.bold = f->bold || force_bold;
      props.italic = f->italic;
      props.underline = f->underline;
      // The test is for presence, not content: a field filled with an empty string prints nothing.
      // Only a field without a value shows its label in brackets, highlighted in yellow.
      if (f->value) {
        p.runs += run(*f->value, props);
      } else {
        props.highlight = true;
        p.runs += run("[" + f->label + "]", props);
      }
    }
  }
}

// Appends the blocks in document order and calls itself for list items and quotes. depth counts
// the lists and quotes around a block and turns into a left indent of 540, or 27 points, for each
// level.
void append_docx_blocks(std::string& body, const model::Blocks& blocks, int depth) {
  for (const model::Block& b : blocks) {
    if (const auto* para = std::get_if<model::Paragraph>(&b.kind)) {
      Para p;
      p.jc = jc_of(para->align);
      if (depth > 0) {
        p.ind_left = depth * 540;
        p.ind_right_zero = true;
      }
      append_inline_runs(p, para->inl, std::nullopt, false);
      p.after = 200;
      body += p.xml();
    } else if (const auto* h = std::get_if<model::Heading>(&b.kind)) {
      // Half-points again: 15 points for level 1, 13 for level 2 and 12 for the rest. 12 is also
      // the body size, so the lower levels stand out by bold type and spacing.
      int size = h->level == 1 ? 30 : h->level == 2 ? 26 : 24;
      Para p;
      p.jc = jc_of(h->align);
      append_inline_runs(p, h->inl, size, true);
      p.before = 240;
      p.after = 180;
      body += p.xml();
    } else if (std::holds_alternative<model::BulletList>(b.kind) ||
               std::holds_alternative<model::OrderedList>(b.kind)) {
      // Bullet and numbered lists share this branch and differ only in the label. Exactly one of
      // the two pointers is set, which is what the choice of items depends on.
      const auto* bl = std::get_if<model::BulletList>(&b.kind);
      const auto* ol = std::get_if<model::OrderedList>(&b.kind);
      const auto& items = bl ? bl->items : ol->items;
      for (std::size_t i = 0; i < items.size(); ++i) {
        const model::ListItem& item = items[i];
        // The label is ordinary text followed by a tab, so no numbering definition is needed. The
        // cast keeps the sum signed: a list starting at -2 counts -2, -1, 0.
        std::string label = bl ? std::string("\u2022\t")
                               : std::to_string(ol->start + static_cast<std::int64_t>(i)) + ".\t";
        const model::Paragraph* content = nullptr;
        std::size_t rest = 0;
        // If the item opens with a paragraph, that paragraph shares the line with the label and is
        // left out of the rest. If it opens with another kind of block, the label stands alone and
        // all its blocks follow. An empty item gives just the label.
        if (!item.empty()) {
          content = std::get_if<model::Paragraph>(&item.front().kind);
          if (content) rest = 1;
        }
        Para p;
        // The hanging indent pulls the first line back by one level. At depth 0 the label begins
        // at 0 and the text at 540; at depth 1 they begin at 540 and 1080.
        p.ind_left = (depth + 1) * 540;
        p.hanging = 540;
        p.runs += run(label, RunProps{});
        if (content) {
          p.jc = jc_of(content->align);
          append_inline_runs(p, content->inl, std::nullopt, false);
        }
        p.after = 120;
        body += p.xml();
        // The item's remaining blocks go one level deeper, so a further paragraph has the same
        // left indent as the item's text. A nested list puts its labels at that position and its
        // text one level further in.
        model::Blocks further(item.begin() + static_cast<std::ptrdiff_t>(rest), item.end());
        append_docx_blocks(body, further, depth + 1);
      }
    } else if (const auto* q = std::get_if<model::Quote>(&b.kind)) {
      // A quote has no paragraph or mark of its own; it shows only through the deeper indent of
      // what it holds.
      append_docx_blocks(body, q->blocks, depth + 1);
    } else {
      // The remaining kind, the rule, is drawn as a centred line of sixty underscores.
      Para p;
      p.jc = "center";
      p.runs += run(std::string(60, '_'), RunProps{});
      body += p.xml();
    }
  }
}

// Small grey text, 18 half-points or 9 points. It goes through run(), so the caller's text is
// escaped here and must be passed in plain.
std::string header_footer_paragraph(const std::string& text, const char* jc) {
  RunProps props;
  props.size = 18;
  props.color = "5a5a5a";
  Para p;
  p.jc = jc;
  p.runs = run(text, props);
  return p.xml();
}

// Wraps finished XML in a root element; inner is not escaped again.
std::string part(const char* root, const std::string& inner) {
  return std::string(kXmlHead) + "<w:" + root + " xmlns:w=\"" + kW + "\" xmlns:r=\"" + kR + "\">" +
         inner + "</w:" + root + ">";
}

// Builds a ZIP archive in memory with libzip and releases its handles on every path. Parts are
// added first and finish() is called once, last: it closes the archive, so nothing can be added
// afterwards.
class ZipWriter {
 public:
  ZipWriter() {
    zip_error_init(&error_);
    src_ = zip_source_buffer_create(nullptr, 0, 0, &error_);
    if (!src_) fail();
    zip_ = zip_open_from_source(src_, ZIP_TRUNCATE, &error_);
    if (!zip_) {
      // When opening fails, the source still belongs to the caller, and the destructor does not
      // run for an object whose constructor throws. It is therefore freed here.
      zip_source_free(src_);
      fail();
    }
    // The opened archive has taken over the first reference to the source and drops it on closing.
    // This second one keeps the buffer alive, so that finish() can read the result.
    zip_source_keep(src_);
  }
  ~ZipWriter() {
    // zip_ is still set only if finish() was not reached or closing failed. Discarding frees the
    // archive without writing it.
    if (zip_) zip_discard(zip_);
    if (src_) zip_source_free(src_);
    zip_error_fini(&error_);
  }

  void add(const std::string& name, std::string content) {
    parts_.push_back(std::move(content));
    const std::string& bytes = parts_.back();
    // The final 0 tells libzip not to free the bytes. It reads them when the archive is closed, so
    // the pointer has to lead into parts_ and not into a local string.
    zip_source_t* s = zip_source_buffer(zip_, bytes.data(), bytes.size(), 0);
    if (!s) fail_archive();
    zip_int64_t idx = zip_file_add(zip_, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (idx < 0) {
      // The archive takes over the source only when adding succeeds, so after a failure it has to
      // be released here.
      zip_source_free(s);
      fail_archive();
    }
    // A fixed time makes two exports of one document the same bytes.
    zip_file_set_dostime(zip_, static_cast<zip_uint64_t>(idx), 0, (0 << 9) | (1 << 5) | 1, 0);
  }

  std::string finish() {
    // The parts are read and compressed at this point, so packing errors show up here. A
    // successful close frees the archive, and clearing the pointer keeps the destructor from
    // discarding it again.
    if (zip_close(zip_) != 0) fail_archive();
    zip_ = nullptr;
    std::string out;
    if (zip_source_open(src_) != 0) fail_source();
    // The size is found by seeking to the end and asking for the position; the second seek goes
    // back so that the read starts at the first byte.
    zip_source_seek(src_, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(src_);
    zip_source_seek(src_, 0, SEEK_SET);
    if (size < 0) fail_source();
    out.resize(static_cast<std::size_t>(size));
    zip_int64_t got = zip_source_read(src_, out.data(), out.size());
    zip_source_close(src_);
    // A short read is an error too; otherwise a truncated package would be returned as if it were
    // complete.
    if (got != size) fail_source();
    return out;
  }

 private:
  // libzip keeps an error with the object it concerns: error_ for the constructor, the archive for
  // adding and closing, the source for reading back. Each helper must be used while its object
  // still exists.
  [[noreturn]] void fail() { throw AppError::export_failed(zip_error_strerror(&error_)); }
  [[noreturn]] void fail_archive() { throw AppError::export_failed(zip_strerror(zip_)); }
  [[noreturn]] void fail_source() {
    throw AppError::export_failed(zip_error_strerror(zip_source_error(src_)));
  }

  zip_error_t error_;
  zip_source_t* src_ = nullptr;
  zip_t* zip_ = nullptr;
  std::vector<std::string> parts_;  // the bytes must live until the archive is closed
};

}  // namespace

// Builds the body first, then the lists that tie the parts together, then packs. A header or
// footer that is present but empty still gets its part; only an absent one is left out.
std::string write_docx(const model::Blocks& blocks, const ExportPageMeta& meta) {
  std::string body;
  append_docx_blocks(body, blocks, 0);
  std::string sect;
  // The id must be the one given in doc_rels below, since the reader finds the header file through
  // it.
  if (meta.header) sect += "<w:headerReference w:type=\"default\" r:id=\"rIdHeader\"/>";
  if (meta.footer) sect += "<w:footerReference w:type=\"default\" r:id=\"rIdFooter\"/>";
  // US Letter in twentieths of a point, 8.5 by 11 inches. The side margins of 1701 are about 3 cm
  // each and leave a text width of 12240 - 3402 = 8838.
  sect += "<w:pgSz w:w=\"12240\" w:h=\"15840\"/>"
          "<w:pgMar w:top=\"1985\" w:right=\"1701\" w:bottom=\"1701\" w:left=\"1701\" "
          "w:header=\"851\" w:footer=\"992\" w:gutter=\"0\"/>"
          "<w:cols w:num=\"1\" w:space=\"425\"/>";
  // The section properties have to be the last child of the body, so they follow all the
  // paragraphs.
  std::string document = part("document", "<w:body>" + body + "<w:sectPr>" + sect + "</w:sectPr></w:body>");

  // The default for the xml extension says only that a part is XML. Each part listed here needs
  // its own entry to be recognized for what it is, so a new part needs one too.
  std::string overrides =
      "<Override PartName=\"/word/document.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
      "<Override PartName=\"/word/styles.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.styles+xml\"/>"
      "<Override PartName=\"/word/settings.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.settings+xml\"/>"
      "<Override PartName=\"/word/fontTable.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.fontTable+xml\"/>"
      "<Override PartName=\"/word/numbering.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml\"/>"
      "<Override PartName=\"/docProps/core.xml\" ContentType=\"application/"
      "vnd.openxmlformats-package.core-properties+xml\"/>"
      "<Override PartName=\"/docProps/app.xml\" ContentType=\"application/"
      "vnd.openxmlformats-officedocument.extended-properties+xml\"/>";
  // These targets are relative to the word folder, where document.xml lies.
  std::string doc_rels =
      "<Relationship Id=\"rIdStyles\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rIdSettings\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/settings\" Target=\"settings.xml\"/>"
      "<Relationship Id=\"rIdFonts\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/fontTable\" Target=\"fontTable.xml\"/>"
      "<Relationship Id=\"rIdNumbering\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
      "relationships/numbering\" Target=\"numbering.xml\"/>";
  // The condition is the same as for the section reference above and the part added below. If they
  // differed, the document would point to a file that isn't in the package, or hold one that
  // nothing refers to.
  if (meta.header) {
    overrides += "<Override PartName=\"/word/header1.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.wordprocessingml.header+xml\"/>";
    doc_rels += "<Relationship Id=\"rIdHeader\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                "2006/relationships/header\" Target=\"header1.xml\"/>";
  }
  if (meta.footer) {
    overrides += "<Override PartName=\"/word/footer1.xml\" ContentType=\"application/"
                 "vnd.openxmlformats-officedocument.wordprocessingml.footer+xml\"/>";
    doc_rels += "<Relationship Id=\"rIdFooter\" Type=\"http://schemas.openxmlformats.org/officeDocument/"
                "2006/relationships/footer\" Target=\"footer1.xml\"/>";
  }

  ZipWriter zip;
  zip.add("[Content_Types].xml",
          std::string(kXmlHead) +
              "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
              "<Default Extension=\"rels\" ContentType=\"application/"
              "vnd.openxmlformats-package.relationships+xml\"/>"
              "<Default Extension=\"xml\" ContentType=\"application/xml\"/>" +
              overrides + "</Types>");
  // The entry point: a reader finds the main document through this file, and the targets here are
  // relative to the package root.
  zip.add("_rels/.rels",
          std::string(kXmlHead) +
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
              "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships/officeDocument\" Target=\"word/document.xml\"/>"
              "<Relationship Id=\"rId2\" Type=\"http://schemas.openxmlformats.org/package/2006/"
              "relationships/metadata/core-properties\" Target=\"docProps/core.xml\"/>"
              "<Relationship Id=\"rId3\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "relationships/extended-properties\" Target=\"docProps/app.xml\"/>"
              "</Relationships>");
  zip.add("docProps/app.xml",
          std::string(kXmlHead) +
              "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/"
              "extended-properties\"><Application>Pendrel</Application></Properties>");
  // Author and dates are constants, so, like the fixed ZIP times, they don't make two exports of
  // the same content differ.
  zip.add("docProps/core.xml",
          std::string(kXmlHead) +
              "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/"
              "core-properties\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
              "xmlns:dcterms=\"http://purl.org/dc/terms/\" "
              "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
              "<dc:creator>unknown</dc:creator><cp:lastModifiedBy>unknown</cp:lastModifiedBy>"
              "<dcterms:created xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:created>"
              "<dcterms:modified xsi:type=\"dcterms:W3CDTF\">1970-01-01T00:00:00Z</dcterms:modified>"
              "</cp:coreProperties>");
  // The path is set by the packaging rules: the relationships of word/document.xml are looked for
  // in a _rels folder beside it, under its name plus ".rels".
  zip.add("word/_rels/document.xml.rels",
          std::string(kXmlHead) +
              "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
              doc_rels + "</Relationships>");
  zip.add("word/document.xml", document);
  // The default size of 24 half-points is what runs without a size of their own get, which covers
  // body text and list labels.
  zip.add("word/styles.xml",
          part("styles",
               "<w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii=\"Times New Roman\" "
               "w:hAnsi=\"Times New Roman\" w:eastAsia=\"Times New Roman\" w:cs=\"Times New Roman\"/>"
               "<w:sz w:val=\"24\"/><w:szCs w:val=\"24\"/></w:rPr></w:rPrDefault></w:docDefaults>"
               "<w:style w:type=\"paragraph\" w:default=\"1\" w:styleId=\"Normal\">"
               "<w:name w:val=\"Normal\"/></w:style>"));
  zip.add("word/settings.xml",
          part("settings", "<w:zoom w:percent=\"100\"/><w:defaultTabStop w:val=\"840\"/>"));
  zip.add("word/fontTable.xml", part("fonts", "<w:font w:name=\"Times New Roman\"/>"));
  // Empty because list labels are written as text; the part is still there since the content types
  // and relationships name it.
  zip.add("word/numbering.xml", part("numbering", ""));
  // The file names have to match the targets and overrides built above. The header is aligned
  // right and the footer left.
  if (meta.header) zip.add("word/header1.xml", part("hdr", header_footer_paragraph(*meta.header, "right")));
  if (meta.footer) zip.add("word/footer1.xml", part("ftr", header_footer_paragraph(*meta.footer, "left")));
  return zip.finish();
}

}  // namespace pendrel::exporting
