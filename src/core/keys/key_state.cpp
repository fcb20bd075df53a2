/*
 * Tells whether a data folder is set up and opens its database into the caller's state. The
 * session id is dropped before the open, so it stays dropped even if opening throws.
 */
#include "core/keys/key_state.h"

#include <system_error>

namespace pendrel::keys {

namespace fs = std::filesystem;

namespace {

bool exists_by_metadata(const fs::path& path) {
  std::error_code ec;
  // Follows links, so a dangling link counts as absent.
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status);
}

}  // namespace

bool is_set_up(const fs::path& data_dir) {
  return exists_by_metadata(data_dir / kKeyFileName) && exists_by_metadata(data_dir / kDatabaseFileName);
}

MigrationInfo open_into_state(KeyState& state, util::SecretBytes& key) {
  state.open_session_id.reset();
  const std::string now = util::format_rfc3339(state.clock());
  return open_database(state.slot, state.data_dir, state.app_version, state.credentials, now, key);
}

}  // namespace pendrel::keys
