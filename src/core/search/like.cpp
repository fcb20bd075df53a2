/*
 * Builds LIKE patterns that find a user's text literally.
 */
#include "core/search/like.h"

#include "core/util/text.h"

namespace pendrel::search {

std::string escape_like(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    // A single pass over the input, so added backslashes are not escaped again: \% becomes \\\%.
    if (c == '\\' || c == '%' || c == '_') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::optional<std::string> contains_pattern(const std::optional<std::string>& query) {
  if (!query) return std::nullopt;
  std::string_view trimmed = util::trim_white_space(*query);
  if (trimmed.empty()) return std::nullopt;
  // "  50% " gives %50\%%, where only the outer signs are wildcards.
  return "%" + escape_like(trimmed) + "%";
}

}  // namespace pendrel::search
