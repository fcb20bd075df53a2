// The migration runner: moves a database forward to the latest schema in one transaction,
// after a verified copy of a database that holds data of an older schema.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/db/schema.h"

namespace pendrel::db {

// What opening the database reports: the version found, the version reached and the path of
// the pre-migration copy (none for a new database or one already current).
struct MigrationInfo {
  std::uint32_t from = 0;
  std::uint32_t to = 0;
  std::optional<std::string> backup;
};

// Makes the verified encrypted copy of the open database into the backups folder under a name
// built from `prefix`, and answers its full path. Throws AppError.
using PreMigrationCopy = std::function<std::string(Db& db, const std::string& prefix)>;

// "pre-migration-v{from}-to-v{to}-app{version}".
std::string premigration_prefix(std::uint32_t from, std::uint32_t to, std::string_view app_version);

// Runs every migration above the database's user_version. The connection is keyed and has
// foreign keys on; it is left with foreign keys on. A newer database is refused
// (database_newer_than_app) untouched; a current one is left alone. Otherwise an older, non-empty
// database is first copied with `copy`, then all pending migrations run with foreign keys off in
// one transaction that also checks foreign keys and sets user_version: any failure rolls all of
// it back (migration_failed or database). Old pre-migration copies are pruned afterwards; a
// failure to prune does not fail the run. `table` is the migration list (tests pass their own).
MigrationInfo run_migrations(Db& db, const std::filesystem::path& backups_dir,
                             std::string_view app_version, const PreMigrationCopy& copy,
                             std::span<const Migration> table = migrations());

// Keeps the three newest pre-migration copies (files named *.db containing "pre-migration")
// in the folder, newest by the date and time in their names, and deletes the others, oldest
// first. A missing folder is nothing to do. Throws AppError io when listing or deleting fails.
void prune_premigration_backups(const std::filesystem::path& backups_dir);

}  // namespace pendrel::db
