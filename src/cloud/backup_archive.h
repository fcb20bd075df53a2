// What the cloud features share with the local backup commands: the full backup written to a
// path they give, and the answer of a backup chosen for a restore.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>

#include <nlohmann/json.hpp>

#include "app/app_state.h"
#include "core/backup/archive_format.h"

namespace pendrel::cloud {

// A full backup archive at `destination`: the snapshot under the state lock, the archive
// written without it, heeding `stop` (backup::write_backup_archive). Throws AppError locked,
// io, database, validation, serialization, cancelled. With `folder_fd`, the archive is made and
// placed through that open folder of the destination (one the caller opened and checked).
backup::BackupSummary cloud_backup_archive_job(const app::AppState& state, const std::filesystem::path& destination,
                                               std::stop_token stop = {}, int folder_fd = -1);

// {"token": number, "summary": {...}}: the answer of a backup chosen for a restore.
nlohmann::ordered_json pending_restore_to_json(std::uint64_t token, const backup::BackupSummary& summary);

}  // namespace pendrel::cloud
