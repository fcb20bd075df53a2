// Where the application stands (needs setup, locked, unlocked) and locking.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/keys/key_state.h"
#include "core/lockout/config.h"

namespace pendrel::keys {

enum class Stage { NeedsSetup, Locked, Unlocked };

struct AppStatus {
  Stage stage = Stage::NeedsSetup;
  lockout::Locale locale = lockout::Locale::Es;
  std::string app_version;
  std::optional<std::uint32_t> schema_version;  // while unlocked only
  std::uint32_t latest_schema_version = 0;
  std::filesystem::path data_dir;
  lockout::LockPolicy lock;
};

// Computes the status; the caller holds the application state's lock. Unlocked whenever the
// slot holds a connection (its user_version read: AppError database on failure); otherwise
// locked or needs_setup by the set-up test. Locale and policy from config.json (its defaults
// when unreadable).
AppStatus read_app_status(const std::filesystem::path& data_dir, std::string_view app_version,
                          std::optional<OpenDatabase>& slot);

// The JSON answer of the status: stage, locale, app_version, schema_version (null unless
// unlocked), latest_schema_version, data_dir, lock (the policy's compact form). The caller
// refuses a data folder whose path is not valid UTF-8 before asking for the answer.
nlohmann::ordered_json app_status_to_json(const AppStatus& status);

// Locks: refused with session_already_open while a work session is open; otherwise closes the
// connection, wipes the key and removes the credential entry (its failure ignored).
void lock_data(KeyState& state);

}  // namespace pendrel::keys
