// The search request of the research screen and the service address it becomes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::research {

enum class SearchKind { Opinions, Recap };
enum class SearchOrder { Relevance, Newest, Oldest, MostCited, LeastCited };

struct SearchParams {
  SearchKind kind = SearchKind::Opinions;
  std::string q;
  std::optional<std::string> case_name;
  std::optional<std::string> docket_number;
  std::optional<std::string> citation;
  std::vector<std::string> courts;
  std::vector<std::string> categories;
  std::optional<std::string> filed_after;
  std::optional<std::string> filed_before;
  SearchOrder order = SearchOrder::Relevance;
  std::optional<std::string> cursor;
};

// The search address under `site`; validation "bad base URL", "search is too long",
// "invalid court", "search text is too long", "invalid date".
std::string build_search_query(std::string_view site, const SearchParams& params);

// None for absent or blank; trimmed; validation "search text is too long" over `limit`
// characters.
std::optional<std::string> trim_search_text(const std::optional<std::string>& text, std::size_t limit);
// A trimmed date YYYY-MM-DD (month and day of one or two digits) that exists.
std::optional<std::string> check_search_date(const std::optional<std::string>& text);
// application/x-www-form-urlencoded.
std::string form_encode(std::string_view text);

}  // namespace pendrel::research
