#include "core/backup/db_copy.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <exception>
#include <optional>
#include <system_error>

#include "core/db/keyed.h"
#include "core/eventlog/pending_placing.h"
#include "core/sync/lost_work.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"

namespace pendrel::backup {

namespace fs = std::filesystem;

namespace {
// sqlcipher_export copies through statements of its own and answers their failure as a plain
// error carrying their message, its code lost: a copy that ran out of space is known only by the
// engine's words for SQLITE_FULL. Answers `failure` marked so where they are its words.
db::Error export_failure(const db::Error& failure) {
  const std::string_view said = failure.what();
  const std::string_view full = sqlite3_errstr(SQLITE_FULL);
  if (failure.disk_full() || !said.ends_with(full)) return failure;
  return db::Error(failure.code(), failure.extended_code(), std::string(said), true);
}

// Attaches `path` under `key`, exports the live database into it, carries the schema version
// over, detaches, and proves the copy with quick_check.
void copy_into(db::Db& db, std::span<const std::uint8_t, 32> key, const fs::path& path,
               const std::string& path_text);
}  // namespace

std::string timestamp_for_file_name() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &local);
  return text;
}

std::string backup_database_copy(db::Db& db, std::span<const std::uint8_t, 32> key,
                                 const fs::path& folder, std::string_view prefix) {
  util::create_private_dir(folder);

  const std::string stamp = timestamp_for_file_name();
  const std::string base = stamp + "-" + std::string(prefix);
  fs::path path = folder / (base + ".db");
  std::error_code ec;
  for (unsigned counter = 1; fs::exists(fs::symlink_status(path, ec)); ++counter) {
    path = folder / (base + "-" + std::to_string(counter) + ".db");
  }
  const std::string path_text = path.native();
  if (!util::is_valid_utf8(path_text)) throw AppError::validation("non UTF-8 backup path");

  // The copy holds the whole database: make the file private before SQLite writes to it.
  int fd = ::open(path_text.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);

  // A copy that fails is no backup: it is deleted so that nothing mistakes it for one.
  {
    util::OnFailure remove_copy([&path] {
      std::error_code ignored;
      fs::remove(path, ignored);
    });
    copy_into(db, key, path, path_text);
  }
  return path_text;
}

namespace {

void copy_into(db::Db& db, std::span<const std::uint8_t, 32> key, const fs::path& path,
               const std::string& path_text) {
  {
    // Declared before the statement so that it outlives it: the key text is bound in place,
    // and SQLite keeps no copy of its own.
    util::SecretBytes literal = db::raw_key_literal(key);
    db::Stmt attach = db.prepare("ATTACH DATABASE ?1 AS backup KEY ?2");
    if (sqlite3_bind_parameter_count(attach.handle()) != 2) {
      throw AppError::database("ATTACH takes two parameters");
    }
    attach.bind(1, path_text);
    db::check(db.handle(),
              sqlite3_bind_text(attach.handle(), 2, reinterpret_cast<const char*>(literal.data()),
                                static_cast<int>(literal.size()), SQLITE_STATIC),
              "bind");
    if (attach.step()) throw AppError::database("ATTACH answered a row");
  }

  // The copy is detached whatever happens to the export: the failure is answered after that.
  std::exception_ptr failure;
  try {
    try {
      db::Stmt stmt = db.prepare("SELECT sqlcipher_export('backup')");
      stmt.step();
    } catch (const db::Error& e) {
      throw export_failure(e);
    }
    // Records of placings under way tell of files here and now: a copy restored later would
    // take back files that were logged since. The warnings of work lost to deletions elsewhere
    // are this computer's until dismissed: a copy restored later would tell them again.
    eventlog::drop_placings_of_copy(db, "backup");
    sync::drop_lost_work_of_copy(db, "backup");
    const std::uint32_t version = db::read_schema_version(db);
    db.exec("PRAGMA backup.user_version = " + std::to_string(version) + ";");
  } catch (const AppError&) {
    failure = std::current_exception();
  } catch (const db::Error&) {
    failure = std::current_exception();
  }
  db.exec("DETACH DATABASE backup;");
  if (failure) std::rethrow_exception(failure);

  db::Db copy = db::open_with_raw_key(path, key);
  const std::string check = db::quick_check(copy);
  if (check != "ok") throw AppError::validation("backup verification failed: " + check);
}

}  // namespace

}  // namespace pendrel::backup
