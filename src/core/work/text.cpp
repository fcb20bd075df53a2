#include "core/work/text.h"

#include <cstdint>

#include "core/util/app_error.h"
#include "core/util/white_space.h"

namespace pendrel::work {

namespace {

// The length of the UTF-8 sequence at `i` and its code point; 1 and nullopt-like -1 when the
// byte does not start a valid sequence.
std::size_t decode(std::string_view s, std::size_t i, std::int32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  std::int32_t value = 0;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    len = 2;
    value = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3;
    value = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4;
    value = b0 & 0x07;
  } else {
    cp = -1;
    return 1;
  }
  if (i + len > s.size()) {
    cp = -1;
    return 1;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) {
      cp = -1;
      return 1;
    }
    value = (value << 6) | (b & 0x3F);
  }
  static constexpr std::int32_t kMinForLen[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinForLen[len] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    cp = -1;
    return 1;
  }
  cp = value;
  return len;
}

}  // namespace

std::string trim_unicode(std::string_view text) { return std::string(util::trim_white_space(text)); }

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) {
    std::int32_t cp = 0;
    i += decode(text, i, cp);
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
  if (trimmed.empty()) return std::nullopt;
  if (scalar_count(trimmed) > limit) throw AppError::validation(std::string(too_long));
  return trimmed;
}

}  // namespace pendrel::work
