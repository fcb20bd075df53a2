/*
 * Drives the work commands by name through the dispatcher and checks their JSON answers, error
 * codes and log entries. A test normally opens a seeded store, opens an archive, and carries the
 * session id from that answer into the later calls. The store, the clock and the current session
 * are shared by all calls within a test, so the order of the steps matters. Errors raised by a
 * running command are read with error(), and arguments refused before the job is made with
 * refusal().
 */
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;  // answers keep their member order
using namespace std::chrono_literals;

// The work commands through the dispatcher, with a clock the test moves and restarts that
// forget the current session as a new run of the program would.
class WorkCommands : public test_support::CommandTest {
 protected:
  // Seeds two archives, so that one can be opened against the other, and two known rates from
  // which the expected amounts follow.
  void unlock() {
    db::Db db = new_store();
    db.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
        "('A', 'person', 'Ana', 'x', 'x'), ('B', 'entity', 'Bravo LLC', 'x', 'x');"
        "UPDATE revision_type SET rate_cents = 15000 WHERE id = 'consultation';"
        "UPDATE revision_type SET rate_cents = 50000 WHERE id = 'admin';");
    // The seeding has to be finished by now, since the move gives the handle away.
    open_store(std::move(db));
  }
};

// No store is opened in this test. The bodies are well formed on purpose: arguments are converted
// before the job runs, so a malformed one would be refused before the lock is ever looked at.
TEST_F(WorkCommands, WhileLockedEveryDatabaseCommandAnswersLockedButAHeartbeatWithoutSessionIsNull) {
  for (const auto& [name, body] : std::vector<std::pair<std::string, json>>{
           {"open_archive", {{"id", "A"}}},
           {"current_session", json::object()},
           {"list_revision_types", {{"includeInactive", true}}},
           {"get_billing_settings", json::object()},
           {"save_billing_settings", {{"settings", {{"currency", "USD"}, {"increment_minutes", 6}}}}},
           {"close_preview", {{"sessionId", "s"}}},
           {"close_session", {{"sessionId", "s"}, {"lines", json::array()}}},
           {"list_sessions", {{"archiveId", "A"}}},
           {"edit_session", {{"sessionId", "s"}, {"edit", {{"lines", json::array()}}}}},
           {"set_session_amounts", {{"sessionId", "s"}, {"amountsCents", {-1}}}},
           {"session_revisions", {{"sessionId", "s"}}}}) {
    EXPECT_EQ(error(name, body)["code"], "locked") << name;
  }
  EXPECT_EQ(ok("heartbeat"), nullptr);
  // Still locked, yet the answer is about the currency: the values are checked before the database
  // is asked for, and the currency before the increment of 0.
  EXPECT_EQ(error("save_billing_settings", {{"settings", {{"currency", "U"}, {"increment_minutes", 0}}}})["message"],
            "invalid input: currency must be a 3-letter ISO code");
}

