/*
 * Turns a document body, given as JSON text, into a tree of typed blocks, and derives other forms
 * from that tree. The text is parsed under a depth limit, its root must be a "doc" node, and the
 * conversion then copies what it knows. It is strict about syntax, root and depth, but lenient
 * about attributes and node types, where defaults or skipping apply. Separate walks over the
 * finished tree produce plain text, the unfilled and filled fields, and a tagged JSON form. Those
 * walks recurse without a limit of their own and rely on the one the conversion enforced.
 */
#include "core/documents/block_model.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/json_null.h"

namespace pendrel::documents {

namespace {

using json = nlohmann::json;

constexpr const char* kNotJson = "document is not valid JSON";
constexpr const char* kNotDoc = "document root must be a doc node";
// Used for both limits: the raw JSON depth in read_json and the block nesting in convert_nodes.
constexpr const char* kTooDeep = "document is nested too deeply";

// Builds the DOM through the library's own builder, but refuses the 128th level of arrays and
// objects as soon as it opens. The library's parser keeps its own stack (it does not recurse),
// so the limit holds for any input, and what was built before the refusal is at most 128
// levels deep when it is freed.
class DepthLimitedBuilder {
 public:
  // The library's builder fills result directly, so result has to outlive this object.
  explicit DepthLimitedBuilder(json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) { return dom_.number_float(value, text); }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool key(json::string_t& value) { return dom_.key(value); }
  // enter() comes first, so a refused level is never added to the tree. The false it returns makes
  // the parser stop.
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  // Leaving a level gives it back, so siblings do not add up: [[],[]] reaches depth 2, not 3.
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  // Ends the parse without an exception. The too_deep_ flag is still false then, so read_json
  // reports invalid JSON.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  // Whether the reading stopped at the level that is refused.
  bool too_deep() const { return too_deep_; }

 private:
  // The counter rises before the test, so level kMaxJsonDepth still opens and the next one is
  // refused. The parser stops at the first refusal, so the flag keeps that result.
  bool enter() {
    too_deep_ = ++depth_ > kMaxJsonDepth;
    return !too_deep_;
  }

