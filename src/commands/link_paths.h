// The address checks of research_open_link: which paths of the case-law service's site and of
// its file storage may be opened in the browser.
#pragma once

#include <string_view>

namespace pendrel::commands {

// A site path: 1 to 300 bytes, begins with "/" but not "//", no "..", and only ASCII letters,
// digits and "/", ".", "_", "-".
bool is_valid_site_path(std::string_view path);

// A storage path: at most 300 bytes, ends with ".pdf" in any case, does not begin with "/",
// and every piece between slashes is non-empty, not "." or "..", and only ASCII letters,
// digits and ".", "_", "-".
bool is_valid_storage_path(std::string_view path);

}  // namespace pendrel::commands
