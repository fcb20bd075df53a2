// Unlocking with the password, recovery with the recovery key, and changing the password.
// The database key never changes: only its copy wrapped under the password is replaced.
// Each runs while the caller holds the application state's lock.
#pragma once

#include <string_view>

#include "core/keys/key_file.h"
#include "core/keys/key_state.h"

namespace pendrel::keys {

// Not set up: not_set_up. Otherwise reads keys.json, unwraps with the password (no password
// rule here) and opens the database, also when it is already open. Throws the reader's and
// the unwrap's errors (invalid_password) and those of opening.
MigrationInfo unlock_database(KeyState& state, std::string_view password);

// Not set up: not_set_up; a short new password: validation (before the key is looked at);
// then the recovery record is opened with the decoded key (invalid_recovery_key), the database
// opened, and the password record replaced under the new password.
MigrationInfo recover_with_key(KeyState& state, std::string_view recovery_key,
                               std::string_view new_password);

// Replaces the password record after checking the new password's rule and the current
// password. Needs no open database and touches neither it nor the credential store.
void change_password(const std::filesystem::path& data_dir, std::string_view current,
                     std::string_view new_password);

// Wraps `key` under the new password with the file's own Argon2 parameters and replaces the
// file's password record in memory; on failure the file is unchanged. Throws AppError crypto.
void rewrap_password_record(KeyFile& file, std::span<const std::uint8_t, 32> key,
                            std::string_view new_password);

}  // namespace pendrel::keys
