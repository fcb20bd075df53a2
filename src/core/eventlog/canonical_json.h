// The one text form in which activity-log payloads are stored and hashed, and the reader that
// takes a stored payload back.
//
// The canonical form is compact JSON: no white space outside strings, object members in
// ascending byte order of their keys at every depth, integers in plain decimal, and strings
// escaped with the short escapes only (\" \\ \b \t \n \f \r, \u00XX for the other control
// characters); every other byte, invalid UTF-8 included, stands as itself. Writing it never
// fails, so the hash of an entry can always be computed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendrel::eventlog {

// Appends the canonical text of `value`. A fractional number is written in the shortest form
// that reads back as the same double ("0.5", "1e+100"); one that is not finite as null.
void append_canonical_json(std::string& out, const nlohmann::json& value);
std::string canonical_json(const nlohmann::json& value);

// Reads stored payload text. Standard JSON, except that string contents are taken byte for
// byte (invalid UTF-8 is kept, not refused), so every text the canonical writer produced
// reads back as the value it was written from. Nullopt when the text is not one JSON value
// (surrounding white space allowed) or nests deeper than 512 levels.
std::optional<nlohmann::json> parse_stored_json(std::string_view text);

// True when `text` is already the canonical text of the value parse_stored_json reads from it,
// so that canonical_json(*parse_stored_json(text)) == text. Decided in one pass without building
// the value; false (never a wrong true) for the forms it does not decide itself: fractional
// numbers, escaped object keys, integers beyond 64 bits. Callers then take the slow path.
bool is_canonical_json(std::string_view text);

}  // namespace pendrel::eventlog
