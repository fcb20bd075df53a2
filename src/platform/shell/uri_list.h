// Dropped files arrive as a text/uri-list: file addresses become local paths.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pendrel::shell {

// The local paths of the file: addresses in `uris`, in order; other addresses (remote files,
// other schemes, malformed ones) are left out.
std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris);

}  // namespace pendrel::shell
