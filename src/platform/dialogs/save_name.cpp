#include "platform/dialogs/save_name.h"

#include <cstdint>

namespace pendrel::dialogs {
namespace {

constexpr std::string_view kRemoved = "\\/:*?\"<>|";

bool is_unicode_space(std::uint32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

// True when every character of `text` is white space. Bytes that do not decode as UTF-8 count
// as visible characters.
bool is_blank(std::string_view text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text.data());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char c = s[i];
    std::uint32_t code = 0;
    std::size_t len = 1;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      code = ((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      len = 2;
    } else if ((c & 0xF0) == 0xE0 && i + 2 < text.size()) {
      code = ((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      len = 3;
    } else {
      return false;
    }
    if (!is_unicode_space(code)) return false;
    i += len;
  }
  return true;
}

}  // namespace

std::string clean_save_name(std::string_view suggested, std::string_view extension) {
  // The removed characters are ASCII, so dropping bytes never splits a UTF-8 sequence.
  std::string cleaned;
  cleaned.reserve(suggested.size());
  for (char c : suggested) {
    if (kRemoved.find(c) == std::string_view::npos) cleaned.push_back(c);
  }
  if (is_blank(cleaned)) return "pendrel." + std::string(extension);
  return cleaned;
}

}  // namespace pendrel::dialogs
