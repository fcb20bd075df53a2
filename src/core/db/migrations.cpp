#include "core/db/migrations.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <system_error>
#include <vector>

#include "core/db/keyed.h"
#include "core/util/app_error.h"

namespace pendrel::db {

namespace fs = std::filesystem;

namespace {

// Runs a batch with sqlite3_exec and answers the engine's failure, or nullopt on success.
std::optional<Error> try_exec(Db& db, std::string_view sql) {
  try {
    db.exec(sql);
    return std::nullopt;
  } catch (const Error& e) {
    return e;
  }
}

AppError database_failure(const Error& e) { return AppError::database(e.what(), e.disk_full()); }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first "YYYYMMDD-HHMMSS" stamp standing on its own in a file name (copies are named
// "<stamp>-pre-migration-...db"; older ones "pre-migration-...-<stamp>.db"). Empty when none.
std::string name_stamp(const std::string& name) {
  constexpr std::size_t kLen = 15;
  for (std::size_t i = 0; i + kLen <= name.size(); ++i) {
    if (i > 0 && name[i - 1] != '-') continue;
    bool ok = name[i + 8] == '-';
    for (std::size_t k = 0; ok && k < kLen; ++k) {
      if (k != 8 && !is_digit(name[i + k])) ok = false;
    }
    if (!ok) continue;
    if (i + kLen < name.size() && name[i + kLen] != '-' && name[i + kLen] != '.') continue;
    return name.substr(i, kLen);
  }
  return {};
}

}  // namespace

std::string premigration_prefix(std::uint32_t from, std::uint32_t to, std::string_view app_version) {
  return "pre-migration-v" + std::to_string(from) + "-to-v" + std::to_string(to) + "-app" +
         std::string(app_version);
}

MigrationInfo run_migrations(Db& db, const fs::path& backups_dir, std::string_view app_version,
                             const PreMigrationCopy& copy, std::span<const Migration> table) {
  const std::uint32_t latest = table.empty() ? 0 : table.back().version;
  const std::uint32_t found = read_schema_version(db);
  if (found > latest) throw AppError::database_newer_than_app(found, latest);
  if (found == latest) return MigrationInfo{found, latest, std::nullopt};

  std::optional<std::string> backup;
  if (found > 0) {
    if (!copy) throw AppError::database("no way to copy the database before migrating it");
    backup = copy(db, premigration_prefix(found, latest, app_version));
  }

  if (auto err = try_exec(db, "PRAGMA foreign_keys = OFF;")) throw database_failure(*err);

  std::optional<AppError> failure;
  if (auto err = try_exec(db, "BEGIN DEFERRED;")) {
    failure = database_failure(*err);
  } else {
    for (const Migration& m : table) {
      if (m.version <= found) continue;
      if (auto err = try_exec(db, m.sql)) {
        // A step the disk had no room for is no fault of the migration: freeing space is what
        // the lawyer can do about it.
        failure = err->disk_full() ? database_failure(*err) : AppError::migration_failed(m.version, err->what());
        break;
      }
    }
    if (!failure) {
      try {
        Stmt check = db.prepare("SELECT count(*) FROM pragma_foreign_key_check");
        check.step();
        if (check.column_int64(0) > 0) {
          failure = AppError::migration_failed(latest, "foreign key check failed");
        }
      } catch (const Error& e) {
        failure = database_failure(e);
      }
    }
    if (!failure) {
      // The version is a number of our own, not input.
      if (auto err = try_exec(db, "PRAGMA user_version = " + std::to_string(latest) + ";")) {
        failure = database_failure(*err);
      }
    }
    if (!failure) {
      if (auto err = try_exec(db, "COMMIT;")) failure = database_failure(*err);
    }
    if (failure && db.in_transaction()) {
      try_exec(db, "ROLLBACK;");
    }
  }

  if (auto err = try_exec(db, "PRAGMA foreign_keys = ON;")) throw database_failure(*err);
  if (failure) throw *failure;

  // The migration is committed: an old copy that cannot be deleted now is retried at the next
  // migration and must not turn a good unlock into a failure.
  try {
    prune_premigration_backups(backups_dir);
  } catch (const AppError&) {
  }
  return MigrationInfo{found, latest, backup};
}

void prune_premigration_backups(const fs::path& backups_dir) {
  std::error_code ec;
  if (!fs::is_directory(backups_dir, ec)) return;

  struct Copy {
    std::string stamp;
    std::string name;
    fs::path path;
  };
  std::vector<Copy> copies;
  fs::directory_iterator it(backups_dir, ec);
  if (ec) throw AppError::io("cannot list " + backups_dir.string() + ": " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) throw AppError::io("cannot list " + backups_dir.string() + ": " + ec.message());
    std::error_code type_ec;
    if (it->is_directory(type_ec) || type_ec) continue;
    const fs::path& path = it->path();
    if (path.extension() != ".db") continue;
    std::string name = path.filename().string();
    if (name.find("pre-migration") == std::string::npos) continue;
    copies.push_back(Copy{name_stamp(name), std::move(name), path});
  }
  if (copies.size() <= 3) return;
  // By the time in the name, not the name itself: "v10" sorts before "v9" as text. A name
  // without a time counts as oldest.
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
    if (a.stamp != b.stamp) return a.stamp < b.stamp;
    return a.name < b.name;
  });
  for (std::size_t i = 0; i + 3 < copies.size(); ++i) {
    if (!fs::remove(copies[i].path, ec) || ec) {
      throw AppError::io("cannot delete " + copies[i].path.string() + ": " +
                         (ec ? ec.message() : std::string("no such file")));
    }
  }
}

}  // namespace pendrel::db
