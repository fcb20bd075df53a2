// The block model of an editor body: the editor's document JSON (as the interface's editor
// writes it) read into a short list of typed blocks whose text runs are inlines. It is the
// program's one reader of stored bodies: the body check of documents and templates, the
// missing fields of the document list, the search text, the field memory and the exports all
// read a body through this header. The model is built afresh for each use and never stored.
//
// What every reader of a model can rely on:
//  - blocks and inlines stand in document order; inlines never nest; a Text run is never
//    empty and two neighbouring text nodes stay two runs;
//  - a heading's level is 1, 2 or 3;
//  - a Field's value is absent or holds at least one character that is not Unicode white
//    space (kept untrimmed, exactly as stored); its label is the stored label, or the key when
//    the label is missing or empty (empty only when both are);
//  - lists may have no items, items and quotes no blocks, paragraphs and headings no inlines;
//  - block lists nest at most kMaxBlockNesting deep (the root list and 12 levels below it), so
//    a reader may walk a model recursively.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pendrel::documents {

// ---- Limits of a body --------------------------------------------------------------------

// A body longer than this many bytes is refused ("document is too large") before any parsing.
inline constexpr std::size_t kBodyByteLimit = 5'000'000;
// Arrays and objects nest at most this deep in a body's JSON, the outermost counting as one.
inline constexpr std::size_t kMaxJsonDepth = 127;
// The deepest level a block list may stand at (the root's blocks are at level 0).
inline constexpr int kMaxBlockLevel = 12;
inline constexpr int kMaxBlockNesting = kMaxBlockLevel + 1;
// An ordered list's start is held within ±kMaxListStart (a larger stored start is cut to the
// bound), so that every reader can count on from it and every number stays exact in a double.
inline constexpr std::int64_t kMaxListStart = 999'999'999'999'999;

// ---- The model ---------------------------------------------------------------------------

enum class TextAlign { Justify, Left, Center, Right };  // justify is the default

// A run of text with its marks.
struct Text {
  std::string text;  // never empty
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  bool operator==(const Text&) const = default;
};

// A line break inside a paragraph or heading.
struct Break {
  bool operator==(const Break&) const = default;
};

// A template field (the editor's "placeholder" node). A field has no strike mark.
struct Field {
  std::string key;                   // may be empty
  std::string label;                 // the key when the stored label is missing or empty
  std::optional<std::string> value;  // absent: the field is not filled
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool operator==(const Field&) const = default;
};

using Inline = std::variant<Text, Break, Field>;
using Inlines = std::vector<Inline>;

struct Block;
using Blocks = std::vector<Block>;
// One item of a list: its blocks.
using ListItem = Blocks;

struct Paragraph {
  TextAlign align = TextAlign::Justify;
  Inlines inl;
};
struct Heading {
  std::uint8_t level = 1;  // 1, 2 or 3
  TextAlign align = TextAlign::Justify;
  Inlines inl;
};
struct BulletList {
  std::vector<ListItem> items;
};
struct OrderedList {
  std::int64_t start = 1;  // zero and negative included, within ±kMaxListStart
  std::vector<ListItem> items;
};
struct Quote {
  Blocks blocks;
};
struct Rule {};

struct Block {
  std::variant<Paragraph, Heading, BulletList, OrderedList, Quote, Rule> kind;
};

// ---- Reading a body ----------------------------------------------------------------------

// The blocks of an editor body, or AppError validation with one of these messages:
//   "document is not valid JSON"        not exactly one JSON value (white space around it is
//                                       allowed, a byte-order mark is not)
//   "document root must be a doc node"  the value is not an object whose "type" is "doc"
//   "document is nested too deeply"     arrays and objects nested 128 or more deep (refused
//                                       where the 128th opens, whatever follows), or a block
//                                       list below level 12 (a 13th nested quote, a list or
//                                       unknown node whose content would stand there)
// Unknown nodes are transparent (their blocks appear in their place), unknown inline nodes and
// marks are dropped, ill-typed attributes take their defaults: nothing else is an error.
// The JSON nesting limit is enforced while reading, without recursion, so a body of a million
// nested arrays is refused at its 128th level and never built. No size check: callers that
// take bodies from outside use validate_body_json or read_stored_body.
Blocks parse_document_body(std::string_view body);

// The save-time body check of documents and templates: AppError validation "document is too
// large" beyond kBodyByteLimit bytes (without parsing), then parse_document_body's errors.
void validate_body_json(std::string_view body);

// A stored body read for display, search, field memory or export. Stored bodies also arrive
// through sync and restore without the save-time check, so the same limits apply: a body over
// kBodyByteLimit bytes or one that does not parse gives nullopt (never an error, never a
// crash). Listing treats such a body as having no fields, search as having no text.
std::optional<Blocks> read_stored_body(std::string_view body);

// ---- Readers of a model ------------------------------------------------------------------

// The labels of the unfilled fields (value absent), depth-first in document order, each label
// once (byte-exact comparison), in the order of first occurrence.
std::vector<std::string> missing_field_labels(const Blocks& blocks);

// The first filled value of every key (depth-first, document order), as (key, value) pairs in
// the order of their first filled occurrence. Values are as stored (untrimmed).
std::vector<std::pair<std::string, std::string>> collect_filled_fields(const Blocks& blocks);

// The plain text of a model, one line per paragraph, heading, list item, quote and rule, each
// ended by a line feed: a field gives its value, or its label in square brackets when it is
// not filled; a list item starts with "- " (no numbers, no indentation); a rule is "---".
std::string blocks_to_plain_text(const Blocks& blocks);

// The serialised form of a model (the data handed to the typesetting engine): an array of
// objects tagged by "t":
//   {"t":"para","align":A,"inl":[...]}  {"t":"heading","level":N,"align":A,"inl":[...]}
//   {"t":"bullet","items":[[...],...]}  {"t":"ordered","start":N,"items":[[...],...]}
//   {"t":"quote","blocks":[...]}        {"t":"rule"}
// inlines: {"t":"text","text":S,"bold":B,"italic":B,"underline":B,"strike":B}, {"t":"break"},
//          {"t":"field","key":S,"label":S,"value":S|null,"bold":B,"italic":B,"underline":B}
// A is "justify", "left", "center" or "right". Key order carries no meaning.
nlohmann::json blocks_to_json(const Blocks& blocks);
std::string_view text_align_name(TextAlign align);

}  // namespace pendrel::documents
