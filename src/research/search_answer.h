// The search command's answer made of the service's page of results: the total count when it is
// a whole number that fits, the address of the next page only when it is on the service's own
// REST interface, and the rows turned into hits of the searched kind.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "research/search_query.h"

namespace pendrel::research {

// {count, next, kind, results}: count null unless it is an integer that fits in 64 signed
// bits; next null when absent or off the site; kind "opinions" or "recap"; results the rows
// that make hits, in order. Never fails on the answer's shape.
nlohmann::ordered_json search_answer_json(std::string_view site, SearchKind kind, const nlohmann::json& answer);

}  // namespace pendrel::research