  // This type is from the library's detail namespace, which is not its public interface, so check
  // this class when the library is updated.
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::size_t depth_ = 0;
  bool too_deep_ = false;
};

// Parses the body or throws a validation error whose text tells excess depth from bad syntax. A
// member given twice is accepted, and the last value wins.
json read_json(std::string_view body) {
  // The library would skip a leading byte-order mark; a body is JSON text without one.
  if (body.starts_with("\xEF\xBB\xBF")) throw AppError::validation(kNotJson);
  json value;
  DepthLimitedBuilder builder(value);
  bool ok = false;
  try {
    // The last argument asks for strict reading: anything but white space after the value makes
    // the parse fail.
    ok = json::sax_parse(body.begin(), body.end(), &builder, nlohmann::detail::input_format_t::json, true);
  } catch (const json::exception&) {
    ok = false;
  }
  if (!ok) throw AppError::validation(builder.too_deep() ? kTooDeep : kNotJson);
  return value;
}

// Null stands for both "not an object" and "no such member", so lookups can be chained without
// checks between them. The pointer leads into node's own tree and is valid only as long as that
// is.
const json* member(const json& node, const char* name) {
  if (!node.is_object()) return nullptr;
  auto it = node.find(name);
  return it == node.end() ? nullptr : &*it;
}

const json* attribute(const json& node, const char* name) {
  const json* attrs = member(node, "attrs");
  return attrs == nullptr ? nullptr : member(*attrs, name);
}

// Null also when "type" is not a string, which lets callers treat a malformed node like an unknown
// one.
const std::string* type_of(const json& node) {
  const json* type = member(node, "type");
  return type != nullptr && type->is_string() ? type->get_ptr<const std::string*>() : nullptr;
}

const json* children_of(const json& node) {
  const json* content = member(node, "content");
  return content != nullptr && content->is_array() ? content : nullptr;
}

// Missing, non-string and unknown values all become Justify. The comparison is exact, so "Left"
// does too.
TextAlign read_align(const json& node) {
  const json* value = attribute(node, "textAlign");
  if (value == nullptr || !value->is_string()) return TextAlign::Justify;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "left") return TextAlign::Left;
  if (text == "center") return TextAlign::Center;
  if (text == "right") return TextAlign::Right;
  return TextAlign::Justify;
}

// Brings the level into 1 to 3: 0, -2 and 2.0 give 1, 2 stays, and 7 gives 3. The 2.0 counts as a
// fraction because it is stored as a floating-point number.
std::uint8_t read_level(const json& node) {
  const json* value = attribute(node, "level");
  if (value == nullptr) return 1;
  std::uint64_t n = 0;
  if (value->is_number_unsigned()) {
    n = value->get<std::uint64_t>();
  } else if (value->is_number_integer()) {
    std::int64_t signed_n = value->get<std::int64_t>();
    if (signed_n < 0) return 1;
    n = static_cast<std::uint64_t>(signed_n);
  } else {
    return 1;
  }
  if (n == 0) return 1;
  // The cap is applied before narrowing; a direct cast to eight bits would turn 258 into 2.
  return n >= 3 ? 3 : static_cast<std::uint8_t>(n);
}

// A whole number of the signed 64-bit range, cut to ±kMaxListStart; anything else is 1.
std::int64_t read_start(const json& node) {
  const json* value = attribute(node, "start");
  if (value == nullptr) return 1;
  // A string or a fraction takes neither branch below and keeps this 1.
  std::int64_t n = 1;
  if (value->is_number_unsigned()) {
    std::uint64_t u = value->get<std::uint64_t>();
    // Values that do not fit the signed type fall back to 1 rather than being cut:
    // 9223372036854775808 gives 1, while 9223372036854775807 goes on to the clamp.
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 1;
    n = static_cast<std::int64_t>(u);
  } else if (value->is_number_integer()) {
    n = value->get<std::int64_t>();
  }
  return std::clamp(n, -kMaxListStart, kMaxListStart);
}

struct Marks {
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strike = false;
};

// Marks only switch flags on, so their order and repeats do not matter, and unknown ones are
// passed over.
Marks read_marks(const json& node) {
  Marks marks;
  const json* list = member(node, "marks");
  if (list == nullptr || !list->is_array()) return marks;
  for (const json& mark : *list) {
    const std::string* type = type_of(mark);
    if (type == nullptr) continue;
    if (*type == "bold") marks.bold = true;
    else if (*type == "italic") marks.italic = true;
    else if (*type == "underline") marks.underline = true;
    else if (*type == "strike") marks.strike = true;
  }
  return marks;
}

// Missing and non-string attributes become an empty string, which the field code below treats as
// not given.
std::string text_attribute(const json& node, const char* name) {
  const json* value = attribute(node, name);
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Only the three known inline types are kept. Any other child is dropped with all it holds, unlike
// in convert_nodes, which looks inside unknown nodes.
Inlines convert_inlines(const json& node) {
  Inlines out;
  const json* children = children_of(node);
  if (children == nullptr) return out;
  for (const json& child : *children) {
    const std::string* type = type_of(child);
    if (type == nullptr) continue;
    if (*type == "text") {
      const json* text = member(child, "text");
      // Empty runs are left out, so a Text made here has at least one character.
      if (text == nullptr || !text->is_string() || text->get_ref<const std::string&>().empty()) continue;
      Marks marks = read_marks(child);
      out.emplace_back(Text{text->get<std::string>(), marks.bold, marks.italic, marks.underline, marks.strike});
    } else if (*type == "hardBreak") {
      out.emplace_back(Break{});
    } else if (*type == "placeholder") {
      Field field;
      field.key = text_attribute(child, "key");
      field.label = text_attribute(child, "label");
      // A field without a label shows its key, both in plain text and in the list of missing
      // fields.
      if (field.label.empty()) field.label = field.key;
      std::string value = text_attribute(child, "value");
      // A value of nothing but white space counts as unfilled and leaves field.value unset.
      // Trimming serves the test alone: " Ann " is stored with its spaces.
      if (!util::trim_white_space(value).empty()) field.value = std::move(value);
      Marks marks = read_marks(child);
      field.bold = marks.bold;
      field.italic = marks.italic;
      field.underline = marks.underline;
      out.emplace_back(std::move(field));
    }
  }
  return out;
}

// Appends the blocks of `node`'s children to `out`. The level test comes first, so recursion
// never goes deeper than kMaxBlockNesting calls whatever the input.
void convert_nodes(const json& node, int level, Blocks& out) {
  // The root's children are read at level 0, and each list item, quote or foreign node adds one. A
  // paragraph in a quote in a list item is therefore read at level 2. The test precedes the search
  // for children, so a node past the limit throws even when it is empty.
  if (level > kMaxBlockLevel) throw AppError::validation(kTooDeep);
  const json* children = children_of(node);
  if (children == nullptr) return;
  for (const json& child : *children) {
    const std::string* type = type_of(child);
    // A node without a usable type gets an empty name, which matches no branch and is handled as
    // foreign.
    const std::string_view name = type == nullptr ? std::string_view() : std::string_view(*type);
    if (name == "paragraph") {
      out.push_back(Block{Paragraph{read_align(child), convert_inlines(child)}});
    } else if (name == "heading") {
      out.push_back(Block{Heading{read_level(child), read_align(child), convert_inlines(child)}});
    } else if (name == "bulletList" || name == "orderedList") {
      std::vector<ListItem> items;
      if (const json* list_children = children_of(child)) {
        items.reserve(list_children->size());
        // Each entry becomes an item whatever its own type is, and one without blocks stays as an
        // empty item, so item positions are kept.
        for (const json& item : *list_children) {
          ListItem blocks;
          convert_nodes(item, level + 1, blocks);
          items.push_back(std::move(blocks));
        }
      }
      if (name == "bulletList") {
        out.push_back(Block{BulletList{std::move(items)}});
      } else {
        out.push_back(Block{OrderedList{read_start(child), std::move(items)}});
      }
    } else if (name == "blockquote") {
      Quote quote;
      convert_nodes(child, level + 1, quote.blocks);
      out.push_back(Block{std::move(quote)});
    } else if (name == "horizontalRule") {
      out.push_back(Block{Rule{}});
    } else {
      // The level rises here too, so unknown wrappers count towards the limit. A text node
      // directly under such a node yields nothing, because inline content is read only for
      // paragraphs and headings.
      convert_nodes(child, level + 1, out);  // a foreign node: its blocks in its place
    }
  }
}

// Visits the runs in document order, going into list items and quotes. The same visitor object is
// handed down through the recursion, so what it has captured covers the whole tree. A rule has no
// runs and is passed over.
template <class F>
void for_each_inline(const Blocks& blocks, F&& visit) {
  for (const Block& block : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&block.kind)) {
      for (const Inline& run : p->inl) visit(run);
    } else if (const auto* h = std::get_if<Heading>(&block.kind)) {
      for (const Inline& run : h->inl) visit(run);
    } else if (const auto* b = std::get_if<BulletList>(&block.kind)) {
      for (const ListItem& item : b->items) for_each_inline(item, visit);
    } else if (const auto* o = std::get_if<OrderedList>(&block.kind)) {
      for (const ListItem& item : o->items) for_each_inline(item, visit);
    } else if (const auto* q = std::get_if<Quote>(&block.kind)) {
      for_each_inline(q->blocks, visit);
    }
  }
}

