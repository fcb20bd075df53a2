// The two checks of texts typed by the user: a required text with a length limit, and an
// optional text. Both trim Unicode white space at the ends; limits count characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::cases {

// The trimmed text. AppError validation "<field> is required" when nothing is left, "<field>
// is too long" when it has more than `limit` characters (exactly `limit` passes).
std::string check_text_field(std::string_view field, std::string_view text, std::size_t limit);

// The trimmed text, or nullopt for an absent, empty or white-space-only one. No limit.
std::optional<std::string> trim_to_option(const std::optional<std::string>& text);

}  // namespace pendrel::cases
