#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_dispatcher.h"
#include "core/db/migrations.h"
#include "core/eventlog/event_log.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class NoHost : public app::Host {
 public:
  void emit_event(std::string_view, const json&) override {}
  std::optional<std::filesystem::path> save_dialog(const std::string&, const std::vector<app::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> open_dialog(bool, const std::vector<app::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> folder_dialog() override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

class EventlogCommands : public ::testing::Test {
 protected:
  EventlogCommands() {
    app::StateRecord record;
    record.data_dir = dir_.path();
    record.version = "1.0.0";
    record.clock = app::system_clock();
    record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing_, "data-key-test");
    services_ = std::make_shared<app::Services>(app::AppState(std::move(record)), host_);
    dispatcher_ = std::make_unique<CommandDispatcher>(services_, all_commands());
  }

  // Unlocks with a fresh database at the latest schema holding two entries of archive "A".
  void unlock_with_entries() {
    db::Db db = db::Db::open(dir_ / "store.db");
    db::run_migrations(db, dir_ / "backups", "test", [](db::Db&, const std::string&) -> std::string {
      throw std::logic_error("a new database needs no copy");
    });
    db::Tx tx(db);
    eventlog::append_event(db, "2025-05-01T10:00:00Z", {.kind = "archive_created", .archive_id = "A"});
    eventlog::append_event(db, "2025-05-01T10:05:00Z",
                           {.kind = "case_status_changed", .archive_id = "A", .ref_id = "C",
                            .payload = {{"to", "closed"}, {"from", "open"}}});
    tx.commit();
    auto guard = services_->state.lock();
    guard->open_db = keys::OpenDatabase{std::move(db), util::SecretBytes(32)};
  }

  Reply call(const std::string& name, const std::string& body) {
    std::promise<Reply> answer;
    auto future = answer.get_future();
    dispatcher_->dispatch(name, body, [&answer](Reply reply) { answer.set_value(std::move(reply)); });
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << name;
    return future.get();
  }

  testing::TempDir dir_;
  keys::MemoryCredentialStore::Backing backing_;
  NoHost host_;
  std::shared_ptr<app::Services> services_;
  std::unique_ptr<CommandDispatcher> dispatcher_;
};

TEST_F(EventlogCommands, WhileLockedBothAnswerTheLockedError) {
  for (const auto& [name, body] : {std::pair{"verify_log", "{}"}, {"archive_activity", R"({"archiveId":"A"})"}}) {
    Reply reply = call(name, body);
    ASSERT_EQ(reply.kind, Reply::Kind::Error) << name << reply.text;
    EXPECT_EQ(reply.value["code"], "locked") << name;
  }
}

TEST_F(EventlogCommands, ArchiveActivityRefusesAMissingOrNonTextArchiveId) {
  for (const char* body : {"{}", R"({"archiveId":7})", R"({"archiveId":null})"}) {
    Reply reply = call("archive_activity", body);
    EXPECT_EQ(reply.kind, Reply::Kind::Refusal) << body;
    EXPECT_NE(reply.text.find("archiveId"), std::string::npos) << reply.text;
  }
}

TEST_F(EventlogCommands, VerifyAndListAnswerTheirJson) {
  unlock_with_entries();
  Reply verified = call("verify_log", "{}");
  ASSERT_EQ(verified.kind, Reply::Kind::Ok) << verified.text;
  EXPECT_EQ(verified.value, json::parse(R"({"ok":true,"entries":2,"first_invalid_seq":null})"));

  Reply listed = call("archive_activity", R"({"archiveId":"A"})");
  ASSERT_EQ(listed.kind, Reply::Kind::Ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 2u);
  EXPECT_EQ(listed.value[0], json::parse(R"({"seq":2,"at":"2025-05-01T10:05:00Z","kind":"case_status_changed",
      "archive_id":"A","session_id":null,"ref_id":"C","payload":{"from":"open","to":"closed"}})"));
  EXPECT_EQ(listed.value[1]["kind"], "archive_created");
}

}  // namespace
}  // namespace pendrel::commands