// The text without Unicode white space at its end (the start is kept).
void strip_trailing_white_space(std::string& text) {
  std::string_view trimmed = util::trim_white_space(text);
  // Handled apart so that the subtraction below works only with a view that has characters inside
  // text.
  if (trimmed.empty()) {
    text.clear();
    return;
  }
  // The offset of the trimmed part plus its length gives the new end. For two spaces, "ab" and a
  // line end, the part starts at 2 and has length 2, so the text is cut at 4 and keeps its leading
  // spaces.
  std::size_t end = static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size();
  text.resize(end);
}

// The line end is added even without runs, so an empty paragraph gives an empty line. An unfilled
// field appears as its label in square brackets.
void append_inlines(const Inlines& inl, std::string& out) {
  for (const Inline& run : inl) {
    if (const auto* t = std::get_if<Text>(&run)) {
      out += t->text;
    } else if (std::holds_alternative<Break>(run)) {
      out += '\n';
    } else {
      const auto& f = std::get<Field>(run);
      if (f.value) {
        out += *f.value;
      } else {
        out += '[';
        out += f.label;
        out += ']';
      }
    }
  }
  out += '\n';
}

// Declared ahead because append_items and append_plain_text call each other.
void append_plain_text(const Blocks& blocks, std::string& out);

// Each item is built in its own string, so its last line end can be trimmed before exactly one is
// added. An item with the paragraph "a" and a nested list holding "b" gives the lines "- a" and "-
// b"; inner lists are not indented.
void append_items(const std::vector<ListItem>& items, std::string& out) {
  for (const ListItem& item : items) {
    std::string text;
    append_plain_text(item, text);
    strip_trailing_white_space(text);
    out += "- ";
    out += text;
    out += '\n';
  }
}

