// Contract tests of the archive, note and case commands through the dispatcher.
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/keys/database.h"
#include "core/keys/key_file.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;  // answers keep their member order
using namespace std::chrono_literals;

// A key file that opens with the password "secret", for the commands that ask for it.
class ArchiveCommands : public test_support::CommandTest {
 protected:
  ArchiveCommands() {
    std::array<std::uint8_t, 32> key{};
    // Low derivation costs keep the tests quick. The same values are stored in the file and used
    // for the wrap, because a password derived with other costs would not open it.
    keys::KdfParams cheap{8, 1, 1};
    keys::KeyFile file;
    file.kdf = cheap;
    std::string password = "secret";
    // The password is passed as a view of its bytes, so the string has to live until the call
    // returns.
    file.password = keys::wrap_database_key(key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, cheap);
    // Fills the recovery entry with the same wrapped key, so that the file is complete; these
    // tests only use the password.
    file.recovery = file.password;
    // The commands look for the key file under this name in the data folder, so delete_archives
    // finds it here.
    keys::write_key_file(file, dir_ / std::string(keys::kKeyFileName));
  }

  // Kept out of the constructor so that a test can also run against a locked state.
  void unlock() { open_store(); }

  // The error's message, or "" when the call did not fail.
  std::string error_message(const std::string& name, const json& body) {
    return error(name, body).value("message", "");
  }
  // Creates the archive without opening it. Tests that change what it holds must call open_archive
  // with the returned id.
  std::string new_person(const std::string& name) {
    return ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", name}}}})["archive"]["id"];
  }
};

