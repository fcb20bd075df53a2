// Text encodings of bytes.
#pragma once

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

// Appends code point `c` (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, char32_t c);

}  // namespace pendrel::util
