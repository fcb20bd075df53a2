// The backup archive: one ZIP file of stored entries holding the encrypted database copy
// ("pendrel.db"), keys.json, config.json when present, every sealed vault file
// ("vault/ab/ab…") and, last, "manifest.json", which lists every other entry with its size and
// BLAKE3 digest. Nothing in it is readable without the password: the database stays encrypted
// under its own key, keys.json holds that key only wrapped, and vault files stay sealed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pendrel::backup {

inline constexpr std::string_view kManifestEntry = "manifest.json";
inline constexpr std::string_view kBackupFormat = "pendrel-backup";
inline constexpr std::uint32_t kBackupFormatVersion = 1;
// The root files in the order in which archives hold them and restores move them.
inline constexpr std::string_view kRootFiles[] = {"pendrel.db", "keys.json", "config.json"};
inline constexpr std::string_view kVaultFolder = "vault";
// The extension of backup archives.
inline constexpr std::string_view kBackupExtension = "pendrel";

// One listed file of the archive.
struct Entry {
  std::string path;
  std::uint64_t size = 0;
  std::string blake3;  // 64 lower-case hexadecimal digits
  bool operator==(const Entry&) const = default;
};

struct Manifest {
  std::string format{kBackupFormat};
  std::uint32_t version = kBackupFormatVersion;
  std::string app_version;
  std::uint32_t schema_version = 0;
  std::string created_at;
  std::string firm_name;
  std::int64_t attachments = 0;
  std::vector<Entry> files;
  std::optional<std::int64_t> sync_cursor;
  bool operator==(const Manifest&) const = default;
};

// What a backup says of itself.
struct BackupSummary {
  std::string created_at;
  std::string app_version;
  std::uint32_t schema_version = 0;
  std::string firm_name;
  std::int64_t attachments = 0;
  std::uint64_t total_size = 0;  // the sum of the listed sizes
  bool operator==(const BackupSummary&) const = default;
};

// The entry-name rule: exactly "pendrel.db", "keys.json" or "config.json", or
// "vault/<2 hex digits>/<32 hex digits>" whose last part starts with the folder's two bytes
// exactly. Only names that pass ever become paths.
bool is_allowed_backup_entry(std::string_view name);

// manifest.json's exact text: two-space indented, members in their fixed order, no line end
// after the closing brace; "sync_cursor" only when set. Throws AppError serialization when a
// text is not valid UTF-8.
std::string write_backup_manifest(const Manifest& manifest);

// Reads a manifest: an object (any member order; unknown members skipped, a member given twice
// refused) or an array of the values in field order (the cursor may be left out); integers
// only where integers belong, within range. Throws std::invalid_argument on any failure (the
// caller turns every one into the same refusal).
Manifest manifest_from_json(std::string_view text);

BackupSummary backup_summary_from_manifest(const Manifest& manifest);
// {"created_at", "app_version", "schema_version", "firm_name", "attachments", "total_size"}.
nlohmann::ordered_json backup_summary_to_json(const BackupSummary& summary);

}  // namespace pendrel::backup
