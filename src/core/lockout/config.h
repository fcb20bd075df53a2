// config.json (interface language and automatic lock policy) and the last_active stamp: the
// two small files that must be read before the encrypted database is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/util/time_text.h"

namespace pendrel::lockout {

enum class Locale { Es, En };

std::string_view locale_text(Locale locale);
// "es" or "en" exactly (no case folding, no trimming); nullopt for anything else.
std::optional<Locale> parse_locale(std::string_view text);

// The automatic lock policy: every start asks for the password (Always), a start unlocks by
// itself when the last activity is at most `minutes` old (After), or always (Never).
struct LockPolicy {
  enum class Mode { Always, After, Never };
  Mode mode = Mode::Always;
  std::uint32_t minutes = 0;  // After only

  bool operator==(const LockPolicy&) const = default;
};

// The compact JSON form: {"mode":"always"}, {"mode":"after","minutes":N} or {"mode":"never"}.
std::string lock_policy_to_json(const LockPolicy& policy);

// Reads a policy from a parsed JSON value: an object whose "mode" is "always", "after" or
// "never" (case matters); "after" needs "minutes", an integer from 0 to 4294967295; other
// members are ignored. Throws util::JsonError naming what is wrong. (Duplicate members are the
// strict parser's business, before this is called.)
LockPolicy read_lock_policy(const nlohmann::json& value);

struct Config {
  Locale locale = Locale::Es;
  LockPolicy lock;

  bool operator==(const Config&) const = default;
};

// Reads the data folder's config.json. Never fails: a missing, unreadable or invalid file
// reads as the defaults (es, Always) as a whole.
Config read_config(const std::filesystem::path& data_dir);

// The file's exact text: pretty JSON, two spaces, "locale" then "lock" {"mode"[, "minutes"]},
// no line end after the last brace.
std::string render_config(const Config& config);

// Creates the data folder when missing and replaces config.json. Throws AppError io.
void write_config(const std::filesystem::path& data_dir, const Config& config);

// Writes `now_text` (an RFC 3339 time) to the data folder's last_active, but only when the lock
// policy is After; failures are dropped. Call only while the data is unlocked, holding the
// application state's lock.
void record_last_active(const std::filesystem::path& data_dir, std::string_view now_text);

// The time stamped in last_active: the whole file, valid UTF-8, trimmed of white space, as an
// RFC 3339 date-time with any offset. Nullopt when the file is missing, unreadable or not such
// a time.
std::optional<util::TimePoint> read_last_active(const std::filesystem::path& data_dir);

// The window of the After policy: true when 0 <= now - last <= minutes * 60 s (a stamp exactly
// `minutes` old still counts; a stamp in the future does not).
bool within_after_window(util::TimePoint last, util::TimePoint now, std::uint32_t minutes);

}  // namespace pendrel::lockout
