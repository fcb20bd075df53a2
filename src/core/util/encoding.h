// Text encodings of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::util {

// Lower-case hexadecimal.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Hexadecimal of either case; nullopt for an odd length or a character that is not a digit.
std::optional<std::vector<std::uint8_t>> from_hex(std::string_view text);

// The value of one hexadecimal digit of either case, or -1 for any other character.
int hex_value(char c);

// Standard base64 (RFC 4648 section 4: "A"-"Z", "a"-"z", "0"-"9", "+", "/") with "=" padding.
std::string to_base64(std::span<const std::uint8_t> bytes);
// Strict decoding: the length is a multiple of 4, padding is present and canonical, the
// unused bits of the last character are zero, and nothing else appears (no white space).
// Nullopt for anything else.
std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text);

// True when the bytes are well-formed UTF-8 (no overlong forms, surrogates or values above
// U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The well-formed UTF-8 character that starts at `pos` (below text.size()) and its byte length
// in `len`; `len` is 0 when the bytes there are not one (a stray or missing continuation byte,
// an overlong form, a surrogate, a value above U+10FFFF, a sequence cut short).
inline char32_t decode_utf8_at(std::string_view text, std::size_t pos, std::size_t& len) {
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
  constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kMinForLength[need] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  len = need;
  return value;
}

// The character at `pos` (below text.size()), moving `pos` past it. A byte that starts no
// well-formed character (as decode_utf8_at judges) is passed over alone and reads as U+FFFD,
// so that it never merges with its neighbours nor reads as any character of its own.
inline char32_t next_utf8_char(std::string_view text, std::size_t& pos) {
  std::size_t len = 0;
  const char32_t c = decode_utf8_at(text, pos, len);
  if (len == 0) {
    pos += 1;
    return 0xFFFD;
  }
  pos += len;
  return c;
}

// Appends code point `c` as UTF-8 (meant for U+0000 to U+10FFFF less the surrogates; any value
// below U+200000 is written in the bit layout of its length).
void append_utf8(std::string& out, char32_t c);

}  // namespace pendrel::util
