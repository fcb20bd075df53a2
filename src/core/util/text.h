// The rules of the texts a lawyer types, the same for every writer and search of them: trimmed
// of Unicode white space at both ends (trim_white_space, core/util/white_space.h), lengths
// counted in characters (Unicode scalar values), never bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/white_space.h"

namespace pendrel::util {

// The number of characters of UTF-8 text: a four-byte emoji and an accented letter count once
// each. Each byte that starts no well-formed character counts as one.
std::size_t count_chars(std::string_view text);

// The trimmed text. AppError validation "<field> is required" when nothing is left, "<field>
// is too long" when it has more than `limit` characters (exactly `limit` passes).
std::string check_required_text(std::string_view field, std::string_view text, std::size_t limit);

// None stays none; empty after trimming gives none; more than `limit` characters fails with
// validation `too_long`.
std::optional<std::string> check_optional_text(const std::optional<std::string>& text, std::size_t limit,
                                               std::string_view too_long);

// The trimmed text, or nullopt for an absent, empty or white-space-only one. No limit.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

}  // namespace pendrel::util
