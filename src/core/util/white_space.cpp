#include "core/util/white_space.h"

#include <cstddef>
#include <cstdint>

namespace pendrel::util {

namespace {

// The well-formed character that starts at `pos` and its byte length in `len`; zero length
// when the bytes there are not a well-formed character (overlong, surrogate, above U+10FFFF,
// cut short).
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  len = 0;
  if (lead < 0x80) {
    len = 1;
    return lead;
  }
  std::size_t need = 0;
  char32_t value = 0;
  if ((lead & 0xE0) == 0xC0) {
    need = 2;
    value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    need = 3;
    value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    need = 4;
    value = lead & 0x07;
  } else {
    return 0;
  }
  if (pos + need > text.size()) return 0;
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinForLength[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  len = need;
  return value;
}

// The start of the last character of text[0, end), or npos when text[end - 1] ends no
// well-formed character.
std::size_t last_char_start(std::string_view text, std::size_t end) {
  std::size_t start = end;
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) {
      std::size_t len = 0;
      decode_at(text, start, len);
      return (len != 0 && start + len == end) ? start : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

}  // namespace

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(text, begin, len);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = last_char_start(text, end);
    if (start == std::string_view::npos || start < begin) break;
    std::size_t len = 0;
    if (!is_white_space(decode_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace pendrel::util
