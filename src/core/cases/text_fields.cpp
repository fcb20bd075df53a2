/*
 * Trims user text and either requires something to remain or turns nothing into nullopt.
 */
#include "core/cases/text_fields.h"

#include "core/search/text.h"
#include "core/util/app_error.h"

namespace pendrel::cases {

std::string check_text_field(std::string_view field, std::string_view text, std::size_t limit) {
  std::string_view trimmed = search::trim_white_space(text);
  if (trimmed.empty()) throw AppError::validation(std::string(field) + " is required");
  // Counts the trimmed text, so surrounding white space never uses up the limit: with limit 3, "
  // abc " passes and "abcd" is refused.
  if (search::count_chars(trimmed) > limit) throw AppError::validation(std::string(field) + " is too long");
  return std::string(trimmed);
}

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = search::trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace pendrel::cases
