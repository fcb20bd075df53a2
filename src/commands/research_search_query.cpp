/*
 * Turns the JSON of a search request into a SearchParams, or throws ArgTypeError at the first
 * field that does not fit. `kind` and `order` are matched against fixed words, while the other
 * fields go through helpers that differ in how they treat an absent key and a null. Fields are
 * read one after another, so of several bad ones the earliest read is named. Just the shape is
 * judged here: lengths, dates and court ids pass through unchanged, and keys it does not know are
 * ignored.
 */
#include "commands/research_search_query.h"

namespace pendrel::commands {

namespace {

using research::SearchKind;
using research::SearchOrder;
using research::SearchParams;

std::string expect_string(const nlohmann::json& v, const char* key) {
  if (!v.is_string()) throw ArgTypeError("invalid type for field `" + std::string(key) + "`: " + describe_json_value(v) + ", expected a string");
  return v.get<std::string>();
}

// An absent key and a null both give nullopt, but an empty string stays a present value. An empty
// `cursor` therefore still counts as a cursor in research_search.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::nullopt;
  return expect_string(*it, key);
}

// An absent key gives an empty list, whereas null is refused because it is not an array. A wrong
// element is reported under the list's key, without its position.
std::vector<std::string> text_list(const nlohmann::json& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end()) return out;
  if (!it->is_array()) {
    throw ArgTypeError("invalid type for field `" + std::string(key) + "`: " + describe_json_value(*it) + ", expected a sequence");
  }
  for (const auto& v : *it) out.push_back(expect_string(v, key));
  return out;
}

}  // namespace

SearchParams ArgConvert<SearchParams>::from(const nlohmann::json& value) {
  if (!value.is_object()) {
    throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected struct SearchParams");
  }
  SearchParams p;
  auto kind = value.find("kind");
  if (kind == value.end()) throw ArgTypeError("missing field `kind`");
  std::string kind_text = expect_string(*kind, "kind");
  if (kind_text == "opinions") {
    p.kind = SearchKind::Opinions;
  } else if (kind_text == "recap") {
    p.kind = SearchKind::Recap;
  } else {
    throw ArgTypeError("unknown variant `" + kind_text + "`, expected `opinions` or `recap`");
  }
  // Unlike the optional texts, a null `q` throws; an absent one leaves the member as SearchParams
  // sets it.
  if (auto q = value.find("q"); q != value.end()) p.q = expect_string(*q, "q");
  p.case_name = optional_text(value, "case_name");
  p.docket_number = optional_text(value, "docket_number");
  p.citation = optional_text(value, "citation");
  p.courts = text_list(value, "courts");
  p.categories = text_list(value, "categories");
  p.filed_after = optional_text(value, "filed_after");
  p.filed_before = optional_text(value, "filed_before");
  auto order = value.find("order");
  if (order == value.end()) throw ArgTypeError("missing field `order`");
  std::string order_text = expect_string(*order, "order");
  if (order_text == "relevance") {
    p.order = SearchOrder::Relevance;
  } else if (order_text == "newest") {
    p.order = SearchOrder::Newest;
  } else if (order_text == "oldest") {
    p.order = SearchOrder::Oldest;
  } else if (order_text == "most_cited") {
    p.order = SearchOrder::MostCited;
  } else if (order_text == "least_cited") {
    p.order = SearchOrder::LeastCited;
  } else {
    throw ArgTypeError("unknown variant `" + order_text +
                       "`, expected one of `relevance`, `newest`, `oldest`, `most_cited`, `least_cited`");
  }
  p.cursor = optional_text(value, "cursor");
  return p;
}

}  // namespace pendrel::commands
