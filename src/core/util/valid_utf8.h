// Texts made fit for a JSON answer: a stored text that is not UTF-8 (a row merged from another
// computer, a file name of another system) is shown with U+FFFD in place of each invalid
// sequence. The stored text itself is never changed.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace pendrel::util {

// The text unchanged when it is valid UTF-8, else with each invalid sequence replaced.
std::string valid_utf8_text(const std::string& text);

// The value with every string and member name made valid the same way.
nlohmann::ordered_json with_valid_utf8(nlohmann::ordered_json value);

}  // namespace pendrel::util