// Follows one session from opening to correction; each step relies on the state left by the one
// before.
TEST_F(WorkCommands, AWorkDayFromOpeningThroughARestartToRecoveryAndCorrection) {
  unlock();
  EXPECT_EQ(ok("current_session"), nullptr);
  json opened = ok("open_archive", {{"id", "A"}});
  const std::string id = opened["session"]["id"];
  EXPECT_EQ(opened["archive_name"], "Ana");
  EXPECT_EQ(opened["orphaned"], false);
  // Pins the number of members in a session's JSON, so adding or removing one must be matched
  // here.
  EXPECT_EQ(opened["session"].size(), 19u);
  // Opening the archive that is already open returns its session and starts no second one; another
  // archive is refused.
  EXPECT_EQ(ok("open_archive", {{"id", "A"}})["session"]["id"], id);
  EXPECT_EQ(error("open_archive", {{"id", "B"}})["code"], "session_already_open");

  advance(1000);
  ok("heartbeat");
  advance(5000);
  restart();  // the program ended with the archive open

  // The session is still open in the database while the restarted program has no current one,
  // which is what makes it orphaned.
  json current = ok("current_session");
  EXPECT_EQ(current["session"]["id"], id);
  EXPECT_EQ(current["orphaned"], true);
  // Even the same archive is refused now, unlike before the restart: the orphaned session has to
  // be closed first.
  EXPECT_EQ(error("open_archive", {{"id", "A"}})["message"],
            "a previous session was not closed; classify it first");
  json preview = ok("close_preview", {{"sessionId", id}});
  // The end is the last heartbeat, 1000 seconds after a start at 10:00:00, not the restart 5000
  // seconds later. 1000 seconds are 16 minutes 40 seconds, rounded up to 18 billed minutes, as
  // three steps of 6 give.
  EXPECT_EQ(preview["ends_at"], "2026-01-05T10:16:40Z");
  EXPECT_EQ(preview["duration_s"], 1000);
  EXPECT_EQ(preview["billed_minutes"], 18);

  json closed = ok("close_session", {{"sessionId", id},
                                     {"lines", {{{"revision_type_id", "consultation"}}, {{"revision_type_id", "admin"}}}},
                                     {"summary", "Recovered call"},
                                     {"caseId", nullptr}});
  EXPECT_EQ(closed["close_reason"], "recovered");
  EXPECT_EQ(closed["billed_minutes"], 18);
  // At 15000 cents an hour, 3000 cents are 12 minutes, so the consultation line does not carry all
  // 18. The admin rate of 50000 is charged whole, not by time.
  EXPECT_EQ(closed["amount_cents"], 3000 + 50000);
  EXPECT_EQ(closed["lines"].size(), 2u);
  EXPECT_EQ(error("close_session", {{"sessionId", id}, {"lines", {{{"revision_type_id", "admin"}}}}})["code"],
            "session_closed");

  // Archive B stays open from here on, which shows that a closed session can be corrected while
  // another one is current.
  EXPECT_EQ(ok("open_archive", {{"id", "B"}})["archive_name"], "Bravo LLC");
  json amounts = ok("set_session_amounts", {{"sessionId", id}, {"amountsCents", {2500, 40000}}, {"reason", "discount"}});
  EXPECT_EQ(amounts["amount_cents"], 42500);
  EXPECT_EQ(amounts["edit_count"], 1);
  json revisions = ok("session_revisions", {{"sessionId", id}});
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0]["reason"], "discount");
  // The revision keeps the amount from before the edit, 3000 + 50000, while the session itself now
  // says 42500.
  EXPECT_EQ(revisions[0]["before"]["amount_cents"], 53000);
  json listed = ok("list_sessions", {{"archiveId", "A"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["edit_count"], 1);
  // The two are the first opening of A and that of B; the repeated and the refused openings log
  // nothing.
  EXPECT_EQ(log_entries("session_opened"), 2);
  EXPECT_EQ(log_entries("session_closed"), 1);
  EXPECT_EQ(log_entries("session_edited"), 1);
}

// The name is the letters C and a followed by the byte FF, which can never occur in UTF-8. It must
// come out as the replacement character, both on opening and after a restart, and the orphaned
// session must still close.
TEST_F(WorkCommands, ATextSyncedWithInvalidUtf8IsShownReplacedAndNeverBlocksTheSession) {
  db::Db db = new_store();
  // The cast stores the raw bytes as text; the hex literal alone would be a blob.
  db.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
          "VALUES ('C', 'person', CAST(x'4361ff' AS TEXT), 'x', 'x')");
  open_store(std::move(db));
  const std::string replaced = "Ca\xEF\xBF\xBD";
  json opened = ok("open_archive", {{"id", "C"}});
  EXPECT_EQ(opened["archive_name"], replaced);
  restart();
  json current = ok("current_session");
  EXPECT_EQ(current["orphaned"], true);
  EXPECT_EQ(current["archive_name"], replaced);
  const std::string id = current["session"]["id"];
  ok("close_session", {{"sessionId", id}, {"lines", {{{"revision_type_id", "admin"}}}},
                       {"summary", "x"}});
  EXPECT_EQ(ok("list_sessions", {{"archiveId", "C"}}).size(), 1u);
}

TEST_F(WorkCommands, ARefusedClosingLeavesTheSessionOpenCurrentAndUnlogged) {
  unlock();
  const std::string id = ok("open_archive", {{"id", "A"}})["session"]["id"];
  // The list is empty but well formed, so it passes conversion and is refused by the closing
  // itself.
  json refused = error("close_session", {{"sessionId", id}, {"lines", json::array()}});
  EXPECT_EQ(refused["message"], "invalid input: choose between 1 and 8 types of work");
  EXPECT_EQ(refused["code"], "validation");
  EXPECT_EQ(log_entries("session_closed"), 0);
  // Not orphaned means the refusal did not clear the current session, so the same id can be closed
  // properly next, this time with the reason `user` and not `recovered`.
  EXPECT_EQ(ok("current_session")["orphaned"], false);
  EXPECT_EQ(ok("close_session", {{"sessionId", id}, {"lines", {{{"revision_type_id", "admin"}}}}})["close_reason"],
            "user");
  EXPECT_EQ(ok("current_session"), nullptr);
}

