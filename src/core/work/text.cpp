/*
 * Both checks trim first and measure afterwards, so white space at the ends never counts against a
 * limit, and what they return is the trimmed text.
 */
#include "core/work/text.h"

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/white_space.h"

namespace pendrel::work {

std::string trim_unicode(std::string_view text) { return std::string(util::trim_white_space(text)); }

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::size_t len = 0;
    util::decode_utf8_at(text, i, len);
    // Stepping at least one byte also keeps the loop from standing still at a bad one. "ñ"
    // advances 2 and counts once.
    i += len == 0 ? 1 : len;  // a byte that starts no character counts as one
  }
  return count;
}

std::string check_required_text(std::string_view field, std::string_view text, std::size_t limit) {
  std::string trimmed = trim_unicode(text);
  if (trimmed.empty()) throw AppError::validation(std::string(field) + " is required");
  if (scalar_count(trimmed) > limit) throw AppError::validation(std::string(field) + " is too long");
  return trimmed;
}

std::optional<std::string> check_optional_text(const std::optional<std::string>& text,
                                               std::size_t limit, std::string_view too_long) {
  if (!text) return std::nullopt;
  std::string trimmed = trim_unicode(*text);
  // Blank text is treated as absent, so a returned value is never an empty string.
  if (trimmed.empty()) return std::nullopt;
  if (scalar_count(trimmed) > limit) throw AppError::validation(std::string(too_long));
  return trimmed;
}

}  // namespace pendrel::work
