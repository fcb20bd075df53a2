// A namespace-aware XML tree for reading Word parts: built by a streaming parser into flat
// arrays (no node owns another, so neither building nor freeing recurses however deep the
// document), with a cap on nodes and on depth, and no document type declarations at all (so
// no entity of any kind beyond the five predefined ones).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::preview {

class XmlTree {
 public:
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  struct Limits {
    std::size_t max_nodes = 8'000'000;
    std::size_t max_depth = 10'000;
  };

  // Parses UTF-8 `text` keeping, of elements, only whether they belong to `word_namespace`, and
  // of attributes only those of that namespace. nullopt for text that is not well-formed, has a
  // document type declaration, or passes a limit.
  static std::optional<XmlTree> parse(std::string_view text, std::string_view word_namespace, Limits limits);
  static std::optional<XmlTree> parse(std::string_view text, std::string_view word_namespace) {
    return parse(text, word_namespace, Limits{});
  }

  // The document element, or kNone for an empty tree.
  std::uint32_t root() const { return nodes_.empty() ? kNone : 0; }
  std::size_t size() const { return nodes_.size(); }

  bool is_element(std::uint32_t n) const { return nodes_[n].name != kTextName; }
  // True for an element of the word namespace with this local name.
  bool is_word(std::uint32_t n, std::string_view local) const;
  // True for any element of the word namespace.
  bool is_word_element(std::uint32_t n) const { return nodes_[n].name < names_.size(); }
  std::uint32_t parent(std::uint32_t n) const { return nodes_[n].parent; }
  std::uint32_t first_child(std::uint32_t n) const { return nodes_[n].first_child; }
  std::uint32_t next_sibling(std::uint32_t n) const { return nodes_[n].next_sibling; }
  // The text of a text node.
  std::string_view text(std::uint32_t n) const;
  // The value of the word-namespace attribute `local`, if present.
  std::optional<std::string_view> attribute(std::uint32_t n, std::string_view local) const;
  // The first child that is a word element of that local name, or kNone.
  std::uint32_t word_child(std::uint32_t n, std::string_view local) const;
  // The node after `n` in document order within the subtree of `top` (descending into n's
  // children when `descend`), or kNone at the end of that subtree.
  std::uint32_t next_in(std::uint32_t top, std::uint32_t n, bool descend) const;

 private:
  static constexpr std::uint32_t kTextName = 0xFFFFFFFEu;
  static constexpr std::uint32_t kForeignName = 0xFFFFFFFDu;  // an element of another namespace

  struct Node {
    std::uint32_t parent = kNone;
    std::uint32_t first_child = kNone;
    std::uint32_t last_child = kNone;
    std::uint32_t next_sibling = kNone;
    std::uint32_t name = kForeignName;  // index into names_, or kTextName / kForeignName
    std::uint32_t begin = 0;            // text: offset in chars_; element: first attribute
    std::uint32_t count = 0;            // text: length; element: attribute count
  };
  struct Attr {
    std::uint32_t name;
    std::uint32_t begin;
    std::uint32_t length;
  };

  friend struct XmlBuilder;
  std::vector<Node> nodes_;
  std::vector<Attr> attrs_;
  std::vector<std::string> names_;  // interned local names of word elements and attributes
  std::string chars_;               // text node contents and attribute values
};

}  // namespace pendrel::preview
