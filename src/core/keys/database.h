// Opening the data folder's encrypted database: the way the application becomes unlocked.
// These functions run inside a command's blocking job while the caller holds the application
// state's lock; they work over plain parameters so that the state type stays the caller's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/db/migrations.h"
#include "core/keys/credential_store.h"
#include "core/lockout/config.h"
#include "core/util/secret.h"

namespace pendrel::keys {

using db::MigrationInfo;

inline constexpr std::string_view kDatabaseFileName = "pendrel.db";
inline constexpr std::string_view kKeyFileName = "keys.json";
inline constexpr std::string_view kBackupsFolderName = "backups";

// The open-database slot of the application state: the connection together with its 32-byte
// key. An empty optional is "locked".
struct OpenDatabase {
  db::Db db;
  util::SecretBytes key;
};

// The slot's key as the 32 bytes the vault, backups and sync take (crypto when it has another
// length, which an opened slot never has).
std::span<const std::uint8_t, 32> database_key(const OpenDatabase& open);

// Runs the migrations on a keyed connection, with the verified pre-migration copy written into
// `backups_dir`. Throws the runner's AppError.
MigrationInfo migrate_database(db::Db& db, std::span<const std::uint8_t, 32> key,
                               const std::filesystem::path& backups_dir,
                               std::string_view app_version);

// Opens the data folder's pendrel.db with `key` into `slot`:
//   1. closes and empties the slot (the caller also forgets the open work-session id);
//   2. open_existing_with_raw_key (a database error for a missing, empty or damaged file: the
//      file is never created here, only setup makes it);
//   3. migrations, with the pre-migration copy in the folder "backups";
//   4. the change-tracking triggers;
//   5. the install record of `app_version`;
//   6. fills the slot with the connection and a copy of the key;
//   7. refresh_credential_entry (never fails).
// On every path out `key` is wiped to zeros. On failure the slot stays empty (locked) and the
// connection is closed. `now_text` is the state clock's current time (for last_active).
MigrationInfo open_database(std::optional<OpenDatabase>& slot,
                            const std::filesystem::path& data_dir, std::string_view app_version,
                            CredentialStore& credentials, std::string_view now_text,
                            util::SecretBytes& key);

// One install_history row per application version, made the first time that version opens the
// data, with the schema version it left the database at (time from the system clock).
// Throws AppError database.
void record_install_history(db::Db& db, std::string_view app_version);

// Brings the OS credential-store entry in line with the lock policy of config.json after an
// opening: Always deletes it; After and Never store the key as 64 hexadecimal digits and stamp
// last_active (After only). Does nothing while locked. Never fails.
void refresh_credential_entry(const std::optional<OpenDatabase>& slot,
                              const std::filesystem::path& data_dir,
                              CredentialStore& credentials, std::string_view now_text);

// Stores the interface language in config.json, keeping its lock policy. Throws AppError io.
void save_locale(const std::filesystem::path& data_dir, lockout::Locale locale);

// The one write of the profile row, made by first-run setup; `now` goes into both created_at
// and updated_at. Throws AppError database.
void insert_profile_row(db::Db& db, std::string_view id, std::string_view full_name,
                        std::string_view email, std::string_view firm_name,
                        std::string_view bar_number, std::string_view now);

}  // namespace pendrel::keys
