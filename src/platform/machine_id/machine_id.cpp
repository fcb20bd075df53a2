/*
 * Turns the system's own machine id into a different, stable one. machine_id() hands two paths to
 * machine_id_from_files(), which gives each readable text in turn to derive_machine_id(). The
 * first id found ends the search; no id means going on to the next file.
 */
#include "platform/machine_id/machine_id.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::platform {

namespace {

// Fixed for the life of the program: changing it changes every computer's id.
constexpr std::string_view kDeriveContext = "Pendrel desktop machine-id v1 ok";
static_assert(kDeriveContext.size() == 32);

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

std::optional<std::string> derive_machine_id(std::string_view raw) {
  while (!raw.empty() && is_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_space(raw.back())) raw.remove_suffix(1);
  std::string text(raw);
  std::transform(text.begin(), text.end(), text.begin(),
                 [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; });
  if (text == "uninitialized") return std::nullopt;
  // "0" does not count, so an id of nothing but zeros and hyphens is refused.
  bool meaningful = std::any_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '1' && c <= '9');
  });
  if (!meaningful) return std::nullopt;
  // Hyphens stay in the text, so an id written with them gives another result than without.
  util::Digest key = util::Blake3::derive_key(kDeriveContext).update(text).finalize();
  return util::to_hex(key);
}

std::optional<std::string> machine_id_from_files(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::ostringstream content;
    content << in.rdbuf();
    if (in.bad()) continue;
    // An empty or placeholder file (a fresh system image) lets the next source speak.
    if (auto id = derive_machine_id(content.str())) return id;
  }
  return std::nullopt;
}

std::optional<std::string> machine_id() {
  // Reading and string building may throw, for example when memory runs out; callers get nullopt
  // instead.
  try {
    return machine_id_from_files({"/etc/machine-id", "/var/lib/dbus/machine-id"});
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace pendrel::platform
