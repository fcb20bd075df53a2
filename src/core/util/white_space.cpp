/*
 * Trims white space by decoding whole characters, forward from the start and backward from the
 * end. The result is a view into the caller's text, so it must not outlive that text.
 */
#include "core/util/white_space.h"

#include <cstddef>
#include <cstdint>

#include "core/util/encoding.h"

namespace pendrel::util {

namespace {

// The start of the last character of text[0, end), or npos when text[end - 1] ends no
// well-formed character.
std::size_t last_char_start(std::string_view text, std::size_t end) {
  std::size_t start = end;
  for (int back = 0; back < 4 && start > 0; ++back) {
    --start;
    if ((static_cast<std::uint8_t>(text[start]) & 0xC0) != 0x80) {
      std::size_t len = 0;
      decode_utf8_at(text, start, len);
      // The character must reach exactly to end: in "a\x80" the step back finds a, whose length 1
      // stops short of end 2, so trimming stops.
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
    const char32_t c = decode_utf8_at(text, begin, len);
    if (len == 0 || !is_white_space(c)) break;
    begin += len;
  }
  std::size_t end = text.size();
  // For a text of white space alone, begin has already reached the end, so this loop does not run
  // and the result is empty.
  while (end > begin) {
    const std::size_t start = last_char_start(text, end);
    if (start == std::string_view::npos || start < begin) break;
    std::size_t len = 0;
    if (!is_white_space(decode_utf8_at(text, start, len))) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace pendrel::util
