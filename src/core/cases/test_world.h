// Test world of the archive, note and case tests: a fresh store at the latest schema, a clock
// the test sets, and helpers that put archives and open work sessions straight into the tables.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/cases/access.h"
#include "core/db/db.h"
#include "core/eventlog/test_store.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/time_text.h"
#include "testing/temp_dir.h"

namespace pendrel::cases::test {

class World : public ::testing::Test {
 protected:
  World() : db_(eventlog::test::open_store(dir_)) { set_time("2026-01-05T10:00:00Z"); }

  void set_time(const std::string& text) { *now_ = *util::parse_rfc3339(text); }
  void advance(int seconds) { *now_ += std::chrono::seconds(seconds); }

  // The access of a command job with the current session of this run (none by default).
  Access access(std::optional<std::string> session = std::nullopt) {
    auto now = now_;
    return Access{&db_, std::move(session), [now] { return *now; }};
  }
  Access locked_access(std::optional<std::string> session = std::nullopt) {
    Access a = access(std::move(session));
    a.db = nullptr;
    return a;
  }

  std::string insert_archive(const std::string& name, const std::string& kind = "person") {
    std::string id = util::new_id();
    db_.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?4)")
        .bind_all(id, kind, name, std::string("2026-01-01T00:00:00Z"))
        .run();
    return id;
  }

  // A session row; open unless closed_at is given.
  std::string insert_session(const std::string& archive_id, const std::string& opened_at = "2026-01-05T09:00:00Z",
                             std::optional<std::string> closed_at = std::nullopt,
                             std::optional<std::int64_t> amount_cents = std::nullopt) {
    std::string id = util::new_id();
    db_.prepare(
          "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, amount_cents) "
          "VALUES (?1, ?2, ?3, ?3, ?4, ?5)")
        .bind_all(id, archive_id, opened_at, closed_at, amount_cents)
        .run();
    return id;
  }

  std::int64_t count(const std::string& sql) {
    db::Stmt stmt = db_.prepare(sql);
    stmt.step();
    return stmt.column_int64(0);
  }
  std::optional<std::string> text(const std::string& sql) {
    db::Stmt stmt = db_.prepare(sql);
    if (!stmt.step()) return std::nullopt;
    return stmt.opt_text(0);
  }
  std::int64_t entries(const std::string& kind) {
    db::Stmt stmt = db_.prepare("SELECT count(*) FROM event_log WHERE kind = ?1");
    stmt.bind(1, kind);
    stmt.step();
    return stmt.column_int64(0);
  }
  // The payload text of the newest entry of a kind.
  std::optional<std::string> last_payload(const std::string& kind) {
    db::Stmt stmt = db_.prepare("SELECT payload FROM event_log WHERE kind = ?1 ORDER BY seq DESC LIMIT 1");
    stmt.bind(1, kind);
    if (!stmt.step()) return std::nullopt;
    return stmt.column_text(0);
  }

  testing::TempDir dir_;
  db::Db db_;
  std::shared_ptr<util::TimePoint> now_ = std::make_shared<util::TimePoint>();
};

// Runs `f` and answers the error it threw as the caller would see it, "code: text" ("code" for
// variants without a text): an AppError, or a failed database call as "database: " and the
// engine's message. "" when it threw none.
template <class F>
std::string error_of(F&& f) {
  try {
    f();
  } catch (const AppError& e) {
    std::string out(error_code(e));
    if (!e.text().empty()) out += ": " + e.text();
    return out;
  } catch (const db::Error& e) {
    return std::string("database: ") + e.what();
  }
  return "";
}

}  // namespace pendrel::cases::test
