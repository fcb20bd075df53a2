// The document block model as the exports read it: paragraphs, headings, lists, quotes and
// rules whose text is a list of inline runs and template fields. The exports (PDF through the
// document template, DOCX) depend only on these types, so that they stay apart from how a
// stored editor body is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace pendrel::exporting::model {

enum class TextAlign { Justify, Left, Center, Right };  // justify is the default

struct Text {
  std::string text;
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
};

// A line break inside a paragraph or heading.
struct Break {};

// A template field. A field has no strike mark.
struct Field {
  std::string key;
  std::string label;
  std::optional<std::string> value;  // absent: the field is not filled
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

using Inline = std::variant<Text, Break, Field>;
using Inlines = std::vector<Inline>;

struct Block;
using Blocks = std::vector<Block>;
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
  std::int64_t start = 1;  // any value, zero and negative included
  std::vector<ListItem> items;
};
struct Quote {
  Blocks blocks;
};
struct Rule {};

struct Block {
  std::variant<Paragraph, Heading, BulletList, OrderedList, Quote, Rule> kind;
};

}  // namespace pendrel::exporting::model
