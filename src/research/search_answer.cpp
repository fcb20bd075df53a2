/*
 * Turns one page of the service's search results into the answer given to the interface. Parts
 * that cannot be used become null or an empty list, so a malformed page still yields an object
 * with the same four members. The ordered JSON type keeps those members in the order they are set.
 */
#include "research/search_answer.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/util/app_error.h"
#include "research/hits.h"
#include "research/readers.h"
#include "core/util/json_null.h"

namespace pendrel::research {

namespace {

std::optional<std::int64_t> answer_count(const nlohmann::json& answer) {
  if (!answer.is_object()) return std::nullopt;
  auto it = answer.find("count");
  if (it == answer.end() || !it->is_number_integer()) return std::nullopt;
  // Unsigned values are compared with the signed maximum first, since converting a larger one,
  // such as 2^63, would give a negative count.
  if (it->is_number_unsigned() &&
      it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return std::nullopt;
  }
  return it->get<std::int64_t>();
}

// The next page is followed with the lawyer's token: an address off the site is dropped.
std::optional<std::string> next_page(std::string_view site, const nlohmann::json& answer) {
  auto next = json_str_field(answer, "next");
  if (!next) return std::nullopt;
  try {
    check_research_url(site, *next);
  } catch (const AppError&) {
    return std::nullopt;
  }
  return next;
}

}  // namespace

nlohmann::ordered_json search_answer_json(std::string_view site, SearchKind kind, const nlohmann::json& answer) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  auto count = answer_count(answer);
  out["count"] = util::json_or_null(count);
  auto next = next_page(site, answer);
  out["next"] = util::json_or_null(next);
  out["kind"] = kind == SearchKind::Opinions ? "opinions" : "recap";

  // Stays an empty array when results is missing or is not an array, so the row readers are handed
  // a list either way.
  nlohmann::json rows = nlohmann::json::array();
  if (answer.is_object()) {
    if (auto it = answer.find("results"); it != answer.end() && it->is_array()) rows = *it;
  }
  nlohmann::ordered_json results = nlohmann::ordered_json::array();
  if (kind == SearchKind::Opinions) {
    for (const auto& hit : opinion_hits_from_rows(rows)) results.push_back(opinion_hit_json(hit));
  } else {
    for (const auto& hit : docket_hits_from_rows(rows)) results.push_back(docket_hit_json(hit));
  }
  out["results"] = std::move(results);
  return out;
}

}  // namespace pendrel::research
