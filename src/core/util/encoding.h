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

}  // namespace pendrel::util
