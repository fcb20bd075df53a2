/*
 * Unlocks the state from a hex key in the credential store, and changes the lock policy that
 * governs that entry. try_auto_unlock works through gates in order: the policy, the age of the
 * last activity, the entry's text, then the opening itself. A refusal by one of these gates also
 * drops the entry, so the next start does not try it again. set_lock_policy proves the password
 * first, then changes the entry, and writes the config only after that, so a credential store that
 * throws leaves the stored policy as it was.
 */
#include "core/keys/auto_unlock.h"

#include "core/db/db.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/scope_exit.h"

namespace pendrel::keys {

namespace {

using Mode = lockout::LockPolicy::Mode;

// Swallows the store's AppError because the callers have already decided to stay locked, and a
// failed cleanup must not turn that answer into an exception.
void remove_entry_quietly(CredentialStore& credentials) {
  try {
    credentials.remove();
  } catch (const AppError&) {
  }
}

}  // namespace

std::optional<util::SecretBytes> decode_credential_key(std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  // The length is fixed before the loop, so the index 2 * i + 1 reaches 63 at most.
  if (trimmed.size() != 64) return std::nullopt;
  util::SecretBytes key(32);
  for (std::size_t i = 0; i < 32; ++i) {
    const int high = util::hex_value(trimmed[2 * i]);
    const int low = util::hex_value(trimmed[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;  // `key` wipes itself
    // Two digits make one byte, high half first: "7f" gives 7 * 16 + 15 = 127.
    key.data()[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return key;
}

bool try_auto_unlock(KeyState& state) {
  if (state.slot) return true;
  if (!is_set_up(state.data_dir)) return false;
  const lockout::LockPolicy policy = lockout::read_config(state.data_dir).lock;
  if (policy.mode == Mode::Always) {
    remove_entry_quietly(state.credentials);
    return false;
  }
  if (policy.mode == Mode::After) {
    const std::optional<util::TimePoint> last = lockout::read_last_active(state.data_dir);
    // A missing activity stamp counts as expired, so under After the key is used only when recent
    // activity can be shown.
    if (!last || !lockout::within_after_window(*last, state.clock(), policy.minutes)) {
      remove_entry_quietly(state.credentials);
      return false;
    }
  }

  std::optional<std::string> text;
  try {
    text = state.credentials.get();
  } catch (const AppError&) {
    remove_entry_quietly(state.credentials);
    return false;
  }
  if (!text) {
    remove_entry_quietly(state.credentials);
    return false;
  }
  std::optional<util::SecretBytes> key = decode_credential_key(*text);
  // The hex text is as secret as the key, so it is wiped at once, before the result of decoding is
  // even looked at.
  util::wipe(text->data(), text->size());
  if (!key) {
    remove_entry_quietly(state.credentials);
    return false;
  }

  try {
    open_into_state(state, *key);  // wipes the key on every way out
    return true;
  } catch (const AppError& e) {
    // These two kinds say nothing against the key itself, so the entry stays and the caller gets
    // to report the real problem.
    if (e.kind() == AppError::Kind::DatabaseNewerThanApp || e.kind() == AppError::Kind::MigrationFailed) {
      throw;
    }
    remove_entry_quietly(state.credentials);
    return false;
  } catch (const db::Error&) {
    remove_entry_quietly(state.credentials);
    return false;
  }
}

bool is_supported_lock_minutes(std::uint32_t minutes) {
  return minutes == 5 || minutes == 15 || minutes == 60 || minutes == 480;
}

lockout::LockPolicy set_lock_policy(KeyState& state, const lockout::LockPolicy& policy,
                                    std::string_view password) {
  if (policy.mode == Mode::After && !is_supported_lock_minutes(policy.minutes)) {
    throw AppError::validation("unsupported lock-out time");
  }
  const KeyFile file = read_key_file(state.data_dir / kKeyFileName);
  // A wrong password is reported before the locked check below, so the password is tested even
  // while the slot is empty.
  util::SecretBytes key = unwrap_key_with_password(file, password);
  if (!state.slot) throw AppError::locked();

  if (policy.mode == Mode::Always) {
    // Not the quiet removal: if the entry cannot be deleted, the exception ends the call before
    // Always is written to the config.
    state.credentials.remove();
  } else {
    std::string hex = util::to_hex(key.span());
    // Runs when set throws as well, so the hex copy is wiped on both ways out of this block.
    util::ScopeExit wipe_hex([&hex] { util::wipe(hex.data(), hex.size()); });
    state.credentials.set(hex);
  }
  key.clear();

  // The config is read again and only its lock part replaced, which keeps the locale. It is
  // written before the stamp because record_last_active is given just the folder and has to find
  // the new policy there.
  lockout::Config config = lockout::read_config(state.data_dir);
  config.lock = policy;
  lockout::write_config(state.data_dir, config);
  lockout::record_last_active(state.data_dir, util::format_rfc3339(state.clock()));
  return policy;
}

}  // namespace pendrel::keys
