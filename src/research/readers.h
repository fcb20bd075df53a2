// The checks and readers of the case-law service's values: record ids, site paths and storage
// paths of PDF files before they go into an address or a stored item, and the lenient readers
// that take texts, integers, dates, paths and display text out of the service's JSON answers.
// Also the request addresses of the REST interface and the reading of its error answers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendrel::research {

// 1 to 12 ASCII digits, else validation "invalid id".
void check_service_id(std::string_view id);
bool is_service_id(std::string_view id);
// A relative path of a PDF on the storage host, else validation "invalid file path".
void check_storage_pdf_path(std::string_view path);

// The member as text: a string trimmed at both ends (none when empty), a number as its JSON
// text; none for any other type, a missing member or a value that is not an object.
std::optional<std::string> json_str_field(const nlohmann::json& value, std::string_view key);
// An integer member, a decimal text with an optional sign, else 0.
std::int64_t json_int_field(const nlohmann::json& value, std::string_view key);
// The text cut to its first 10 characters.
std::optional<std::string> json_date_field(const nlohmann::json& value, std::string_view key);
std::optional<std::string> json_site_path_field(const nlohmann::json& value, std::string_view key);
std::optional<std::string> json_storage_path(const nlohmann::json& value, std::string_view key);
// clean_display_text of the member; none when that is empty.
std::optional<std::string> json_display_text(const nlohmann::json& value, std::string_view key);

// Service text made plain for display: cleaned of markup (the search's <mark> highlights go,
// their text stays), six character references turned back into characters, white space runs
// collapsed to single spaces and none at the ends.
std::string clean_display_text(std::string_view text);
// A search snippet: HTML in which only <mark> elements remain.
std::string clean_snippet(std::string_view html);

// Split at runs of Unicode white space, joined with single spaces. A byte that is not part of
// well-formed UTF-8 is kept as it is and is never white space.
std::string collapse_spaces(std::string_view text);
// The first `count` Unicode scalar values (a byte that is not part of well-formed UTF-8
// counts as one).
std::string first_chars(std::string_view text, std::size_t count);

// The service's JSON answer: nesting deeper than kMaxJsonDepth, or a text that is not JSON,
// gives none.
inline constexpr std::size_t kMaxJsonDepth = 128;
std::optional<nlohmann::json> parse_service_json(std::string_view text);

// site + "/api/rest/v4/" + path without its leading slashes.
std::string research_api_url(std::string_view site, std::string_view path);
// An address of the REST interface: it begins with site + "/api/rest/v4/", holds no control
// character, space or backslash, no ".." in its path, and is at most 7,999 bytes; else
// validation "unexpected URL". The query (search text, a cursor's token) may hold anything
// encoded.
void check_research_url(std::string_view site, std::string_view url);

// A Retry-After value in whole seconds: printable ASCII and tabs only, trimmed, digits with
// an optional "+", no overflow; else none (an HTTP date included).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);
// The "detail" text of an error body (its first 8,192 bytes only), cut to 300 characters.
std::optional<std::string> error_detail(std::string_view body);

}  // namespace pendrel::research
