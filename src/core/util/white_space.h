// The one trimmer of Unicode white space of the backend: every check and search of the texts a
// lawyer types trims the same characters.
#pragma once

#include <string_view>

namespace pendrel::util {

// True for the code points of the Unicode White_Space property (Unicode 15): tab, line feed,
// vertical tab, form feed, carriage return, space, next line, no-break space, ogham space mark,
// the spaces U+2000 to U+200A, line and paragraph separators, narrow no-break space, medium
// mathematical space and ideographic space.
bool is_white_space(char32_t c);

// The text without White_Space characters at both ends; white space inside is kept. Only
// well-formed UTF-8 is trimmed: an invalid byte, or an overlong form of a space, ends the
// trimming there.
std::string_view trim_white_space(std::string_view text);

}  // namespace pendrel::util
