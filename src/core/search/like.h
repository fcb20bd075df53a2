// Search texts for SQL LIKE. The pattern is always bound as a parameter of a statement whose
// LIKE names the backslash as escape character (LIKE ?n ESCAPE '\'); the escaping keeps the
// user's "%" and "_" literal.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pendrel::search {

// Backslashes doubled first, then "%" → "\%" and "_" → "\_".
std::string escape_like(std::string_view text);

// "%" + escaped trimmed query + "%", matching the text anywhere in a column; nullopt (no text
// filter) when the query is absent or empty after trimming Unicode white space.
std::optional<std::string> contains_pattern(const std::optional<std::string>& query);

}  // namespace pendrel::search
