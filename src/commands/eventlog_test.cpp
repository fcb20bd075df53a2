/*
 * Sends raw JSON bodies for the two log commands through the dispatcher and checks each kind of
 * answer: an error object, a plain-text refusal and the JSON result. The first two tests never
 * open a store, so they run against locked data. The last one first fills a store with two
 * entries, then verifies and lists them.
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/eventlog/event_log.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;  // answers keep their member order
using namespace std::chrono_literals;

class EventlogCommands : public test_support::CommandTest {
 protected:
  // Unlocks with a fresh database at the latest schema holding two entries of archive "A".
  void unlock_with_entries() {
    db::Db db = new_store();
    // Both entries go in under one transaction, committed before the database is moved into the
    // services.
    db::Tx tx(db);
    eventlog::append_event(db, "2025-05-01T10:00:00Z", {.kind = "archive_created", .archive_id = "A"});
    // The payload is given with `to` before `from`; the listing is expected to answer `from`
    // first.
    eventlog::append_event(db, "2025-05-01T10:05:00Z",
                           {.kind = "case_status_changed", .archive_id = "A", .ref_id = "C",
                            .payload = {{"to", "closed"}, {"from", "open"}}});
    tx.commit();
    open_store(std::move(db));
  }
};

TEST_F(EventlogCommands, WhileLockedBothAnswerTheLockedError) {
  for (const auto& [name, body] : {std::pair{"verify_log", "{}"}, {"archive_activity", R"({"archiveId":"A"})"}}) {
    ports::Reply reply = call_raw(name, body);
    ASSERT_EQ(reply.kind, ports::Reply::Kind::Error) << name << reply.text;
    EXPECT_EQ(reply.value["code"], "locked") << name;
  }
}

TEST_F(EventlogCommands, ArchiveActivityRefusesAMissingOrNonTextArchiveId) {
  // Missing, number and null. The argument is read before the job exists, so the answer is a
  // refusal naming it, not the locked error.
  for (const char* body : {"{}", R"({"archiveId":7})", R"({"archiveId":null})"}) {
    ports::Reply reply = call_raw("archive_activity", body);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Refusal) << body;
    EXPECT_NE(reply.text.find("archiveId"), std::string::npos) << reply.text;
  }
}

TEST_F(EventlogCommands, VerifyAndListAnswerTheirJson) {
  unlock_with_entries();
  ports::Reply verified = call_raw("verify_log", "{}");
  ASSERT_EQ(verified.kind, ports::Reply::Kind::Ok) << verified.text;
  EXPECT_EQ(verified.value, json::parse(R"({"ok":true,"entries":2,"first_invalid_seq":null})"));

  ports::Reply listed = call_raw("archive_activity", R"({"archiveId":"A"})");
  ASSERT_EQ(listed.kind, ports::Reply::Kind::Ok) << listed.text;
  ASSERT_EQ(listed.value.size(), 2u);
  // Newest first: seq 2 (10:05) precedes seq 1 (10:00). ordered_json compares member order too,
  // and `ref_name` is null because this is no attachment's entry.
  EXPECT_EQ(listed.value[0], json::parse(R"({"seq":2,"at":"2025-05-01T10:05:00Z","kind":"case_status_changed",
      "archive_id":"A","session_id":null,"ref_id":"C","payload":{"from":"open","to":"closed"},"ref_name":null})"));
  EXPECT_EQ(listed.value[1]["kind"], "archive_created");
}

}  // namespace
}  // namespace pendrel::commands
