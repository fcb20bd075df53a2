// The list that names the engine's faces in font-index order (assets/fonts/faces.txt): the
// program and the engine's tests read the one list, so the faces they hand in cannot drift.
#pragma once

#include <string_view>
#include <vector>

namespace pendrel::typeset {

// The file names of a face list, in order: one a line, blanks around a name ignored, empty
// lines and lines starting with '#' skipped. The views point into `list`.
std::vector<std::string_view> face_files(std::string_view list);

}  // namespace pendrel::typeset