void append_plain_text(const Blocks& blocks, std::string& out) {
  for (const Block& block : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&block.kind)) {
      append_inlines(p->inl, out);
    } else if (const auto* h = std::get_if<Heading>(&block.kind)) {
      append_inlines(h->inl, out);
    } else if (const auto* b = std::get_if<BulletList>(&block.kind)) {
      append_items(b->items, out);
    } else if (const auto* o = std::get_if<OrderedList>(&block.kind)) {
      // Ordered lists get the same dashes as bullet lists; the start number is not part of the
      // plain text.
      append_items(o->items, out);
    } else if (const auto* q = std::get_if<Quote>(&block.kind)) {
      // Trimmed apart like a list item, but without a marker. An empty quote still gives one line
      // end.
      std::string text;
      append_plain_text(q->blocks, text);
      strip_trailing_white_space(text);
      out += text;
      out += '\n';
    } else {
      out += "---\n";
    }
  }
}

// Each run becomes an object whose "t" names its kind. A field always has "value", null when
// unfilled, so a consumer can tell that from a filled one.
json inlines_to_json(const Inlines& inl) {
  json out = json::array();
  for (const Inline& run : inl) {
    if (const auto* t = std::get_if<Text>(&run)) {
      out.push_back({{"t", "text"}, {"text", t->text}, {"bold", t->bold}, {"italic", t->italic},
                     {"underline", t->underline}, {"strike", t->strike}});
    } else if (std::holds_alternative<Break>(run)) {
      out.push_back({{"t", "break"}});
    } else {
      const auto& f = std::get<Field>(run);
      out.push_back({{"t", "field"}, {"key", f.key}, {"label", f.label},
                     {"value", util::json_or_null<json>(f.value)}, {"bold", f.bold},
                     {"italic", f.italic}, {"underline", f.underline}});
    }
  }
  return out;
}

// An item has no object of its own: the result is an array holding one array of blocks for each
// item.
json items_to_json(const std::vector<ListItem>& items) {
  json out = json::array();
  for (const ListItem& item : items) out.push_back(blocks_to_json(item));
  return out;
}

}  // namespace

// Applies no byte limit; the two functions below add it. The blocks hold copies of their strings,
// so neither the body nor the parsed JSON is needed afterwards. A doc without content gives an
// empty list, not an error.
Blocks parse_document_body(std::string_view body) {
  json root = read_json(body);
  const std::string* type = type_of(root);
  if (type == nullptr || *type != "doc") throw AppError::validation(kNotDoc);
  Blocks out;
  convert_nodes(root, 0, out);
  return out;
}

