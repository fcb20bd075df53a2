// What the unlocking operations need of the application state, as plain references: the
// caller (a command job) builds it from the state record while it holds the state's lock and
// keeps that lock for the whole operation.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/keys/credential_store.h"
#include "core/keys/database.h"
#include "core/keys/key_file.h"
#include "core/util/time_text.h"

namespace pendrel::keys {

struct KeyState {
  const std::filesystem::path& data_dir;
  std::string_view app_version;
  std::optional<OpenDatabase>& slot;                // empty means locked
  std::optional<std::string>& open_session_id;      // forgotten whenever the database is reopened
  CredentialStore& credentials;
  const KdfParams& kdf;                             // for new key records (setup)
  const std::function<util::TimePoint()>& clock;    // the state's clock
};

// The set-up test: both keys.json and pendrel.db exist in the folder (keys.json tested first).
// A file whose metadata cannot be read counts as absent.
bool is_set_up(const std::filesystem::path& data_dir);

// Opens the database into the state's slot with `key` (see open_database): forgets the open
// work session first, stamps with the state's clock. `key` is wiped on every way out.
MigrationInfo open_into_state(KeyState& state, util::SecretBytes& key);

}  // namespace pendrel::keys
