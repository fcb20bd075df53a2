#include "ports/window_events.h"

#include <system_error>

#include <nlohmann/json.hpp>

#include "ports/host.h"
#include "ports/pending.h"

namespace pendrel::ports {

std::vector<std::filesystem::path> keep_regular_files(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::filesystem::path> kept;
  for (const auto& path : paths) {
    std::error_code ec;
    // status() follows links; any error (missing, no permission, loop) leaves the path out.
    if (std::filesystem::is_regular_file(std::filesystem::status(path, ec)) && !ec) kept.push_back(path);
  }
  return kept;
}

bool handle_files_dropped(const std::vector<std::filesystem::path>& paths, Pending& pending, Host& host) {
  std::vector<std::filesystem::path> kept = keep_regular_files(paths);
  if (kept.empty()) return false;
  try {
    PickedFiles picked = new_pending_token(pending, std::move(kept));
    host.emit_event("files-dropped", nlohmann::json::parse(write_pending_files_json(picked)));
    return true;
  } catch (const std::exception&) {
    // Dropping is best effort toward the window: nothing to report to anyone.
    return false;
  }
}

}  // namespace pendrel::ports
