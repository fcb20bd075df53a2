// The file name a save dialog starts with, made from the name a command suggests.
#pragma once

#include <string>
#include <string_view>

namespace pendrel::dialogs {

// Removes the nine characters \ / : * ? " < > | from `suggested` and changes nothing else
// (spaces, dots, letters outside ASCII and control characters stay). When what is left is
// empty or white space only, answers "pendrel." + `extension`.
std::string clean_save_name(std::string_view suggested, std::string_view extension);

}  // namespace pendrel::dialogs
