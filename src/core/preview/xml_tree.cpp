/*
 * Builds a compact tree from an XML text with expat and answers lookups on it. XmlTree::parse
 * feeds the text to the parser in chunks, and the callbacks in XmlBuilder append nodes,
 * attributes, characters and names that refer to each other by index. The current element ties the
 * callbacks together: new nodes become its children. An exceeded limit, a document type
 * declaration or malformed input discards the whole tree.
 */
#include "core/preview/xml_tree.h"

#include <cstring>
#include <unordered_map>

#include <expat.h>

namespace pendrel::preview {

namespace {
constexpr char kSeparator = '\x01';  // between namespace and local name in expat's names
}

struct XmlBuilder {
  XmlTree tree;
  std::string_view word_ns;
  XmlTree::Limits limits;
  XML_Parser parser = nullptr;
  std::unordered_map<std::string, std::uint32_t> name_ids;
  std::uint32_t current = XmlTree::kNone;  // the open element
  std::size_t depth = 0;
  // Stays set once raised: expat may still make some callbacks after XML_StopParser, and the
  // element and text handlers then leave the tree alone.
  bool failed = false;

  void fail() {
    failed = true;
    XML_StopParser(parser, XML_FALSE);
  }

  // The interned id of a word-namespace name "ns\x01local", or nullopt for any other name.
  std::optional<std::uint32_t> word_name(const XML_Char* name) {
    // Expat gives a name without a separator when it has no namespace, which includes an
    // unprefixed attribute even under a default namespace.
    const char* sep = std::strchr(name, kSeparator);
    if (sep == nullptr) return std::nullopt;
    if (std::string_view(name, static_cast<std::size_t>(sep - name)) != word_ns) return std::nullopt;
    std::string local(sep + 1);
    // The id is the size of names_ before the push, so it is also the index there: the first new
    // name gets 0, the next 1, and a repeat gets its old id.
    auto [it, inserted] = name_ids.try_emplace(local, static_cast<std::uint32_t>(tree.names_.size()));
    if (inserted) tree.names_.push_back(std::move(local));
    return it->second;
  }

  std::optional<std::uint32_t> add_node(std::uint32_t name) {
    if (tree.nodes_.size() >= limits.max_nodes) {
      fail();
      return std::nullopt;
    }
    const auto id = static_cast<std::uint32_t>(tree.nodes_.size());
    XmlTree::Node node;
    node.name = name;
    node.parent = current;
    tree.nodes_.push_back(node);
    if (current != XmlTree::kNone) {
      XmlTree::Node& parent = tree.nodes_[current];
      if (parent.last_child == XmlTree::kNone) {
        parent.first_child = id;
      } else {
        tree.nodes_[parent.last_child].next_sibling = id;
      }
      parent.last_child = id;
    }
    return id;
  }

  static void on_start(void* data, const XML_Char* name, const XML_Char** atts) {
    auto* b = static_cast<XmlBuilder*>(data);
    if (b->failed) return;
    if (++b->depth > b->limits.max_depth) return b->fail();
    // A foreign element still gets a node, so word elements inside it keep their place and on_end
    // has a node to step out of.
    std::optional<std::uint32_t> id = b->add_node(b->word_name(name).value_or(XmlTree::kForeignName));
    if (!id) return;
    XmlTree::Node& node = b->tree.nodes_[*id];
    // For an element, begin and count span attrs_; for a text node they span chars_. The loop adds
    // no nodes, so the kept attributes lie together: with 5 stored before and 2 of 3 kept, begin
    // is 5 and count is 7 - 5 = 2.
    node.begin = static_cast<std::uint32_t>(b->tree.attrs_.size());
    for (const XML_Char** a = atts; *a != nullptr; a += 2) {
      std::optional<std::uint32_t> attr = b->word_name(a[0]);
      if (!attr) continue;
      const std::size_t len = std::strlen(a[1]);
      b->tree.attrs_.push_back(
          {*attr, static_cast<std::uint32_t>(b->tree.chars_.size()), static_cast<std::uint32_t>(len)});
      b->tree.chars_.append(a[1], len);
    }
    b->tree.nodes_[*id].count = static_cast<std::uint32_t>(b->tree.attrs_.size()) - b->tree.nodes_[*id].begin;
    b->current = *id;
  }

  static void on_end(void* data, const XML_Char*) {
    auto* b = static_cast<XmlBuilder*>(data);
    if (b->failed) return;
    --b->depth;
    b->current = b->tree.nodes_[b->current].parent;
  }

