// Checks of the texts that the lawyer types: trimmed of Unicode white space, counted in
// Unicode scalar values.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::work {

// The text without Unicode White_Space characters at either end. Bytes that are not valid
// UTF-8 are kept as they are.
std::string trim_unicode(std::string_view text);
// The number of Unicode scalar values (each byte of an invalid sequence counts one).
std::size_t scalar_count(std::string_view text);

// Trimmed; empty fails with validation "<field> is required", more than `limit` characters
// with validation "<field> is too long".
std::string check_required_text(std::string_view field, std::string_view text, std::size_t limit);

// None stays none; empty after trimming gives none; more than `limit` characters fails with
// validation `too_long`.
std::optional<std::string> check_optional_text(const std::optional<std::string>& text,
                                               std::size_t limit, std::string_view too_long);

}  // namespace pendrel::work
