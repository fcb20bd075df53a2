// Which addresses of the case-law service may be stored, linked or opened: paths of its web
// site and paths of files on its file storage. Values from stored rows pass these again before
// they become an address.
#pragma once

#include <string_view>

namespace pendrel::research {

// The case-law service's public web site (a secure address, no trailing slash).
inline constexpr std::string_view kResearchSite = "https://www.courtlistener.com";

// A site path: 1 to 300 bytes, begins with "/" but not "//", no "..", and only ASCII letters,
// digits and "/", ".", "_", "-".
bool is_valid_site_path(std::string_view path);

// A storage path: at most 300 bytes, ends with ".pdf" in any case, does not begin with "/",
// and every piece between slashes is non-empty, not "." or "..", and only ASCII letters,
// digits and ".", "_", "-".
bool is_valid_storage_path(std::string_view path);

}  // namespace pendrel::research
