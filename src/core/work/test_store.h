// Test helper: a fresh database at the latest schema with archives inserted directly, and the
// work state over it with a clock that the test moves.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "core/db/db.h"
#include "core/db/migrations.h"
#include "core/util/time_text.h"
#include "core/work/work_state.h"
#include "testing/temp_dir.h"

namespace pendrel::work::test {

class Store {
 public:
  Store() : db_(open()) {}

  db::Db& db() { return db_; }

  // The state as a command job would hand it over; the current session id is kept here, so
  // that restart() can forget it as a new run of the program would.
  WorkState state() {
    return WorkState{&db_, &current_, [this] { return now_; }, dir_.path()};
  }
  WorkState locked_state() { return WorkState{nullptr, &current_, [this] { return now_; }, dir_.path()}; }
  const std::filesystem::path& dir() const { return dir_.path(); }

  std::optional<std::string>& current() { return current_; }
  void restart() { current_.reset(); }

  void set_clock(std::string_view rfc3339) { now_ = *util::parse_rfc3339(rfc3339); }
  void advance(std::int64_t seconds) { now_ += std::chrono::seconds(seconds); }
  std::string now_text() const { return util::format_rfc3339(now_); }

  void add_archive(const std::string& id, const std::string& name, bool deleted = false) {
    db::Stmt stmt = db_.prepare(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at, deleted_at) "
        "VALUES (?1, 'person', ?2, '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', ?3)");
    stmt.bind_all(id, name, deleted ? std::optional<std::string>("2026-01-02T00:00:00Z")
                                    : std::optional<std::string>());
    stmt.run();
  }

  void add_case(const std::string& id, const std::string& archive_id, std::int64_t number,
                bool deleted = false) {
    db::Stmt stmt = db_.prepare(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at, deleted_at) "
        "VALUES (?1, ?2, ?3, 'Case', '2026-01-01', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z', ?4)");
    stmt.bind_all(id, archive_id, number,
                  deleted ? std::optional<std::string>("2026-01-02T00:00:00Z") : std::optional<std::string>());
    stmt.run();
  }

  std::int64_t count(const std::string& sql) {
    db::Stmt stmt = db_.prepare(sql);
    stmt.step();
    return stmt.column_int64(0);
  }
  std::int64_t events() { return count("SELECT count(*) FROM event_log"); }
  std::int64_t events_of(const std::string& kind) {
    db::Stmt stmt = db_.prepare("SELECT count(*) FROM event_log WHERE kind = ?1");
    stmt.bind(1, kind);
    stmt.step();
    return stmt.column_int64(0);
  }

  void exec(const std::string& sql) { db_.exec(sql); }

 private:
  db::Db open() {
    db::Db db = db::Db::open(dir_ / "store.db");
    db.exec("PRAGMA foreign_keys = ON;");
    db::run_migrations(db, dir_ / "backups", "test", [](db::Db&, const std::string&) -> std::string {
      throw std::logic_error("a new database needs no copy");
    });
    return db;
  }

  testing::TempDir dir_;
  db::Db db_;
  std::optional<std::string> current_;
  util::TimePoint now_ = *util::parse_rfc3339("2026-01-05T10:00:00Z");
};

}  // namespace pendrel::work::test
