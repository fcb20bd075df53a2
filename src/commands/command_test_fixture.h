// The fixture of the command contract tests: the program's own dispatcher over a state the test
// controls — a clock it moves, a fresh database at the latest schema it opens, and a host that
// shows no dialogs. Included by the *_test.cpp files of this folder only.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/command_dispatcher.h"
#include "core/db/local_indexes.h"
#include "core/db/migrations.h"
#include "core/util/time_text.h"
#include "testing/fake_host.h"
#include "testing/services.h"
#include "testing/temp_dir.h"

namespace pendrel::commands::test_support {

class CommandTest : public ::testing::Test {
 protected:
  // Bodies are plain JSON; answers keep the member order the command wrote.
  using Body = nlohmann::json;
  using Answer = nlohmann::ordered_json;

  CommandTest() {
    app::StateRecord record;
    record.data_dir = dir_.path();
    record.version = "1.0.0";
    record.clock = [now = now_] { return *now; };
    record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing_, "data-key-test");
    services_ = std::make_shared<app::Services>(app::AppState(std::move(record)), host_);
    testing::add_feature_states(*services_);
    dispatcher_ = std::make_unique<CommandDispatcher>(services_, all_commands());
  }
  // As the backend does at its end: the documents' upkeep that an unlock started ends with the
  // test (the part that runs is waited for, none begins after), so no part still reads the
  // database while the process exits.
  ~CommandTest() override { services_->background->close_and_wait(); }

  // A fresh database at the latest schema (plain: these tests exercise the commands, not the
  // cipher), not yet in the state; open_store() puts it there.
  db::Db new_store() {
    db::Db db = db::Db::open(dir_ / "store.db");
    db.exec("PRAGMA foreign_keys = ON;");
    db::run_migrations(db, dir_ / "backups", "test", [](db::Db&, const std::string&) -> std::string {
      throw std::logic_error("a new database needs no copy");
    });
    db::install_local_indexes(db);  // as every open of the program does
    return db;
  }
  void open_store(db::Db db) {
    auto guard = services_->state.lock();
    guard->open_db = keys::OpenDatabase{std::move(db), util::SecretBytes(32)};
  }
  void open_store() { open_store(new_store()); }

  // What a new run of the program forgets: the session opened in this run.
  void restart() {
    auto guard = services_->state.lock();
    guard->open_session_id.reset();
  }
  void advance(int seconds) { *now_ += std::chrono::seconds(seconds); }

  // The body as the page would send it, valid JSON or not.
  ports::Reply call_raw(const std::string& name, const std::string& body) {
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    dispatcher_->dispatch(name, body, [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
    // A limit, not a pause: generous enough for a loaded sanitized build (some commands fetch
    // large files from the loopback stand-ins).
    EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << name;
    ports::Reply reply = future.get();
    // The text sent to the page is exactly the dump of the answer, whichever way it was written.
    if (reply.kind != ports::Reply::Kind::Refusal) {
      EXPECT_EQ(reply.text, reply.value.dump(-1, ' ', false, Answer::error_handler_t::replace)) << name;
    }
    return reply;
  }
  ports::Reply call(const std::string& name, const Body& body = Body::object()) { return call_raw(name, body.dump()); }

  Answer ok(const std::string& name, const Body& body = Body::object()) {
    ports::Reply reply = call(name, body);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << name << ": " << reply.text << reply.value.dump();
    return reply.value;
  }
  Answer error(const std::string& name, const Body& body = Body::object()) {
    ports::Reply reply = call(name, body);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Error) << name << ": " << reply.text << reply.value.dump();
    return reply.value;
  }
  std::string refusal(const std::string& name, const Body& body = Body::object()) {
    ports::Reply reply = call(name, body);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Refusal) << name << ": " << reply.value.dump();
    return reply.text;
  }

  std::int64_t log_entries(const std::string& kind) {
    auto guard = services_->state.lock();
    db::Stmt stmt = guard->open_db->db.prepare("SELECT count(*) FROM event_log WHERE kind = ?1");
    stmt.bind(1, kind);
    stmt.step();
    return stmt.column_int64(0);
  }

  std::shared_ptr<util::TimePoint> now_ =
      std::make_shared<util::TimePoint>(*util::parse_rfc3339("2026-01-05T10:00:00Z"));
  pendrel::testing::TempDir dir_;  // the data folder
  // A folder the lawyer picks for what the program writes out: never inside the data folder.
  pendrel::testing::TempDir picked_;
  keys::MemoryCredentialStore::Backing backing_;
  app::TestHost host_;
  std::shared_ptr<app::Services> services_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

}  // namespace pendrel::commands::test_support
