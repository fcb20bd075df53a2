/*
 * Cleans opinion HTML with two attribute rules over one shared list of elements. The rule for
 * fetched HTML turns the source's links and anchors into "#cl-" and "#op-" fragments; the rule for
 * stored HTML accepts links only in that finished form. A change to the form in one rule therefore
 * has to be made in the other as well. For a snapshot, clean_stored_opinions finds each opinion's
 * HTML and passes it through the stored rule.
 */
#include "core/research/opinion_html.h"

#include <algorithm>

namespace pendrel::research {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool is_digits(std::string_view text, std::size_t max) {
  return !text.empty() && text.size() <= max && std::all_of(text.begin(), text.end(), is_ascii_digit);
}

bool is_anchor_name(std::string_view text) {
  return !text.empty() && text.size() <= 80 && std::all_of(text.begin(), text.end(), [](char c) {
    return is_ascii_alnum(c) || c == '-' || c == '_' || c == '.' || c == ':';
  });
}

// A table cell number: ASCII digits with an optional leading "+", 1 to 20.
sanitizer::AttributeVerdict cell_number(std::string_view value) {
  if (value.starts_with("+")) value.remove_prefix(1);
  if (value.empty() || !std::all_of(value.begin(), value.end(), is_ascii_digit)) {
    return sanitizer::AttributeVerdict::remove();
  }
  while (value.size() > 1 && value.front() == '0') value.remove_prefix(1);
  // With leading zeros gone, three or more digits must exceed 20, and stopping here also keeps
  // std::stoi from throwing on a very long number. So "+007" is written back as "7", while "100"
  // is removed.
  if (value.size() > 2) return sanitizer::AttributeVerdict::remove();
  int number = std::stoi(std::string(value));
  if (number < 1 || number > 20) return sanitizer::AttributeVerdict::remove();
  return sanitizer::AttributeVerdict::replace(std::to_string(number));
}

// Both profiles start from these lists, so an element added here is accepted for fetched and
// stored HTML alike.
sanitizer::Profile opinion_lists() {
  sanitizer::Profile p;
  p.tags = {"p",  "br", "div", "span", "blockquote", "pre", "h1", "h2",    "h3", "h4",   "h5",
            "h6", "em", "i",   "strong", "b",        "u",   "sup", "sub",  "small", "ol", "ul",
            "li", "table", "thead", "tbody", "tr",   "td",  "th",  "a",    "center", "hr", "mark"};
  p.clean_content_tags = {"script", "style", "head", "title", "iframe", "object", "noscript", "textarea", "select"};
  p.generic_attributes = sanitizer::one_name_set("id");
  p.tag_attributes = {{"a", sanitizer::one_name_set("href")}, {"td", {"colspan", "rowspan"}}};
  return p;
}

sanitizer::AttributeVerdict stored_rule(std::string_view element, std::string_view attribute,
                                        std::string_view value) {
  // An id that already has the prefix must stay as it is, or each pass would add another and links
  // to it would break: "fn3" becomes "op-fn3" once and then no longer changes.
  if (attribute == "id") {
    if (value.starts_with("op-")) return sanitizer::AttributeVerdict::keep();
    return sanitizer::AttributeVerdict::replace("op-" + std::string(value));
  }
  if (element == "a" && attribute == "href") {
    if (value.starts_with("#cl-") && is_digits(value.substr(4), 12)) return sanitizer::AttributeVerdict::keep();
    if (value.starts_with("#op-") && is_anchor_name(value.substr(4))) return sanitizer::AttributeVerdict::keep();
    return sanitizer::AttributeVerdict::remove();
  }
  if (element == "td") return cell_number(value);
  if (element == "pre" && attribute == "class") {
    return value == "op-plain" ? sanitizer::AttributeVerdict::keep() : sanitizer::AttributeVerdict::remove();
  }
  return sanitizer::AttributeVerdict::keep();
}

}  // namespace

sanitizer::AttributeVerdict rewrite_opinion_link(std::string_view element, std::string_view attribute,
                                                 std::string_view value) {
  if (element == "a" && attribute == "href") {
    constexpr std::string_view kOpinion = "/opinion/";
    if (value.starts_with(kOpinion)) {
      // Takes the digits up to the next slash, or the whole rest when there is none:
      // "/opinion/123/smith/" becomes "#cl-123". With no valid number, the link falls through to
      // the removal below.
      std::string_view rest = value.substr(kOpinion.size());
      std::string_view digits = rest.substr(0, rest.find('/'));
      if (is_digits(digits, 12)) return sanitizer::AttributeVerdict::replace("#cl-" + std::string(digits));
    }
    // An anchor gets the same prefix as the ids, so "#fn3" becomes "#op-fn3" and still meets its
    // target.
    if (value.starts_with("#") && is_anchor_name(value.substr(1))) {
      return sanitizer::AttributeVerdict::replace("#op-" + std::string(value.substr(1)));
    }
    return sanitizer::AttributeVerdict::remove();
  }
  if (element == "td") return cell_number(value);
  return sanitizer::AttributeVerdict::keep();
}

sanitizer::Profile opinion_profile() {
  sanitizer::Profile p = opinion_lists();
  p.id_prefix = "op-";
  p.attribute_rule = rewrite_opinion_link;
  return p;
}

std::string clean_stored_opinion_html(std::string_view html) {
  // Built once, on the first call, and shared by later calls. It sets no id_prefix because
  // stored_rule does the prefixing itself.
  static const sanitizer::Profile profile = [] {
    sanitizer::Profile p = opinion_lists();
    // The class has to be listed here for stored_rule to be able to keep "op-plain" on a pre
    // element.
    p.tag_attributes["pre"] = sanitizer::one_name_set("class");
    p.attribute_rule = stored_rule;
    return p;
  }();
  return sanitizer::sanitize_html(html, profile);
}

// Content of another shape is left alone: a null snapshot returns at once, and an opinion without
// a string "html" is skipped while the rest are still cleaned.
void clean_stored_opinions(nlohmann::json& content) {
  if (!content.is_object()) return;
  auto opinions = content.find("opinions");
  if (opinions == content.end() || !opinions->is_array()) return;
  for (nlohmann::json& opinion : *opinions) {
    if (!opinion.is_object()) continue;
    auto html = opinion.find("html");
    if (html == opinion.end() || !html->is_string()) continue;
    *html = clean_stored_opinion_html(html->get_ref<const std::string&>());
  }
}

}  // namespace pendrel::research