void validate_body_json(std::string_view body) {
  // Checked before parsing, so an oversized body costs no parse. A body of exactly kBodyByteLimit
  // bytes passes.
  if (body.size() > kBodyByteLimit) throw AppError::validation("document is too large");
  (void)parse_document_body(body);
}

// Applies the same checks as validate_body_json, but answers a refusal with nullopt. An empty list
// of blocks is a valid empty document, so callers must keep the two apart.
std::optional<Blocks> read_stored_body(std::string_view body) {
  if (body.size() > kBodyByteLimit) return std::nullopt;
  try {
    return parse_document_body(body);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

// Labels come in the order of their first unfilled use. Repeats are matched by label, not key, so
// two different fields with one label are listed once. The scan over out keeps that order without
// a second container.
std::vector<std::string> missing_field_labels(const Blocks& blocks) {
  std::vector<std::string> out;
  for_each_inline(blocks, [&out](const Inline& run) {
    const auto* f = std::get_if<Field>(&run);
    if (f == nullptr || f->value) return;
    for (const std::string& seen : out) {
      if (seen == f->label) return;
    }
    out.push_back(f->label);
  });
  return out;
}

// Repeats are matched by key here, and the first filled value wins: "city" with "Rome" and later
// "Oslo" gives "Rome". An earlier unfilled use of the key does not count.
std::vector<std::pair<std::string, std::string>> collect_filled_fields(const Blocks& blocks) {
  std::vector<std::pair<std::string, std::string>> out;
  for_each_inline(blocks, [&out](const Inline& run) {
    const auto* f = std::get_if<Field>(&run);
    if (f == nullptr || !f->value) return;
    for (const auto& seen : out) {
      if (seen.first == f->key) return;
    }
    out.emplace_back(f->key, *f->value);
  });
  return out;
}

// Each block with output ends it with a line end, so the text does too. It is empty when there are
// no blocks, or only lists without items.
std::string blocks_to_plain_text(const Blocks& blocks) {
  std::string out;
  append_plain_text(blocks, out);
  return out;
}

// Gives the names read_align accepts. Justify leaves the switch for the final return, which also
// covers a value outside the enumeration.
std::string_view text_align_name(TextAlign align) {
  switch (align) {
    case TextAlign::Left: return "left";
    case TextAlign::Center: return "center";
    case TextAlign::Right: return "right";
    case TextAlign::Justify: break;
  }
  return "justify";
}

// Recurses through items_to_json and through quotes. This form is not a document body: its root is
// an array and its kinds have other names, such as "para" for "paragraph", so parse_document_body
// would refuse it.
nlohmann::json blocks_to_json(const Blocks& blocks) {
  json out = json::array();
  for (const Block& block : blocks) {
    if (const auto* p = std::get_if<Paragraph>(&block.kind)) {
      out.push_back({{"t", "para"}, {"align", text_align_name(p->align)}, {"inl", inlines_to_json(p->inl)}});
    } else if (const auto* h = std::get_if<Heading>(&block.kind)) {
      out.push_back({{"t", "heading"}, {"level", static_cast<int>(h->level)}, {"align", text_align_name(h->align)},
                     {"inl", inlines_to_json(h->inl)}});
    } else if (const auto* b = std::get_if<BulletList>(&block.kind)) {
      out.push_back({{"t", "bullet"}, {"items", items_to_json(b->items)}});
    } else if (const auto* o = std::get_if<OrderedList>(&block.kind)) {
      out.push_back({{"t", "ordered"}, {"start", o->start}, {"items", items_to_json(o->items)}});
    } else if (const auto* q = std::get_if<Quote>(&block.kind)) {
      out.push_back({{"t", "quote"}, {"blocks", blocks_to_json(q->blocks)}});
    } else {
      out.push_back({{"t", "rule"}});
    }
  }
  return out;
}

}  // namespace pendrel::documents
