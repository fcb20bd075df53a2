/*
 * Counts the characters of a text and checks typed texts. The three checks trim first, so white
 * space at the ends neither satisfies a required text nor counts toward a limit. Each returns its
 * own copy, because the trimmed view still points into the caller's text.
 */
#include "core/util/text.h"

#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::util {

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t len = 0;
    decode_utf8_at(text, i, len);
    // Stepping at least one byte keeps the loop moving: "a\xFF" "b" advances 1, 1 and 1 and counts
    // 3, while a four-byte emoji advances 4 and counts 1.
    i += len == 0 ? 1 : len;  // a byte that starts no character counts as one
  }
  return count;
}

std::string check_required_text(std::string_view field, std::string_view text, std::size_t limit) {
  std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) throw AppError::validation(std::string(field) + " is required");
  if (count_chars(trimmed) > limit) throw AppError::validation(std::string(field) + " is too long");
  return std::string(trimmed);
}

std::optional<std::string> check_optional_text(const std::optional<std::string>& text, std::size_t limit,
                                               std::string_view too_long) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  if (count_chars(trimmed) > limit) throw AppError::validation(std::string(too_long));
  return std::string(trimmed);
}

std::optional<std::string> trim_to_option(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

}  // namespace pendrel::util