// The id "a" belongs to no archive and the password is the right one, so the lock is the only
// reason left for each refusal. Neither "archive not found" nor a password error may come before
// it.
TEST_F(ArchiveCommands, WhileLockedReadsAndWritesAnswerLocked) {
  for (const auto& [name, body] : std::vector<std::pair<std::string, json>>{
           {"list_archives", json::object()},
           {"get_archive", {{"id", "a"}}},
           {"list_cases", {{"archiveId", "a"}}},
           {"list_notes", {{"archiveId", "a"}, {"caseFilter", "all"}}},
           {"create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}}},
           {"delete_archives", {{"ids", {"a"}}, {"password", "secret"}}},
       }) {
    EXPECT_EQ(error_message(name, body), "the database is locked") << name;
  }
}

// The refusals come from reading the arguments, so they need no archive "a" to exist. The store is
// open, which rules out the lock as their cause.
TEST_F(ArchiveCommands, ArgumentsOfTheWrongFormAreRefusedBeforeAnyJob) {
  unlock();
  // Member names are matched exactly: the camelCase "displayName" does not stand in for
  // display_name, which is reported as missing.
  EXPECT_NE(refusal("create_archive", {{"input", {{"kind", "person"}, {"displayName", "A"}}}})
                .find("missing field `display_name`"),
            std::string::npos);
  // Both arguments are absent; the id is read first, so it is the one named.
  EXPECT_NE(refusal("update_archive", json::object()).find("`id`"), std::string::npos);
  EXPECT_NE(refusal("list_archives", {{"kind", "Person"}}).find("unknown variant `Person`"), std::string::npos);
  EXPECT_NE(refusal("create_case", {{"archiveId", "a"}, {"input", {{"title", "t"}, {"status", "Open"}}}})
                .find("unknown variant `Open`"),
            std::string::npos);
  EXPECT_NE(refusal("create_note", {{"archiveId", "a"}, {"caseId", 5}, {"body", "x"}}).find("`caseId`"),
            std::string::npos);
  // A single text is not taken as a list of one.
  EXPECT_NE(refusal("delete_archives", {{"ids", "a"}, {"password", "secret"}}).find("`ids`"), std::string::npos);
  // None of the refused calls left an archive behind.
  EXPECT_EQ(ok("list_archives", json::object()), json::array());
}

TEST_F(ArchiveCommands, AnOpenArchiveTakesCasesAndNotesAndListsThem) {
  unlock();
  std::string id = new_person("Ana Ruiz");
  // Creating an archive opens no session on it, so its first case is refused until open_archive
  // has run.
  EXPECT_EQ(error_message("create_case", {{"archiveId", id}, {"input", {{"title", "Lawsuit"}, {"status", "open"}}}}),
            "this action needs the archive to be open");
  ok("open_archive", {{"id", id}});

  // The spaces around the title are there to be trimmed, and the opening day is taken from the
  // fixture's clock.
  json c = ok("create_case", {{"archiveId", id}, {"input", {{"title", " Lawsuit "}, {"status", "open"}}}});
  EXPECT_EQ(c["number"], 1);
  EXPECT_EQ(c["title"], "Lawsuit");
  EXPECT_EQ(c["opened_on"], "2026-01-05");
  std::string case_id = c["id"];
  json note = ok("create_note", {{"archiveId", id}, {"caseId", case_id}, {"body", " first "}});
  ok("create_note", {{"archiveId", id}, {"body", "general"}});
  json revised = ok("update_note", {{"noteId", note["id"]}, {"body", "second"}});
  // Creation counts as the first revision, so one update makes two.
  EXPECT_EQ(revised["revision_count"], 2);

  // The archive now has one note in the case and one general note. The case's id and "general"
  // therefore find one each, and the empty filter finds both.
  json in_case = ok("list_notes", {{"archiveId", id}, {"caseFilter", case_id}});
  ASSERT_EQ(in_case.size(), 1u);
  EXPECT_EQ(in_case[0]["body"], "second");
  EXPECT_EQ(ok("list_notes", {{"archiveId", id}, {"caseFilter", "general"}}).size(), 1u);
  EXPECT_EQ(ok("list_notes", {{"archiveId", id}, {"caseFilter", ""}}).size(), 2u);
  json revisions = ok("note_revisions", {{"noteId", note["id"]}});
  ASSERT_EQ(revisions.size(), 2u);
  // Revisions are listed oldest first, and the stored body was trimmed from " first ".
  EXPECT_EQ(revisions[0]["body"], "first");

  // Only the note filed under the case counts here; the general note belongs to the archive alone.
  EXPECT_EQ(ok("list_cases", {{"archiveId", id}})[0]["note_count"], 1);
  // That same note is what keeps the case from being deleted.
  EXPECT_EQ(error_message("delete_case", {{"id", case_id}}), "invalid input: case is not empty");
  ok("update_case", {{"id", case_id}, {"input", {{"title", "Lawsuit"}, {"status", "closed"}}}});
  json history = ok("case_status_history", {{"archiveId", id}});
  // Creation and closing give two entries.
  ASSERT_EQ(history.size(), 2u);
  // The newest entry comes first. The JSON type keeps member order, so this comparison also fixes
  // the order in which the members are written.
  EXPECT_EQ(history[0], json::parse(R"({"case_id":")" + case_id +
                                    R"(","at":"2026-01-05T10:00:00Z","from":"open","to":"closed"})"));

  // The lower-case query finds "Ana Ruiz", so the search ignores case.
  json listed = ok("list_archives", {{"query", "ruiz"}, {"kind", "person"}});
  ASSERT_EQ(listed.size(), 1u);
  // The archive's count takes both notes, the one in the case and the general one.
  EXPECT_EQ(listed[0]["note_count"], 2);
  EXPECT_EQ(listed[0]["session_count"], 1);
  // The only case was closed above, so none is active.
  EXPECT_EQ(listed[0]["active_cases"], 0);

  json updated = ok("update_archive", {{"id", id}, {"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"},
                                                             {"person", {{"phone", "555"}}}}}});
  EXPECT_EQ(updated["person"]["phone"], "555");
  // The update answers with the full stored record, the same as a later read gives.
  EXPECT_EQ(ok("get_archive", {{"id", id}}), updated);
}