  static void on_text(void* data, const XML_Char* s, int len) {
    auto* b = static_cast<XmlBuilder*>(data);
    if (b->failed || b->current == XmlTree::kNone) return;
    XmlTree::Node& open = b->tree.nodes_[b->current];
    // Expat hands one run of text in several pieces: they join the text node just made.
    if (open.last_child != XmlTree::kNone) {
      XmlTree::Node& last = b->tree.nodes_[open.last_child];
      // The ranges must touch, since a node holds a single span of chars_. A text split around an
      // escaped ampersand can come in three pieces and still end as one node.
      if (last.name == XmlTree::kTextName && last.begin + last.count == b->tree.chars_.size()) {
        b->tree.chars_.append(s, static_cast<std::size_t>(len));
        last.count += static_cast<std::uint32_t>(len);
        return;
      }
    }
    std::optional<std::uint32_t> id = b->add_node(XmlTree::kTextName);
    if (!id) return;
    XmlTree::Node& node = b->tree.nodes_[*id];
    node.begin = static_cast<std::uint32_t>(b->tree.chars_.size());
    node.count = static_cast<std::uint32_t>(len);
    b->tree.chars_.append(s, static_cast<std::size_t>(len));
  }

  // Stopping at the declaration means that no entity defined in it is expanded.
  static void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
    static_cast<XmlBuilder*>(data)->fail();
  }
};

std::optional<XmlTree> XmlTree::parse(std::string_view text, std::string_view word_namespace, Limits limits) {
  // Offsets are 32-bit; the parts read are far smaller.
  if (text.size() >= 0xF0000000u) return std::nullopt;
  XmlBuilder b;
  b.word_ns = word_namespace;
  b.limits = limits;
  b.parser = XML_ParserCreateNS("UTF-8", kSeparator);
  if (b.parser == nullptr) return std::nullopt;
  XML_SetUserData(b.parser, &b);
  XML_SetElementHandler(b.parser, &XmlBuilder::on_start, &XmlBuilder::on_end);
  XML_SetCharacterDataHandler(b.parser, &XmlBuilder::on_text);
  XML_SetStartDoctypeDeclHandler(b.parser, &XmlBuilder::on_doctype);
  XML_SetParamEntityParsing(b.parser, XML_PARAM_ENTITY_PARSING_NEVER);
  bool ok = true;
  std::size_t done = 0;
  // XML_Parse takes its length as an int, hence the chunks. A text of 2.5 MiB goes in as three
  // calls, and only the third has last set, which makes expat check that the document is complete.
  constexpr std::size_t kChunk = 1 << 20;
  do {
    const std::size_t n = std::min(kChunk, text.size() - done);
    const bool last = done + n == text.size();
    if (XML_Parse(b.parser, text.data() + done, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      ok = false;
      break;
    }
    done += n;
  } while (done < text.size());
  if (text.empty()) ok = false;
  // A parse error breaks out of the loop rather than returning, so the parser is freed here;
  // XmlBuilder does not free it.
  XML_ParserFree(b.parser);
  if (!ok || b.failed || b.tree.nodes_.empty()) return std::nullopt;
  return std::move(b.tree);
}

bool XmlTree::is_word(std::uint32_t n, std::string_view local) const {
  const std::uint32_t name = nodes_[n].name;
  return name < names_.size() && names_[name] == local;
}

// Meant for text nodes: an element's begin and count index attrs_, not chars_. The view points
// into the tree's own characters.
std::string_view XmlTree::text(std::uint32_t n) const {
  return std::string_view(chars_).substr(nodes_[n].begin, nodes_[n].count);
}

std::optional<std::string_view> XmlTree::attribute(std::uint32_t n, std::string_view local) const {
  const Node& node = nodes_[n];
  if (node.name == kTextName) return std::nullopt;
  for (std::uint32_t i = node.begin; i < node.begin + node.count; ++i) {
    if (names_[attrs_[i].name] == local) return std::string_view(chars_).substr(attrs_[i].begin, attrs_[i].length);
  }
  return std::nullopt;
}

std::uint32_t XmlTree::word_child(std::uint32_t n, std::string_view local) const {
  for (std::uint32_t c = nodes_[n].first_child; c != kNone; c = nodes_[c].next_sibling) {
    if (is_word(c, local)) return c;
  }
  return kNone;
}

// Steps through the subtree of top in document order, ending with kNone. If top holds a and b, and
// a holds c, the order is a, c, b; with descend false at a, the next is b. The climb stops at top,
// so n must lie inside it.
std::uint32_t XmlTree::next_in(std::uint32_t top, std::uint32_t n, bool descend) const {
  if (descend && nodes_[n].first_child != kNone) return nodes_[n].first_child;
  while (n != top && n != kNone) {
    if (nodes_[n].next_sibling != kNone) return nodes_[n].next_sibling;
    n = nodes_[n].parent;
  }
  return kNone;
}

}  // namespace pendrel::preview
