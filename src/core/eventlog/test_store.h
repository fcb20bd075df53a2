// Test helper: a fresh unencrypted database at the program's latest schema, with the local
// tables every open of the program makes.
#pragma once

#include <stdexcept>

#include "core/db/db.h"
#include "core/db/local_indexes.h"
#include "core/db/migrations.h"
#include "testing/temp_dir.h"

namespace pendrel::eventlog::test {

inline db::Db open_store(const testing::TempDir& dir) {
  db::Db db = db::Db::open(dir / "store.db");
  db.exec("PRAGMA foreign_keys = ON;");
  db::run_migrations(db, dir / "backups", "test", [](db::Db&, const std::string&) -> std::string {
    throw std::logic_error("a new database needs no copy");
  });
  db::install_local_indexes(db);
  return db;
}

inline std::int64_t count_entries(db::Db& db) {
  db::Stmt stmt = db.prepare("SELECT count(*) FROM event_log");
  stmt.step();
  return stmt.column_int64(0);
}

}  // namespace pendrel::eventlog::test
