// Search folding: how a search text and the text it is matched against are brought to one
// form, so that letter case and the accents of Latin letters do not decide a match.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pendrel::search {

// Every character replaced by its full Unicode lower-case mapping (one character may give
// several), then the combining marks U+0300 to U+036F dropped, then the Latin-1 letters
// U+00E0 to U+00FF brought to their base letter (à-å a, ç c, è-ë e, ì-ï i, ñ n, ò-ö o, ù-ü u,
// ý ÿ y; æ ð ÷ ø þ stay). Bytes that are not UTF-8 are kept as they are. Never fails.
std::string fold_for_search(std::string_view text);

// The folded query split at Unicode white space, empty pieces dropped, in query order. A blank
// query gives no terms.
std::vector<std::string> search_query_terms(std::string_view query);

// True when `needle` occurs in `text` as a contiguous byte sequence; an empty needle always does.
bool text_contains(std::string_view needle, std::string_view text);

}  // namespace pendrel::search
