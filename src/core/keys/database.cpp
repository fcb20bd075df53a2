/*
 * Turns a raw key and a data folder into an open, migrated database held in the caller's slot.
 * open_database drives the rest: it migrates, installs triggers and indexes, records the app
 * version, and fills the slot only when all of that has succeeded. refresh_credential_entry then
 * reads the lock policy from the config and makes the credential entry match it. The caller's key
 * buffer is wiped at the end, so the slot holds its own copy.
 */
#include "core/keys/database.h"

#include "core/backup/db_copy.h"
#include "core/db/keyed.h"
#include "core/db/local_indexes.h"
#include "core/sync/triggers.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/time_text.h"

namespace pendrel::keys {

std::span<const std::uint8_t, 32> database_key(const OpenDatabase& open) {
  if (open.key.size() != 32) throw AppError::crypto();
  return std::span<const std::uint8_t, 32>(open.key.data(), 32);
}

namespace fs = std::filesystem;

MigrationInfo migrate_database(db::Db& db, std::span<const std::uint8_t, 32> key,
                               const fs::path& backups_dir, std::string_view app_version) {
  // The runner never receives the key as an argument; the callback carries it to the backup code.
  // It captures by reference, so it is valid only during this call.
  return db::run_migrations(db, backups_dir, app_version,
                            [&](db::Db& conn, const std::string& prefix) {
                              return backup::backup_database_copy(conn, key, backups_dir, prefix);
                            });
}

MigrationInfo open_database(std::optional<OpenDatabase>& slot, const fs::path& data_dir,
                            std::string_view app_version, CredentialStore& credentials,
                            std::string_view now_text, util::SecretBytes& key) {
  // The caller's buffer is zero on every way out, whatever happens below.
  struct WipeOnExit {
    // A reference, so the destructor clears the caller's own buffer and not a copy, on a normal
    // return and on a throw alike.
    util::SecretBytes& key;
    ~WipeOnExit() { util::wipe(key.data(), key.size()); }
  } wipe_on_exit{key};

  // Emptied before the first check that can throw, so even a key of the wrong length leaves the
  // state locked.
  slot.reset();
  if (key.size() != 32) throw AppError::crypto();
  const std::span<const std::uint8_t, 32> key_span(key.data(), 32);

  db::Db db = db::open_existing_with_raw_key(data_dir / kDatabaseFileName, key_span);
  // From here a failure leaves the function with `db`, which closes it.
  MigrationInfo info = migrate_database(db, key_span, data_dir / kBackupsFolderName, app_version);
  sync::install_sync_triggers(db);
  db::install_local_indexes(db);
  record_install_history(db, app_version);

  // The key is cloned because wipe_on_exit zeroes the original when this function returns.
  slot.emplace(OpenDatabase{std::move(db), key.clone()});
  refresh_credential_entry(slot, data_dir, credentials, now_text);
  return info;
}

void record_install_history(db::Db& db, std::string_view app_version) {
  db::Stmt seen = db.prepare("SELECT 1 FROM install_history WHERE app_version = ?1");
  seen.bind(1, app_version);
  if (seen.step()) return;
  // Read after the migrations have run, so the row holds the version they reached: a database
  // taken from 9 to 12 is recorded as 12.
  const std::uint32_t version = db::read_schema_version(db);
  db::Stmt insert = db.prepare(
      "INSERT INTO install_history (app_version, schema_version, first_seen_at) "
      "VALUES (?1, ?2, ?3)");
  insert.bind_all(app_version, static_cast<std::int64_t>(version), util::now_rfc3339()).run();
}

void refresh_credential_entry(const std::optional<OpenDatabase>& slot, const fs::path& data_dir,
                              CredentialStore& credentials, std::string_view now_text) {
  if (!slot) return;
  const lockout::LockPolicy policy = lockout::read_config(data_dir).lock;
  if (policy.mode == lockout::LockPolicy::Mode::Always) {
    try {
      credentials.remove();
    } catch (const AppError&) {
    }
    // Under Always there is no activity to stamp, so last_active is left alone.
    return;
  }
  std::string hex = util::to_hex(slot->key.span());
  try {
    credentials.set(hex);
  } catch (const AppError&) {
  }
  // Reached after a refused set too, since the AppError is caught above.
  util::wipe(hex.data(), hex.size());
  lockout::record_last_active(data_dir, now_text);
}

void save_locale(const fs::path& data_dir, lockout::Locale locale) {
  lockout::Config config = lockout::read_config(data_dir);
  config.locale = locale;
  lockout::write_config(data_dir, config);
}

void insert_profile_row(db::Db& db, std::string_view id, std::string_view full_name,
                        std::string_view email, std::string_view firm_name,
                        std::string_view bar_number, std::string_view now) {
  // Parameter ?6 appears twice, so one bound time fills both created_at and updated_at.
  db.prepare(
        "INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6)")
      .bind_all(id, full_name, email, firm_name, bar_number, now)
      .run();
}

}  // namespace pendrel::keys
