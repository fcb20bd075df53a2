// Automatic unlocking with the database key kept in the OS credential store, and changing the
// lock policy that decides when that is allowed. Both run while the caller holds the
// application state's lock.
#pragma once

#include <optional>
#include <string_view>

#include "core/keys/key_state.h"
#include "core/lockout/config.h"

namespace pendrel::keys {

// The credential entry's text read back: trimmed of white space, then exactly 64 ASCII
// hexadecimal digits (either case). Nullopt otherwise.
std::optional<util::SecretBytes> decode_credential_key(std::string_view text);

// True when the data is unlocked at the end (also when it already was). Declines (false) and
// removes the entry when the policy does not allow it or the entry is missing, malformed or
// does not open the database; only database_newer_than_app and migration_failed are thrown,
// and they leave the entry in place. Before setup it answers false and touches nothing.
bool try_auto_unlock(KeyState& state);

// The lock-out times the settings offer, in minutes.
bool is_supported_lock_minutes(std::uint32_t minutes);

// Checks the policy (validation "unsupported lock-out time"), the password against keys.json,
// that the data is unlocked (locked), then brings the credential entry in line (keychain),
// stores the policy in config.json and stamps last_active under After. Answers the policy.
lockout::LockPolicy set_lock_policy(KeyState& state, const lockout::LockPolicy& policy,
                                    std::string_view password);

}  // namespace pendrel::keys
