// Text rules shared by every writer and search of user texts: trimming of Unicode white space
// and lengths counted in characters (Unicode scalar values), never bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendrel::search {

// The text without the characters of the Unicode White_Space property at both ends (spaces,
// tabs, line breaks, no-break space, ideographic space and the rest). White space inside the
// text is kept as it is. Bytes that are not valid UTF-8 are never trimmed.
std::string_view trim_white_space(std::string_view text);

// The number of characters of UTF-8 text: one per lead byte, so a four-byte emoji and an
// accented letter count once each. Stray continuation bytes are not counted.
std::size_t count_chars(std::string_view text);

}  // namespace pendrel::search
