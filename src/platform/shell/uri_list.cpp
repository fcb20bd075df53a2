#include "platform/shell/uri_list.h"

#include <glib.h>

namespace pendrel::shell {

std::vector<std::filesystem::path> paths_from_uris(const std::vector<std::string>& uris) {
  std::vector<std::filesystem::path> paths;
  for (const std::string& uri : uris) {
    // Non-file schemes fail to convert; a file: address naming another host is not ours.
    gchar* host = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), &host, nullptr);
    bool local = host == nullptr || g_strcmp0(host, "localhost") == 0 || g_strcmp0(host, g_get_host_name()) == 0;
    if (path != nullptr && local) paths.emplace_back(path);
    g_free(path);
    g_free(host);
  }
  return paths;
}

}  // namespace pendrel::shell
