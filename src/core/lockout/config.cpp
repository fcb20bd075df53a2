/*
 * Reads and writes config.json and the last_active stamp, and decides whether a stamp is recent
 * enough for an automatic unlock. Reading is lenient: a failure to read or parse turns into
 * defaults or no time, and the default policy, Always, is the strictest. Writing config.json
 * reports its errors, while a failed stamp is dropped. Recording a stamp reads the policy from
 * disk first, so a policy change must be written before it affects stamping.
 */
#include "core/lockout/config.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/strict_json.h"

namespace pendrel::lockout {

namespace fs = std::filesystem;
using nlohmann::json;

std::string_view locale_text(Locale locale) { return locale == Locale::En ? "en" : "es"; }

std::optional<Locale> parse_locale(std::string_view text) {
  if (text == "es") return Locale::Es;
  if (text == "en") return Locale::En;
  return std::nullopt;
}

namespace {

std::string_view mode_text(LockPolicy::Mode mode) {
  switch (mode) {
    case LockPolicy::Mode::Always: return "always";
    case LockPolicy::Mode::After: return "after";
    case LockPolicy::Mode::Never: return "never";
  }
  return "always";
}

Config parse_config(const std::string& text) {
  const json doc = util::parse_json_strict(text);
  if (!doc.is_object()) throw util::JsonError("config is not an object");
  // Starts from the defaults, so a missing "locale" or "lock" keeps its default while one that is
  // present but invalid rejects the whole file.
  Config config;
  if (doc.contains("locale")) {
    const json& locale = doc.at("locale");
    // Comparing the JSON value directly also covers other types: a number equals neither text and
    // ends in the error below.
    if (locale == "es") {
      config.locale = Locale::Es;
    } else if (locale == "en") {
      config.locale = Locale::En;
    } else {
      throw util::JsonError("invalid locale");
    }
  }
  if (doc.contains("lock")) config.lock = read_lock_policy(doc.at("lock"));
  return config;
}

}  // namespace

std::string lock_policy_to_json(const LockPolicy& policy) {
  std::string out = "{\"mode\":\"";
  out += mode_text(policy.mode);
  out += "\"";
  if (policy.mode == LockPolicy::Mode::After) out += ",\"minutes\":" + std::to_string(policy.minutes);
  out += "}";
  return out;
}

LockPolicy read_lock_policy(const json& lock) {
  if (!lock.is_object()) throw util::JsonError("lock policy is not an object");
  const std::string mode = util::require_string(lock, "mode", "lock");
  // Any "minutes" given with "always" or "never" is dropped and stored as 0, so such policies
  // compare equal whatever the file said.
  if (mode == "always") return LockPolicy{LockPolicy::Mode::Always, 0};
  if (mode == "never") return LockPolicy{LockPolicy::Mode::Never, 0};
  if (mode == "after") {
    return LockPolicy{LockPolicy::Mode::After, util::require_u32(lock, "minutes", "lock")};
  }
  throw util::JsonError("unknown lock mode");
}

Config read_config(const fs::path& data_dir) {
  std::optional<std::string> bytes;
  try {
    bytes = util::read_small_file(data_dir / "config.json");
  } catch (const AppError&) {
    return Config{};  // not a regular file, too large or unreadable: the defaults
  }
  if (!bytes) return Config{};
  try {
    return parse_config(*bytes);
  } catch (const util::JsonError&) {
    // Nothing is kept from a partly valid file: locale "en" beside an unknown lock mode reads as
    // Es and Always.
    return Config{};
  }
}

std::string render_config(const Config& config) {
  std::string out = "{\n  \"locale\": \"";
  out += locale_text(config.locale);
  out += "\",\n  \"lock\": {\n    \"mode\": \"";
  out += mode_text(config.lock.mode);
  out += "\"";
  if (config.lock.mode == LockPolicy::Mode::After) {
    out += ",\n    \"minutes\": " + std::to_string(config.lock.minutes);
  }
  out += "\n  }\n}";
  return out;
}

void write_config(const fs::path& data_dir, const Config& config) {
  // The folder must exist before the temporary file can be written into it.
  util::create_private_dir(data_dir);
  util::replace_via_tmp(data_dir / "config.json", render_config(config));
}

void record_last_active(const fs::path& data_dir, std::string_view now_text) {
  // An unreadable config.json reads as Always, so no stamp is written then either.
  if (read_config(data_dir).lock.mode != LockPolicy::Mode::After) return;
  try {
    util::replace_via_tmp(data_dir / "last_active", now_text);
  } catch (const AppError&) {
    // A missing stamp only makes the next automatic unlock rely on the previous one.
  }
}

std::optional<util::TimePoint> read_last_active(const fs::path& data_dir) {
  std::optional<std::string> bytes;
  try {
    bytes = util::read_small_file(data_dir / "last_active");
  } catch (const AppError&) {
    return std::nullopt;
  }
  if (!bytes) return std::nullopt;
  const std::string& text = *bytes;
  if (!util::is_valid_utf8(text)) return std::nullopt;
  return util::parse_rfc3339(util::trim_white_space(text));
}

bool within_after_window(util::TimePoint last, util::TimePoint now, std::uint32_t minutes) {
  const auto elapsed = now - last;
  // A clock set back gives a negative age, for example -1 s for a stamp of 10:00:01 read at
  // 10:00:00. Without this test it would pass the comparison at the end.
  if (elapsed < util::TimePoint::duration::zero()) return false;
  // Compared in seconds: a window of billions of minutes does not fit the clock's nanoseconds.
  const std::chrono::seconds window(static_cast<std::int64_t>(minutes) * 60);
  // A nanosecond clock in 64 bits spans about 9,223,372,036 s. The largest setting, 4294967295
  // minutes, is 257,698,037,700 s, and converting it for the comparison below would overflow. No
  // elapsed time can exceed such a window, so the answer is true.
  if (window >= std::chrono::duration_cast<std::chrono::seconds>(util::TimePoint::duration::max())) {
    return true;
  }
  return elapsed <= window;
}

}  // namespace pendrel::lockout
