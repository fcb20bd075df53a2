/*
 * Opens the database from the password or the recovery key, and replaces the password record when
 * the password changes. Each path reads keys.json, unwraps the same database key from one of its
 * two records, then opens the database, rewraps the key, or both. keys.json is written last, so an
 * earlier failure leaves it as it was.
 */
#include "core/keys/unlock.h"

#include "core/keys/input_rules.h"
#include "core/keys/recovery_key.h"
#include "core/util/app_error.h"

namespace pendrel::keys {

namespace fs = std::filesystem;

namespace {

std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Gives the fixed-size view that wrapping needs. It does not own the bytes, so `key` must outlive
// it.
std::span<const std::uint8_t, 32> key_span(const util::SecretBytes& key) {
  if (key.size() != 32) throw AppError::key_file("bad key length");
  return std::span<const std::uint8_t, 32>(key.data(), 32);
}

}  // namespace

void rewrap_password_record(KeyFile& file, std::span<const std::uint8_t, 32> key,
                            std::string_view new_password) {
  // Wrapped into a local first: if this throws, `file` still holds its old record.
  WrappedKey wrapped = wrap_database_key(key, text_bytes(new_password), file.kdf);
  file.password = std::move(wrapped);
}

MigrationInfo unlock_database(KeyState& state, std::string_view password) {
  if (!is_set_up(state.data_dir)) throw AppError::not_set_up();
  const KeyFile file = read_key_file(state.data_dir / kKeyFileName);
  util::SecretBytes key = unwrap_key_with_password(file, password);
  return open_into_state(state, key);
}

MigrationInfo recover_with_key(KeyState& state, std::string_view recovery_key,
                               std::string_view new_password) {
  if (!is_set_up(state.data_dir)) throw AppError::not_set_up();
  check_password_rules(new_password);
  KeyFile file = read_key_file(state.data_dir / kKeyFileName);
  std::optional<util::SecretBytes> key;
  {
    util::SecretBytes secret = decode_recovery_key(recovery_key);
    // Both records share the file's one set of Argon2 parameters, which is why rewrapping must not
    // change them.
    key = unwrap_database_key(file.recovery, secret.span(), file.kdf);
    // `secret` is wiped here, whatever the outcome.
  }
  if (!key) throw AppError::invalid_recovery_key();
  // open_database wipes the buffer it is given; the rewrap below needs its own copy.
  util::SecretBytes for_opening = key->clone();
  // Opening comes before the rewrite, so a key that cannot open the database never replaces the
  // password record.
  MigrationInfo info = open_into_state(state, for_opening);
  rewrap_password_record(file, key_span(*key), new_password);
  write_key_file(file, state.data_dir / kKeyFileName);
  return info;
}

void change_password(const fs::path& data_dir, std::string_view current, std::string_view new_password) {
  check_password_rules(new_password);
  KeyFile file = read_key_file(data_dir / kKeyFileName);
  const util::SecretBytes key = unwrap_key_with_password(file, current);
  rewrap_password_record(file, key_span(key), new_password);
  write_key_file(file, data_dir / kKeyFileName);
}

}  // namespace pendrel::keys
