/*
 * Performs first-time setup of a data folder and leaves the database open in the caller's state.
 * run_setup makes its checks before it touches the disk, moves leftovers aside, wraps one random
 * database key under the password and under a new recovery secret, builds the database and writes
 * keys.json after it. That order matters: until keys.json exists is_set_up answers false, so a
 * setup that failed earlier can be run again. The returned recovery key is the caller's only
 * chance to show it, as it is not stored in readable form.
 */
#include "core/keys/setup.h"

#include <fcntl.h>
#include <stdio.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "core/db/keyed.h"
#include "core/db/local_indexes.h"
#include "core/sync/triggers.h"
#include "core/keys/recovery_key.h"
#include "core/util/app_error.h"
#include "core/util/crypto.h"
#include "core/util/data_folder_target.h"
#include "core/util/files.h"
#include "core/util/ids.h"
#include "core/util/scope_exit.h"

namespace pendrel::keys {

namespace fs = std::filesystem;

namespace {

std::string utc_compact(util::TimePoint now) {
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // Fourteen digits and the terminating zero fit: 5 March 2024, 07:08:09 UTC gives
  // "20240305070809".
  char text[16];
  std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &tm);
  return text;
}

// Renames without ever replacing an existing target. Answers false when the target exists.
bool rename_no_replace(const fs::path& from, const fs::path& to) {
  if (util::rename_without_replacing(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str()) == 0) return true;
  if (errno == EEXIST) return false;
  throw AppError::io_errno("cannot move " + from.filename().string() + " aside", errno);
}

util::SecretBytes random_bytes(std::size_t size) {
  util::SecretBytes bytes(size);
  util::random_fill(bytes.span());
  return bytes;
}

}  // namespace

// The new name drops the extension, as in "pendrel.orphan-20240305070809"; if that is taken, "-2",
// "-3" and so on are tried, up to "-1000". The rename itself detects a taken name, so no other
// process can slip in between a test and the move.
fs::path move_aside_orphan(const fs::path& file, util::TimePoint now) {
  const std::string base = file.stem().string() + ".orphan-" + utc_compact(now);
  for (int n = 1;; ++n) {
    fs::path target = file.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    if (rename_no_replace(file, target)) return target;
    if (n >= 1000) throw AppError::io("cannot move " + file.filename().string() + " aside: too many orphans");
  }
}

std::string run_setup(KeyState& state, const ProfileInput& profile, std::string_view password,
                      lockout::Locale locale) {
  if (is_set_up(state.data_dir)) throw AppError::already_set_up();
  const ProfileInput clean = validate_profile_input(profile);
  check_password_rules(password);

  util::create_private_dir(state.data_dir);
  util::mark_data_folder(state.data_dir);
  // The locale first: once keys.json exists the folder counts as set up, and a failure after
  // that point would leave a folder whose recovery key nobody has seen.
  save_locale(state.data_dir, locale);

  for (std::string_view name : {kDatabaseFileName, kKeyFileName}) {
    const fs::path stray = state.data_dir / name;
    std::error_code ec;
    // Looks at the entry itself, not a link's target: a dangling link, which is_set_up counts as
    // absent, is moved aside too.
    if (fs::exists(fs::symlink_status(stray, ec))) move_aside_orphan(stray, state.clock());
  }

  util::SecretBytes database_key = random_bytes(32);
  util::SecretBytes recovery_secret = random_bytes(kRecoverySecretSize);
  std::string recovery_key =
      encode_recovery_key(std::span<const std::uint8_t, kRecoverySecretSize>(recovery_secret.data(), kRecoverySecretSize));
  const util::ScopeExit wipe_recovery_key([&recovery_key] { util::wipe(recovery_key.data(), recovery_key.size()); });
  // A view into database_key, valid only until that is moved into the slot below.
  const std::span<const std::uint8_t, 32> key_span(database_key.data(), 32);

  KeyFile key_file;
  key_file.version = 1;
  // Stored beside the copies because unwrapping must use the same costs as the two wraps below.
  key_file.kdf = state.kdf;
  key_file.password = wrap_database_key(
      key_span, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, state.kdf);
  key_file.recovery = wrap_database_key(key_span, recovery_secret.span(), state.kdf);
  recovery_secret.clear();

  // The slot is emptied before the new connection exists: whatever it held belongs to no
  // folder that is set up.
  state.slot.reset();
  state.open_session_id.reset();
  db::Db db = db::open_with_raw_key(state.data_dir / kDatabaseFileName, key_span);
  migrate_database(db, key_span, state.data_dir / kBackupsFolderName, state.app_version);
  sync::install_sync_triggers(db);
  db::install_local_indexes(db);
  insert_profile_row(db, util::new_id(), clean.full_name, clean.email, clean.firm_name, clean.bar_number,
                     util::now_rfc3339());
  record_install_history(db, state.app_version);
  write_key_file(key_file, state.data_dir / kKeyFileName);

  state.slot.emplace(OpenDatabase{std::move(db), std::move(database_key)});
  refresh_credential_entry(state.slot, state.data_dir, state.credentials,
                           util::format_rfc3339(state.clock()));
  // A separate copy, because the scope guard wipes recovery_key on return and would otherwise risk
  // blanking the result.
  std::string answer = recovery_key;
  return answer;
}

}  // namespace pendrel::keys
