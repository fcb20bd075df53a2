// The program's logo as the window's icon, from the assets built into the program.
#pragma once

#include <string_view>

#include <gdk-pixbuf/gdk-pixbuf.h>

namespace pendrel::shell {

// Where the logo is among the embedded files.
inline constexpr std::string_view kProgramIconPath = "assets/icons/pendrel-mark.png";

// The logo decoded (a new reference, the caller's to drop), or nullptr when it cannot be read.
GdkPixbuf* program_icon();

}  // namespace pendrel::shell
