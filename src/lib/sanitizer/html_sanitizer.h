// An HTML sanitiser: parses a fragment as an HTML5 parser would inside a <div>, keeps only the
// elements and attributes a profile allows, and writes the rest back as HTML. Text and
// attribute values are always re-escaped, so nothing the input spells as markup survives
// unless the profile keeps it. Depends on nothing of the program but the gumbo parser.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pendrel::sanitizer {

using NameSet = std::set<std::string, std::less<>>;

// What an attribute rule decides for one attribute that the allow-lists let through.
struct AttributeVerdict {
  enum class Kind { Keep, Remove, Replace };
  Kind kind = Kind::Keep;
  std::string value;  // the new value, for Replace

  static AttributeVerdict keep() { return {}; }
  static AttributeVerdict remove() { return {Kind::Remove, {}}; }
  static AttributeVerdict replace(std::string value) { return {Kind::Replace, std::move(value)}; }
};

// (element name, attribute name, attribute value) -> verdict. Names are lower case.
using AttributeRule =
    std::function<AttributeVerdict(std::string_view element, std::string_view attribute, std::string_view value)>;

struct Profile {
  NameSet tags;                                   // elements kept (HTML namespace only)
  NameSet clean_content_tags;                     // elements dropped with everything inside
  NameSet generic_attributes;                     // allowed on every kept element
  std::map<std::string, NameSet, std::less<>> tag_attributes;  // allowed per element
  NameSet url_schemes;                            // schemes allowed in link attributes (lower case)
  std::optional<std::string> id_prefix;           // put before every kept id value
  std::optional<std::string> link_rel;            // rel written on every kept <a>
  AttributeRule attribute_rule;                   // optional; runs after the allow-lists
  // Elements nested deeper than this are unwrapped (their contents stay), so that hostile
  // nesting cannot make the output, or anything that reads it, recurse without bound.
  std::size_t max_depth = 256;
};

// The profile for short service texts (names, titles): the common formatting elements, links
// with the usual schemes and rel "noopener noreferrer", and script and style removed whole.
Profile standard_profile();

// A profile with one name (for the per-element settings: {"a", one_name_set("href")}).
NameSet one_name_set(std::string_view name);

// Cleans `html` with `profile`. Comments, doctypes and processing instructions are dropped; an
// element that is not kept leaves its text and kept descendants in place, one of
// clean_content_tags is dropped with its contents; elements outside the HTML namespace (SVG,
// MathML) are never kept. A link attribute (href, src, cite, ...) whose value names a scheme
// outside url_schemes is removed; addresses without a scheme pass. Never fails; text that is
// not valid UTF-8 is read as the parser reads it (invalid bytes become U+FFFD). Time is linear
// in the text: nesting deeper than the parser handles quickly is flattened before parsing.
std::string sanitize_html(std::string_view html, const Profile& profile);

}  // namespace pendrel::sanitizer