TEST_F(ArchiveCommands, AFailedDatabaseCallDeepInACommandAnswersTheDatabaseError) {
  unlock();
  const std::string id = new_person("Ana Ruiz");
  ok("open_archive", {{"id", id}});
  const std::string case_id = ok("create_case", {{"archiveId", id}, {"input", {{"title", "Lawsuit"}, {"status", "open"}}}})["id"];
  const std::string note_id = ok("create_note", {{"archiveId", id}, {"body", "first"}})["id"];
  const std::string body = R"({"type":"doc","content":[{"type":"paragraph"}]})";
  // Made while the tables are still whole, so that get_document has a row to start from when they
  // are replaced.
  const std::string document_id = ok("create_document", {{"archiveId", id}, {"caseId", nullptr}, {"title", "Acta"},
                                                         {"bodyJson", body}, {"templateRef", nullptr}})["id"];
  // Takes the state lock for one statement batch and lets it go on return. It must not be called
  // with the lock held, and the commands that follow take the lock themselves.
  auto exec = [&](const std::string& sql) {
    auto guard = services_->state.lock();
    guard->open_db->db.exec(sql);
  };
  // A table of another shape fails the read of a list or of the row a change starts from, and a
  // table gone the event-log write inside a change's transaction. (A value of another storage
  // class no longer fails a read: it is shown as damaged, see below.)
  exec("CREATE TEMP TABLE note_revision (x); CREATE TEMP TABLE document_revision (x);");
  struct Case {
    const char* name;
    json body;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"list_notes", {{"archiveId", id}, {"caseFilter", "all"}}, "database error: prepare: no such column: note_id"},
           {"update_note", {{"noteId", note_id}, {"body", "second"}}, "database error: prepare: no such column: note_id"},
           {"get_document", {{"id", document_id}}, "database error: prepare: no such column: document_id"},
       }) {
    json answer = error(c.name, c.body);
    EXPECT_EQ(answer["code"], "database") << c.name << answer.dump();
    // The whole message is compared, including the stage that failed and SQLite's own text.
    EXPECT_EQ(answer["message"], c.message) << c.name;
  }
  // With the temporary tables gone, the same names reach the real tables again, whose rows were
  // never touched.
  exec("DROP TABLE temp.note_revision; DROP TABLE temp.document_revision;");
  exec("DROP TABLE event_log");
  // Each of these changes also writes to the event log, so each fails once the table is gone. The
  // new title "Appeal" would show in the last check if update_case had kept its part of the work.
  for (const Case& c : std::vector<Case>{
           {"create_note", {{"archiveId", id}, {"body", "second"}}, "database error: step: no such table: event_log"},
           {"update_case", {{"id", case_id}, {"input", {{"title", "Appeal"}, {"status", "open"}}}},
            "database error: step: no such table: event_log"},
           {"create_document",
            {{"archiveId", id}, {"caseId", nullptr}, {"title", "Poder"}, {"bodyJson", body}, {"templateRef", nullptr}},
            "database error: step: no such table: event_log"},
           {"save_field_default", {{"input", {{"key", "city"}, {"label", "City"}, {"value", "Ponce"}}}},
            "database error: step: no such table: event_log"},
       }) {
    json answer = error(c.name, c.body);
    EXPECT_EQ(answer["code"], "database") << c.name << answer.dump();
    EXPECT_EQ(answer["message"], c.message) << c.name;
  }
  // An exception that ended the job abnormally would leave the state marked as poisoned; a
  // database error has to pass through as an ordinary answer.
  EXPECT_FALSE(services_->state.poisoned()) << "a failed database call is a command error, no abnormal end";
  // The failed changes were rolled back, and the lock still serves the next call.
  EXPECT_EQ(ok("list_cases", {{"archiveId", id}})[0]["title"], "Lawsuit");
}

