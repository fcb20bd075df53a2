// Encrypted, verified copies of the open database: the only way the program copies it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace pendrel::backup {

// The current local time as "%Y%m%d-%H%M%S", for the names of copies and staging folders.
std::string timestamp_for_file_name();

// Writes a copy of the open database `db` into `folder` (created with its parents, mode 0700),
// encrypted under the same 32-byte key, named "<stamp>-<prefix>.db" (or "<stamp>-<prefix>-N.db"
// when taken), carrying the user_version over; then opens the copy on its own and requires
// quick_check to answer "ok". Answers the copy's full path. The caller holds the state lock:
// the live connection is borrowed (attached to and detached from) for the whole call.
// Throws AppError io, validation ("non UTF-8 backup path", "backup verification failed: ..."),
// database, or what opening the copy gives.
std::string backup_database_copy(db::Db& db, std::span<const std::uint8_t, 32> key,
                                 const std::filesystem::path& folder, std::string_view prefix);

}  // namespace pendrel::backup
