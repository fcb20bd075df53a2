#include "core/lockout/config.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/strict_json.h"

namespace pendrel::lockout {

namespace fs = std::filesystem;
using nlohmann::json;

std::string_view locale_text(Locale locale) { return locale == Locale::En ? "en" : "es"; }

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
  Config config;
  if (doc.contains("locale")) {
    const json& locale = doc.at("locale");
    if (locale == "es") {
      config.locale = Locale::Es;
    } else if (locale == "en") {
      config.locale = Locale::En;
    } else {
      throw util::JsonError("invalid locale");
    }
  }
  if (doc.contains("lock")) {
    const json& lock = doc.at("lock");
    if (!lock.is_object()) throw util::JsonError("lock is not an object");
    const std::string mode = util::require_string(lock, "mode", "lock");
    if (mode == "always") {
      config.lock = LockPolicy{LockPolicy::Mode::Always, 0};
    } else if (mode == "never") {
      config.lock = LockPolicy{LockPolicy::Mode::Never, 0};
    } else if (mode == "after") {
      config.lock = LockPolicy{LockPolicy::Mode::After, util::require_u32(lock, "minutes", "lock")};
    } else {
      throw util::JsonError("invalid lock mode");
    }
  }
  return config;
}

}  // namespace

Config read_config(const fs::path& data_dir) {
  std::ifstream in(data_dir / "config.json", std::ios::binary);
  if (!in) return Config{};
  std::ostringstream bytes;
  bytes << in.rdbuf();
  if (in.bad()) return Config{};
  try {
    return parse_config(bytes.str());
  } catch (const util::JsonError&) {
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
  util::create_private_dir(data_dir);
  util::replace_via_tmp(data_dir / "config.json", render_config(config));
}

void record_last_active(const fs::path& data_dir, std::string_view now_text) {
  if (read_config(data_dir).lock.mode != LockPolicy::Mode::After) return;
  try {
    util::replace_via_tmp(data_dir / "last_active", now_text);
  } catch (const AppError&) {
    // A missing stamp only makes the next automatic unlock rely on the previous one.
  }
}

}  // namespace pendrel::lockout
