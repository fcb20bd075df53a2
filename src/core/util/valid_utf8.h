// Texts made fit for a JSON answer: a stored text that is not UTF-8 (a row merged from another
// computer, a file name of another system) is shown with U+FFFD in place of each invalid
// sequence. The stored text itself is never changed. The program's one repair of UTF-8.
#pragma once

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendrel::util {

// The text unchanged when it is valid UTF-8, else with each maximal invalid sequence (the
// longest start of a well-formed character, or one byte) replaced by one U+FFFD, as the
// Unicode standard recommends and JSON writers and browsers do. Names derived from the result
// (the credential-store account of a data folder) rely on exactly this rule.
std::string valid_utf8_text(std::string_view text);

// The value with every string and member name made valid the same way.
nlohmann::ordered_json with_valid_utf8(nlohmann::ordered_json value);

}  // namespace pendrel::util
