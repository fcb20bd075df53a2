// Making a backup archive in two steps, so that the database is held only briefly: the
// snapshot (under the application state's lock) copies the database, keys.json and
// config.json into a staging folder of its own and gathers the manifest's facts; the writer
// (without the lock) streams every chosen file into the archive while hashing it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "core/backup/archive_format.h"
#include "core/db/db.h"
#include "core/vault/removal_hold.h"

namespace pendrel::backup {

// What goes into one archive. Holds back the removal of the vault's files it lists until it is
// dropped, and removes its staging folder then.
class BackupSnapshot {
 public:
  BackupSnapshot() = default;
  BackupSnapshot(BackupSnapshot&& other) noexcept;
  BackupSnapshot& operator=(BackupSnapshot&& other) noexcept;
  BackupSnapshot(const BackupSnapshot&) = delete;
  BackupSnapshot& operator=(const BackupSnapshot&) = delete;
  ~BackupSnapshot();

  Manifest manifest;  // every member but "files"
  std::filesystem::path staging;
  std::vector<std::pair<std::string, std::filesystem::path>> sources;  // in archive order
  vault::RemovalHold vault_hold;  // the listed sealed files stay until they are read
};

// What the snapshot reads of the unlocked application state; the caller holds the state's
// lock for the whole call.
struct SnapshotSource {
  const std::filesystem::path& data_dir;
  db::Db& db;
  std::span<const std::uint8_t, 32> key;
  std::string_view app_version;
};

// Takes the snapshot. The staging folder "backup-staging-<stamp>" (a counter added on a
// clash) is created exclusively; a snapshot that fails removes it again. Throws AppError
// io, database, validation (the database copy's check).
BackupSnapshot create_backup_snapshot(const SnapshotSource& source);

// Writes the archive through a util::ReplacementFile, forces it to disk and puts it in place
// over `destination`; answers the summary. On failure (or a killed process) nothing is left
// beside the destination, which keeps its content. The snapshot (and so its staging folder) is gone at the
// end either way. `stop` is heeded between chunks and last before the archive is put in place.
// With `folder_fd` (the destination's folder, opened and checked by the caller), the archive is
// made and placed through that folder, whatever is at its path meanwhile.
// Throws AppError io, serialization, cancelled.
BackupSummary write_backup_archive(BackupSnapshot snapshot, const std::filesystem::path& destination,
                                   std::stop_token stop = {}, int folder_fd = -1);

// Creates `parent`/`base` exclusively (mode 0700); when that name exists, `base`-1, `base`-2 …
// Answers the folder created. Throws AppError io.
std::filesystem::path create_unique_dir(const std::filesystem::path& parent, const std::string& base);

}  // namespace pendrel::backup
