// config.json (interface language and automatic lock policy) and the last_active stamp: the
// two small files that must be read before the encrypted database is open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace pendrel::lockout {

enum class Locale { Es, En };

std::string_view locale_text(Locale locale);

// The automatic lock policy: every start asks for the password (Always), a start unlocks by
// itself when the last activity is at most `minutes` old (After), or always (Never).
struct LockPolicy {
  enum class Mode { Always, After, Never };
  Mode mode = Mode::Always;
  std::uint32_t minutes = 0;  // After only

  bool operator==(const LockPolicy&) const = default;
};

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
// policy is After; failures are dropped. Call only while the data is unlocked.
void record_last_active(const std::filesystem::path& data_dir, std::string_view now_text);

}  // namespace pendrel::lockout
