// Writing compact JSON text directly, for answers too large to build as a value first. The
// bytes are exactly those nlohmann's dump() writes for the same value: the same escapes
// (\" \\ \b \f \n \r \t, other control characters as lower-case \u00xx, everything else as
// it is), no spaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::util {

// Appends `text` as a quoted JSON string, byte for byte: the caller has made sure it is UTF-8.
// Eight bytes are looked at a time, so long texts with few escapes go fast.
void append_json_escaped(std::string& out, std::string_view text);

// Appends `text` as a JSON string. A text that is not UTF-8 (a row merged from another
// computer) is written with U+FFFD in place of each invalid sequence, as valid_utf8_text does.
void append_json_string(std::string& out, std::string_view text);

// Appends the string, or null.
void append_json_optional_string(std::string& out, const std::optional<std::string>& text);

void append_json_int(std::string& out, std::int64_t value);

inline void append_json_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

}  // namespace pendrel::util
