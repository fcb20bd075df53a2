// First-run setup: turns a data folder that holds no installation into an unlocked one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/keys/input_rules.h"
#include "core/keys/key_state.h"
#include "core/lockout/config.h"

namespace pendrel::keys {

// Moves a stray file of the data folder aside: "pendrel.db" becomes
// "pendrel.orphan-YYYYMMDDHHMMSS" (UTC). When that name is taken (two setups in one second) a
// counter is added ("...-2", "-3"): an earlier orphan is never overwritten. Answers the new
// path. Throws AppError io.
std::filesystem::path move_aside_orphan(const std::filesystem::path& file, util::TimePoint now);

// Sets the folder up and leaves it unlocked; answers the recovery key text (39 characters),
// which the caller wipes once it has answered it. Throws AppError already_set_up (before any
// argument is looked at), validation (profile, then password), io, crypto, database,
// migration_failed... The locale goes into config.json before anything else is written, so a
// folder that becomes set up always answers its recovery key.
std::string run_setup(KeyState& state, const ProfileInput& profile, std::string_view password,
                      lockout::Locale locale);

}  // namespace pendrel::keys