TEST_F(ArchiveCommands, PhotoTextIsCheckedBeforeTheSessionAndRoundTripsAsADataUrl) {
  unlock();
  std::string id = new_person("Ana");
  // No session is open yet, so this message shows that the text was judged before the session was
  // looked for.
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", "data:image/png;base64,iVBORw=="}}),
            "invalid input: invalid picture");
  // This text can be decoded, so the call gets further and stops at the missing session instead.
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", "/9j/"}}),
            "this action needs the archive to be open");
  ok("open_archive", {{"id", id}});
  // An empty text is a picture without content and is refused; only null or an absent member
  // removes the picture.
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", ""}}),
            "invalid input: the picture must be a small JPEG or PNG");
  // White space around the base64 text is allowed and does not come back in the data URL below.
  EXPECT_EQ(ok("set_archive_photo", {{"archiveId", id}, {"photo", " /9j/\n"}}), nullptr);
  EXPECT_EQ(ok("archive_photo", {{"archiveId", id}}), "data:image/jpeg;base64,/9j/");
  // Leaving the photo out removes the stored one, which the next read confirms.
  EXPECT_EQ(ok("set_archive_photo", {{"archiveId", id}}), nullptr);
  EXPECT_EQ(ok("archive_photo", {{"archiveId", id}}), nullptr);
  // Reading the photo of an unknown archive answers null like one without a picture, where
  // get_archive would report an error.
  EXPECT_EQ(ok("archive_photo", {{"archiveId", "unknown"}}), nullptr);
}

TEST_F(ArchiveCommands, DeleteNeedsThePasswordAndSparesArchivesWithAnOpenSession) {
  unlock();
  std::string a = new_person("A");
  std::string b = new_person("B");
  // The archive is still there afterwards: the deletion further down counts it.
  EXPECT_EQ(error_message("delete_archives", {{"ids", {a}}, {"password", "wrong"}}), "invalid password");
  EXPECT_EQ(error_message("delete_archives", {{"ids", json::array()}, {"password", "secret"}}),
            "invalid input: nothing to delete");
  ok("open_archive", {{"id", b}});
  // One archive with an open session refuses the whole list, so a is not deleted on its own
  // either.
  EXPECT_EQ(error_message("delete_archives", {{"ids", {a, b}}, {"password", "secret"}}),
            "another archive is open; close it first");
  // The same id given twice is deleted and counted once.
  EXPECT_EQ(ok("delete_archives", {{"ids", {a, a}}, {"password", "secret"}}), 1);
  EXPECT_EQ(error_message("get_archive", {{"id", a}}), "archive not found");
  // The archive left is b, whose session is still open.
  EXPECT_EQ(ok("list_archives", json::object()).size(), 1u);
}


// Rows written before incoming values were checked (merged from another computer, restored from
// an older backup) may hold a value of another type in any column. Every reader answers them with
// that value shown as damaged (a text as U+FFFD, a figure as "damaged", a sum with a damaged term
// as damaged) and the rest as stored, also after the program starts again on the same file.
TEST_F(ArchiveCommands, EveryReaderShowsAValueOfAnotherTypeAsDamagedAlsoAfterARestart) {
  unlock();
  {
    // The block releases the lock before the readers run, since each command takes it for itself.
    auto guard = services_->state.lock();
    // Plain SQL goes past the checks of the commands. SQLite keeps a blob literal such as x'00ff'
    // as a blob whatever the column's declared type, and a text such as 'abc' stays text in a
    // numeric column because it cannot be converted. Each row spoils only some columns, so the
    // readers can be checked on the intact ones too.
    guard->open_db->db.exec(R"sql(
INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) VALUES
  ('A', 'person', x'00ff', x'01', '2026-01-01T00:00:00Z', x'02');
INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES
  ('c', 'A', 1, x'03', '2026-01-01', 'x', 'x'),
  ('c2', 'A', 'abc', 'Second', '2026-01-01', 'x', 'x');
INSERT INTO revision_type (id, name_es, name_en, pricing, rate_cents, sort_order, active, created_at, updated_at)
  VALUES ('rt', 'Tipo', 'Type', 'hourly', 'abc', x'11', 1, 'x', 'x');
INSERT INTO event_log (at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) VALUES
  (x'12', 'case_created', 'A', NULL, 'c', '{"status":"open"}', 'p', 'h');
INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, duration_s, billed_minutes,
    amount_cents, rate_cents, pricing, currency) VALUES
  ('s1', 'A', '2026-01-02T10:00:00Z', 'x', '2026-01-02T11:00:00Z', 3600, 60, 'abc', 100, 'hourly', 'USD'),
  ('s2', 'A', x'04', 'x', '2026-01-03T11:00:00Z', 60, 1, 500, 100, 'flat', 'USD');
INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('n', 'A', x'05', 'x', x'06');
INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason) VALUES
  ('r', 's1', x'0e', x'0f', '{"amount_cents": 100}', x'10');
INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES
  ('d', 'A', x'07', '{"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Plain"}]}]}', 'x', x'08'),
  ('e', 'A', 'Plain title', x'09', 'x', 'y');
INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key,
    created_at, updated_at) VALUES ('t', 'A', 's1', 'other', x'0a', 'text/plain', 'big', 'h', 'b', 'k', 'x', 'x');
INSERT INTO template (id, category, locale, name, description, body_json, created_at, updated_at) VALUES
  ('tp', 'otros', 'es', x'0b', x'0c', '{"type":"doc"}', 'x', 'x');
INSERT INTO field_default (key, label, value, updated_at) VALUES ('k', 'Etiqueta', x'0d', 'x');
INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) VALUES
  ('p', 'Lic. Ana Ruiz', x'13', 'Ruiz & Co', '12345', 'x', 'x');
INSERT INTO research_item (id, archive_id, session_id, kind, source, source_id, title, court, content_json,
    created_at, updated_at) VALUES ('ri', 'A', 's1', 'opinion', 'cl', '1', x'14', x'15', x'16', 'x', 'x');
INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at) VALUES
  ('q', 'ri', x'17', 'n', 'x', 'x');
)sql");
  }
  // The three UTF-8 bytes of U+FFFD, the sign shown in place of a damaged text.
  const std::string mark = "\xEF\xBF\xBD";
  // Finds an entry by its id or its session_id. A miss is recorded as a failure and gives an empty
  // Answer, whose members compare as null, so the remaining checks still run.
  const auto by_id = [](const Answer& list, const std::string& id) {
    for (const auto& item : list) {
      if (item["id"] == id || item.value("session_id", "") == id) return item;
    }
    ADD_FAILURE() << id << " not listed";
    return Answer();
  };
  // One command with its arguments and the checks on its answer. A command may appear more than
  // once with different arguments, as report and get_document do.
  struct Reader {
    const char* name;
    Body args;
    std::function<void(const Answer&)> check;
  };
  // The checks refer to mark and by_id above. An ASSERT inside one leaves only that check, and the
  // loop goes on to the next reader.
  const Reader readers[] = {
      {"list_archives", Body::object(),
       [&](const Answer& a) {
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["display_name"], mark);
         EXPECT_EQ(a[0]["reference"], mark);
         EXPECT_EQ(a[0]["updated_at"], mark);
         // Both sessions count, including s2, whose opening time is damaged.
         EXPECT_EQ(a[0]["session_count"], 2);
         // The terms are s1's 'abc' and s2's 500. The sum is damaged as a whole; showing 500 would
         // hide that a term is missing.
         EXPECT_EQ(a[0]["billed_cents"], "damaged");
         EXPECT_EQ(a[0]["last_opened_at"], "2026-01-02T10:00:00Z") << "the session without a time gives none";
       }},
      {"get_archive", {{"id", "A"}},
       [&](const Answer& a) {
         EXPECT_EQ(a["archive"]["display_name"], mark);
         EXPECT_EQ(a["archive"]["updated_at"], mark);
       }},
      {"list_cases", {{"archiveId", "A"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "c")["title"], mark);
         // The second case has the damaged number and a good title, the first one the reverse.
         EXPECT_EQ(by_id(a, "c2")["number"], "damaged");
       }},
      {"case_status_history", {{"archiveId", "A"}},
       [&](const Answer& a) {
         // Only one event was inserted, the creation of case c with a blob as its time. It is
         // listed although it cannot be placed in time.
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["at"], mark);
       }},
      {"archive_activity", {{"archiveId", "A"}},
       [&](const Answer& a) {
         // Counts only the case_created entries with a damaged time, so other activity of the
         // archive may be listed beside them.
         int damaged = 0;
         for (const auto& entry : a) damaged += entry["kind"] == "case_created" && entry["at"] == mark ? 1 : 0;
         EXPECT_EQ(damaged, 1) << a.dump();
       }},
      {"verify_log", Body::object(), [&](const Answer& a) { EXPECT_EQ(a["ok"], false); }},
      {"get_profile", Body::object(), [&](const Answer& a) { EXPECT_EQ(a["email"], mark); }},
      {"list_research_items", {{"archiveId", "A"}, {"caseFilter", "all"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "ri")["title"], mark);
         EXPECT_EQ(by_id(a, "ri")["court"], mark);
       }},
      {"get_research_item", {{"id", "ri"}},
       [&](const Answer& a) {
         EXPECT_EQ(a["title"], mark) << a.dump();
         // The quote hangs on the research item and is damaged on its own; it must still be listed
         // under its item.
         ASSERT_EQ(a["quotes"].size(), 1u) << a.dump();
         EXPECT_EQ(a["quotes"][0]["quote"], mark);
       }},
      {"list_revision_types", {{"includeInactive", true}},
       [&](const Answer& a) { EXPECT_EQ(by_id(a, "rt")["rate_cents"], "damaged"); }},
      {"list_notes", {{"archiveId", "A"}, {"caseFilter", "all"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "n")["body"], mark);
         EXPECT_EQ(by_id(a, "n")["updated_at"], mark);
       }},
      {"list_sessions", {{"archiveId", "A"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "s1")["amount_cents"], "damaged");
         // The damaged amount does not spread to the other figures of the same session.
         EXPECT_EQ(by_id(a, "s1")["duration_s"], 3600);
         EXPECT_EQ(by_id(a, "s2")["opened_at"], mark);
       }},
      {"report", {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2026-02-01T00:00:00Z"}}}},
       [&](const Answer& a) {
         ASSERT_EQ(a["rows"].size(), 2u) << "the session without a time is in the report, after the period's";
         EXPECT_EQ(a["rows"][0]["archive_name"], mark);
         // The first row is s1, opened on 2 January and so within the period, with its amount
         // damaged.
         EXPECT_EQ(a["rows"][0]["amount_cents"], "damaged");
         EXPECT_EQ(a["rows"][1]["opened_at"], mark);
         // The second row is s2: its time cannot be shown, but its amount of 500 is intact.
         EXPECT_EQ(a["rows"][1]["amount_cents"], 500);
         // Same rule as in the archive list: 'abc' and 500 give a damaged total for the currency.
         EXPECT_EQ(a["total"]["amounts"]["USD"], "damaged");
         EXPECT_EQ(a["by_archive"][0]["label_es"], mark);
       }},
      {"report",
       {{"filter", {{"from", "2026-01-01T00:00:00Z"}, {"to", "2026-02-01T00:00:00Z"}}}, {"page", {{"offset", 1}, {"limit", 5}}}},
       [&](const Answer& a) {
         // Offset 1 skips s1, so a limit of 5 still leaves a single row.
         ASSERT_EQ(a["rows"].size(), 1u);
         EXPECT_EQ(a["rows"][0]["session_id"], "s2");
         // The total covers the whole report and not the page: the only row shown has a good
         // amount of 500, yet the total is damaged because of s1.
         EXPECT_EQ(a["total"]["amounts"]["USD"], "damaged");
       }},
      {"list_documents", {{"archiveId", "A"}, {"caseFilter", "all"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "d")["title"], mark);
         EXPECT_EQ(by_id(a, "d")["updated_at"], mark);
         // Document e has a damaged body and a good title, and the list shows the title as stored.
         EXPECT_EQ(by_id(a, "e")["title"], "Plain title");
       }},
      {"get_document", {{"id", "d"}}, [&](const Answer& a) { EXPECT_EQ(a["title"], mark); }},
      {"get_document", {{"id", "e"}}, [&](const Answer& a) { EXPECT_EQ(a["body_json"], mark); }},
      {"search_documents", {{"archiveId", "A"}, {"caseFilter", "all"}, {"query", "plain"}},
       [&](const Answer& a) {
         // The damaged title of d does not match, its body does; e matches by its title.
         EXPECT_EQ(a.size(), 2u) << a.dump();
       }},
      {"list_templates", Body::object(),
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "tp")["name"], mark);
         EXPECT_EQ(by_id(a, "tp")["description"], mark);
       }},
      {"list_field_defaults", Body::object(),
       [&](const Answer& a) {
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["value"], mark);
       }},
      {"session_revisions", {{"sessionId", "s1"}},
       [&](const Answer& a) {
         ASSERT_EQ(a.size(), 1u);
         EXPECT_EQ(a[0]["edited_at"], mark);
         EXPECT_EQ(a[0]["reason"], mark);
         // The state after the edit is valid JSON and is read normally, although the one before
         // it, the time and the reason are all damaged.
         EXPECT_EQ(a[0]["after"]["amount_cents"], 100);
       }},
      {"list_attachments", {{"archiveId", "A"}, {"caseFilter", "all"}},
       [&](const Answer& a) {
         EXPECT_EQ(by_id(a, "t")["filename"], mark);
         // The size was stored as the text 'big', so it is answered as a damaged figure, while the
         // file name is shown as a damaged text.
         EXPECT_EQ(by_id(a, "t")["size"], "damaged");
       }},
  };
  // The same readers run twice, first on the rows as inserted and then on the file opened anew.
  // The restart also follows the second round, so the last check of the test runs on a fresh
  // opening too.
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "as written" : "after a restart");
    for (const Reader& r : readers) {
      SCOPED_TRACE(r.name);
      // The command has to succeed: a damaged value is part of a normal answer and no error.
      r.check(ok(r.name, r.args));
    }
    // The document with a damaged title is exported under it; the one whose body is damaged is
    // refused with the reason, not with the storage class of a column.
    host_.save_answer = picked_ / "d.pdf";
    EXPECT_EQ(ok("export_document", {{"id", "d"}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "d"}}),
              (picked_ / "d.pdf").string());
    EXPECT_TRUE(std::filesystem::exists(picked_ / "d.pdf"));
    // Removed so that the file found in the second round must have been written by that round.
    std::filesystem::remove(picked_ / "d.pdf");
    host_.save_answer = picked_ / "e.pdf";
    EXPECT_EQ(error("export_document", {{"id", "e"}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "e"}})["code"],
              "validation");
    // A new run of the program: the connection closed and the file opened again, with its
    // local indexes made as every open makes them.
    {
      // The guard lives only in this block; it must be gone before restart replaces the running
      // program's state.
      auto guard = services_->state.lock();
      // Closes the connection, so that the next opening reads what is in the file and not what
      // this connection held.
      guard->open_db.reset();
    }
    restart();
    open_store(new_store());
  }
  // The client whose name is damaged still opens, its session named as the list names it.
  EXPECT_EQ(ok("open_archive", {{"id", "A"}})["archive_name"], mark);
}

}  // namespace
}  // namespace pendrel::commands
