/*
 * Converts a backup's manifest between its struct and JSON text, decides which entry names an
 * archive may hold, and condenses a manifest into a summary. Writing builds an ordered JSON tree
 * straight from the struct. Reading runs a strict parse, then fields_of turns an object or an
 * array into one list by position, and the typed readers take each value from it by index. Types
 * and ranges are checked on the way in, but the format, version, paths and digests come back as
 * found. The functions share no state.
 */
#include "core/backup/archive_format.h"

#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/strict_json.h"

namespace pendrel::backup {

namespace {

using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

// Empty text passes, so the caller fixes the length first. Upper and lower case both count as
// digits.
bool all_hex(std::string_view text) {
  for (char c : text) {
    if (util::hex_value(c) < 0) return false;
  }
  return true;
}

[[noreturn]] void bad(const std::string& what) { throw std::invalid_argument(what); }

std::string read_string(const json& value, const char* name) {
  if (!value.is_string()) bad(std::string(name) + ": expected a string");
  return value.get<std::string>();
}

// The unsigned test comes first because is_number_integer is also true for unsigned values, and a
// large one read as int64 would turn negative. Fractions and exponents (12.0, 1e2) are floats to
// the parser: they match neither branch and are refused.
std::uint64_t read_unsigned(const json& value, const char* name, std::uint64_t max) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= max) return v;
  } else if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v >= 0 && static_cast<std::uint64_t>(v) <= max) return static_cast<std::uint64_t>(v);
  }
  bad(std::string(name) + ": expected an unsigned integer in range");
}

// The parser stores a plain 57 as unsigned, so non-negative values arrive through the first
// branch; one above the int64 maximum is refused instead of wrapping to a negative.
std::int64_t read_signed(const json& value, const char* name) {
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v);
    }
  } else if (value.is_number_integer()) {
    return value.get<std::int64_t>();
  }
  bad(std::string(name) + ": expected a signed integer in range");
}

// The members of an object or the items of an array, by field order. Known keys only; a
// strict parse already refused keys given twice.
std::vector<const json*> fields_of(const json& value, const std::vector<const char*>& names,
                                   std::size_t required) {
  // The pointers lead into `value` and last only as long as it does. An optional field that is
  // absent stays null.
  std::vector<const json*> out(names.size(), nullptr);
  if (value.is_object()) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (auto it = value.find(names[i]); it != value.end()) out[i] = &*it;
    }
  } else if (value.is_array()) {
    if (value.size() < required || value.size() > names.size()) bad("wrong number of fields");
    for (std::size_t i = 0; i < value.size(); ++i) out[i] = &value[i];
  } else {
    bad("expected an object or an array");
  }
  // Only an object can fail here, as an array's length was checked above. A member given as JSON
  // null still counts as present; the typed readers refuse it.
  for (std::size_t i = 0; i < required; ++i) {
    if (out[i] == nullptr) bad(std::string("missing field ") + names[i]);
  }
  return out;
}

Entry entry_from(const json& value) {
  auto f = fields_of(value, {"path", "size", "blake3"}, 3);
  Entry entry;
  entry.path = read_string(*f[0], "path");
  entry.size = read_unsigned(*f[1], "size", std::numeric_limits<std::uint64_t>::max());
  entry.blake3 = read_string(*f[2], "blake3");
  return entry;
}

}  // namespace

bool is_allowed_backup_entry(std::string_view name) {
  if (name == "pendrel.db" || name == "keys.json" || name == "config.json") return true;
  // "vault/" (6) + 2 + "/" + 32 = 41 bytes.
  if (name.size() != 41 || name.substr(0, 6) != "vault/" || name[8] != '/') return false;
  const std::string_view folder = name.substr(6, 2);
  const std::string_view file = name.substr(9);
  // Comparing the text itself makes case count: "vault/AB/ab…" fails though both parts are
  // hexadecimal. A folder of ".." fails all_hex.
  return all_hex(folder) && all_hex(file) && file.substr(0, 2) == folder;
}

// ordered_json keeps members as inserted, so the order of these assignments is the order in the
// text.
std::string write_backup_manifest(const Manifest& manifest) {
  ordered out = ordered::object();
  out["format"] = manifest.format;
  out["version"] = manifest.version;
  out["app_version"] = manifest.app_version;
  out["schema_version"] = manifest.schema_version;
  out["created_at"] = manifest.created_at;
  out["firm_name"] = manifest.firm_name;
  out["attachments"] = manifest.attachments;
  ordered files = ordered::array();
  for (const Entry& entry : manifest.files) {
    ordered item = ordered::object();
    item["path"] = entry.path;
    item["size"] = entry.size;
    item["blake3"] = entry.blake3;
    files.push_back(std::move(item));
  }
  out["files"] = std::move(files);
  if (manifest.sync_cursor) out["sync_cursor"] = *manifest.sync_cursor;
  try {
    return out.dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw AppError::serialization(e.what());
  }
}

Manifest manifest_from_json(std::string_view text) {
  json value;
  try {
    value = util::parse_json_strict(text);
  } catch (const std::exception& e) {
    bad(e.what());
  }
  // Positions in this list are the indexes used below and the order of the array form. The first
  // eight are never null afterwards; f[8] may be.
  auto f = fields_of(value,
                     {"format", "version", "app_version", "schema_version", "created_at", "firm_name",
                      "attachments", "files", "sync_cursor"},
                     8);
  Manifest m;
  m.format = read_string(*f[0], "format");
  // The bound makes the narrowing cast lossless: 4294967296 is refused, not cut to 0.
  m.version = static_cast<std::uint32_t>(read_unsigned(*f[1], "version", 0xFFFFFFFFu));
  m.app_version = read_string(*f[2], "app_version");
  m.schema_version = static_cast<std::uint32_t>(read_unsigned(*f[3], "schema_version", 0xFFFFFFFFu));
  m.created_at = read_string(*f[4], "created_at");
  m.firm_name = read_string(*f[5], "firm_name");
  m.attachments = read_signed(*f[6], "attachments");
  // Needed because iterating a JSON object would silently walk its values.
  if (!f[7]->is_array()) bad("files: expected an array");
  for (const json& item : *f[7]) m.files.push_back(entry_from(item));
  // An absent cursor and an explicit null both leave it unset.
  if (f[8] != nullptr && !f[8]->is_null()) m.sync_cursor = read_signed(*f[8], "sync_cursor");
  return m;
}

BackupSummary backup_summary_from_manifest(const Manifest& manifest) {
  BackupSummary summary;
  summary.created_at = manifest.created_at;
  summary.app_version = manifest.app_version;
  summary.schema_version = manifest.schema_version;
  summary.firm_name = manifest.firm_name;
  summary.attachments = manifest.attachments;
  // Adds up the sizes the manifest declares, not bytes measured in the archive: 4096 and 100 give
  // 4196.
  for (const Entry& entry : manifest.files) summary.total_size += entry.size;
  return summary;
}

nlohmann::ordered_json backup_summary_to_json(const BackupSummary& summary) {
  ordered out = ordered::object();
  out["created_at"] = summary.created_at;
  out["app_version"] = summary.app_version;
  out["schema_version"] = summary.schema_version;
  out["firm_name"] = summary.firm_name;
  out["attachments"] = summary.attachments;
  out["total_size"] = summary.total_size;
  return out;
}

}  // namespace pendrel::backup
