// The preview of a Word document (DOCX): its body's paragraphs (heading level, alignment, list
// position, runs with bold, italic and underline) and tables (rows of cells, each a list of
// paragraphs; nested tables flattened into their cell). Everything else is left out. Read from
// the whole file in memory; nothing is written or kept.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/preview/xml_tree.h"

namespace pendrel::preview {

inline constexpr std::uint64_t kDocxMaxPartBytes = 67'108'864;
inline constexpr std::size_t kDocxMaxXmlNodes = 8'000'000;
inline constexpr std::uint64_t kDocxMaxTextChars = 2'000'000;
inline constexpr std::uint64_t kDocxMaxBlocks = 20'000;
// How deep elements may nest in a part; real documents stay far below.
inline constexpr std::size_t kDocxMaxXmlDepth = 10'000;

// The WordprocessingML main namespace (transitional).
inline constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

struct DocRun {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

struct DocList {
  std::uint8_t level = 0;  // 0 to 8
  bool ordered = false;
  std::uint32_t number = 1;  // from 1
};

struct DocParagraph {
  std::uint8_t heading = 0;  // 0 body text, 1 to 6 a heading level
  std::optional<DocList> list;
  std::string align = "left";  // left, center, right, justify
  std::vector<DocRun> runs;
};

struct DocTable {
  std::vector<std::vector<std::vector<DocParagraph>>> rows;  // rows of cells of paragraphs
};

struct PreviewBlock {
  bool is_table = false;
  DocParagraph paragraph;  // when !is_table
  DocTable table;          // when is_table
};

struct DocxPreview {
  std::vector<PreviewBlock> blocks;
  bool truncated = false;  // true only when content was left out
};

// Style id -> heading level 1 to 6.
using StyleHeadings = std::unordered_map<std::string, std::uint8_t>;
// Numbering id -> (level -> ordered).
using NumberingFormats = std::unordered_map<std::string, std::map<std::uint8_t, bool>>;

// Style id -> the list a paragraph of that style belongs to when it names none itself: the
// numbering id and level of the style's own numPr, else of the style it is based on.
struct StyleList {
  std::string num_id;
  std::uint8_t level = 0;
};
using StyleLists = std::unordered_map<std::string, StyleList>;

// A decimal number 0 to 255 with an optional leading plus sign; nullopt for anything else.
std::optional<std::uint8_t> read_small_number(std::string_view text);

StyleHeadings read_style_headings(const XmlTree& styles);
NumberingFormats read_numbering_formats(const XmlTree& numbering);
StyleLists read_style_lists(const XmlTree& styles);

// The document of `bytes`, or AppError validation "not a Word document" / "document too large
// to preview".
DocxPreview render_docx_preview(std::span<const std::uint8_t> bytes);

// Blocks as JSON: {type: "paragraph", heading, list, align, runs} and {type: "table", rows};
// paragraphs inside cells without the type member.
nlohmann::ordered_json docx_blocks_to_json(const std::vector<PreviewBlock>& blocks);

}  // namespace pendrel::preview
