// The fixed, bilingual research categories with their search terms, in seven groups. The
// case-law search finds a category by its id and searches for its terms; a term written
// between double quotes is a phrase (the quotes are part of the term).
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>


namespace pendrel::research {

struct ResearchCategory {
  std::string_view id;
  std::string_view group;
  std::string_view es;
  std::string_view en;
  std::vector<std::string_view> terms;
};

struct ResearchCategoryGroup {
  std::string_view key;
  std::string_view es;
  std::string_view en;
};

std::span<const ResearchCategory> research_categories();

// The answer of `research_categories`: [[category objects...], [[key, es, en]...]]. (Object
// members are written in ascending key order, as every answer of the program.)
nlohmann::ordered_json research_categories_json();

}  // namespace pendrel::research