TEST_F(WorkCommands, RatesAndSettingsRoundTrip) {
  unlock();
  // A null id asks for a new type. The `sort_order` of 1 is not read: the saved type gets 9, and
  // its name loses the surrounding spaces.
  json saved = ok("save_revision_type", {{"input", {{"id", nullptr}, {"name_es", " Mediación "}, {"name_en", "Mediation"},
                                                    {"pricing", "flat"}, {"rate_cents", 1200}, {"active", true},
                                                    {"sort_order", 1}}}});
  EXPECT_EQ(saved["name_es"], "Mediación");
  EXPECT_EQ(saved["sort_order"], 9);
  EXPECT_EQ(ok("list_revision_types", {{"includeInactive", false}}).size(), 9u);
  EXPECT_EQ(ok("save_billing_settings", {{"settings", {{"currency", " eur"}, {"increment_minutes", 15}, {"x", 1}}}}),
            (json{{"currency", "EUR"}, {"increment_minutes", 15}}));
  // The extra parentheses keep the macro from splitting its arguments at the commas inside the
  // braces.
  EXPECT_EQ(ok("get_billing_settings"), (json{{"currency", "EUR"}, {"increment_minutes", 15}}));
  // An id that matches nothing is an error; it does not create a type under that id.
  EXPECT_EQ(error("save_revision_type", {{"input", {{"id", "nope"}, {"name_es", "a"}, {"name_en", "b"},
                                                    {"pricing", "hourly"}, {"rate_cents", 1}, {"active", true}}}})["message"],
            "revision_type not found");
}

TEST_F(WorkCommands, MalformedArgumentsAreRefusedBeforeAnyWork) {
  unlock();
  const std::string input_prefix = "invalid args `input` for command `save_revision_type`: ";
  const json base = {{"name_es", "a"}, {"name_en", "b"}, {"pricing", "hourly"}, {"rate_cents", 1}, {"active", true}};
  // Builds the valid input with one member changed. A discarded value stands for removing the
  // member, because null would be sent as a member that is present.
  auto with = [&](const char* key, json value) {
    json input = base;
    if (value.is_discarded()) {
      input.erase(key);
    } else {
      input[key] = value;
    }
    return json{{"input", input}};
  };
  EXPECT_EQ(refusal("save_revision_type", with("pricing", "Flat")),
            input_prefix + "unknown variant `Flat`, expected one of `hourly`, `flat`");
  EXPECT_EQ(refusal("save_revision_type", with("active", json(json::value_t::discarded))),
            input_prefix + "missing field `active`");
  // Only the prefix is compared, since the rest of the message comes from the general number
  // conversion.
  EXPECT_EQ(refusal("save_revision_type", with("rate_cents", 12.5)).substr(0, input_prefix.size()), input_prefix);
  EXPECT_EQ(refusal("save_revision_type", with("rate_cents", "1200")).substr(0, input_prefix.size()), input_prefix);
  // A missing argument of the command is worded differently from a missing field inside one.
  EXPECT_EQ(refusal("list_revision_types", json::object()),
            "invalid args `includeInactive` for command `list_revision_types`: "
            "command list_revision_types missing required key includeInactive");
  EXPECT_EQ(refusal("save_billing_settings", {{"settings", {{"currency", "USD"}}}}),
            "invalid args `settings` for command `save_billing_settings`: missing field `increment_minutes`");
  EXPECT_EQ(refusal("close_session", {{"sessionId", "s"}, {"lines", {{{"billed_minutes", 5}}}}}),
            "invalid args `lines` for command `close_session`: missing field `revision_type_id`");
  json edit_body = {{"sessionId", "s"}};
  // The array and the object are spelled out because nlohmann::json reads a braced list of pairs
  // that start with strings as an object.
  edit_body["edit"]["lines"] = json::array({json{{"revision_type_id", "a"}}});
  const std::string edit_refusal = refusal("edit_session", edit_body);
  EXPECT_NE(edit_refusal.find("missing field `billed_minutes`"), std::string::npos) << edit_refusal;
  const std::string amounts_refusal = refusal("set_session_amounts", {{"sessionId", "s"}, {"amountsCents", {1.5}}});
  EXPECT_NE(amounts_refusal.find("`amountsCents`"), std::string::npos) << amounts_refusal;
  // The store is open, so a save that got through would have been logged.
  EXPECT_EQ(log_entries("revision_type_saved"), 0);
}

}  // namespace
}  // namespace pendrel::commands
