// Contract tests of the archive, note and case commands through the dispatcher.
#include <array>
#include <chrono>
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
    keys::KdfParams cheap{8, 1, 1};
    keys::KeyFile file;
    file.kdf = cheap;
    std::string password = "secret";
    file.password = keys::wrap_database_key(key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, cheap);
    file.recovery = file.password;
    keys::write_key_file(file, dir_ / std::string(keys::kKeyFileName));
  }

  void unlock() { open_store(); }

  // The error's message, or "" when the call did not fail.
  std::string error_message(const std::string& name, const json& body) {
    return error(name, body).value("message", "");
  }
  std::string new_person(const std::string& name) {
    return ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", name}}}})["archive"]["id"];
  }
};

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

TEST_F(ArchiveCommands, ArgumentsOfTheWrongFormAreRefusedBeforeAnyJob) {
  unlock();
  EXPECT_NE(refusal("create_archive", {{"input", {{"kind", "person"}, {"displayName", "A"}}}})
                .find("missing field `display_name`"),
            std::string::npos);
  EXPECT_NE(refusal("update_archive", json::object()).find("`id`"), std::string::npos);
  EXPECT_NE(refusal("list_archives", {{"kind", "Person"}}).find("unknown variant `Person`"), std::string::npos);
  EXPECT_NE(refusal("create_case", {{"archiveId", "a"}, {"input", {{"title", "t"}, {"status", "Open"}}}})
                .find("unknown variant `Open`"),
            std::string::npos);
  EXPECT_NE(refusal("create_note", {{"archiveId", "a"}, {"caseId", 5}, {"body", "x"}}).find("`caseId`"),
            std::string::npos);
  EXPECT_NE(refusal("delete_archives", {{"ids", "a"}, {"password", "secret"}}).find("`ids`"), std::string::npos);
  EXPECT_EQ(ok("list_archives", json::object()), json::array());
}

TEST_F(ArchiveCommands, AnOpenArchiveTakesCasesAndNotesAndListsThem) {
  unlock();
  std::string id = new_person("Ana Ruiz");
  EXPECT_EQ(error_message("create_case", {{"archiveId", id}, {"input", {{"title", "Lawsuit"}, {"status", "open"}}}}),
            "this action needs the archive to be open");
  ok("open_archive", {{"id", id}});

  json c = ok("create_case", {{"archiveId", id}, {"input", {{"title", " Lawsuit "}, {"status", "open"}}}});
  EXPECT_EQ(c["number"], 1);
  EXPECT_EQ(c["title"], "Lawsuit");
  EXPECT_EQ(c["opened_on"], "2026-01-05");
  std::string case_id = c["id"];
  json note = ok("create_note", {{"archiveId", id}, {"caseId", case_id}, {"body", " first "}});
  ok("create_note", {{"archiveId", id}, {"body", "general"}});
  json revised = ok("update_note", {{"noteId", note["id"]}, {"body", "second"}});
  EXPECT_EQ(revised["revision_count"], 2);

  json in_case = ok("list_notes", {{"archiveId", id}, {"caseFilter", case_id}});
  ASSERT_EQ(in_case.size(), 1u);
  EXPECT_EQ(in_case[0]["body"], "second");
  EXPECT_EQ(ok("list_notes", {{"archiveId", id}, {"caseFilter", "general"}}).size(), 1u);
  EXPECT_EQ(ok("list_notes", {{"archiveId", id}, {"caseFilter", ""}}).size(), 2u);
  json revisions = ok("note_revisions", {{"noteId", note["id"]}});
  ASSERT_EQ(revisions.size(), 2u);
  EXPECT_EQ(revisions[0]["body"], "first");

  EXPECT_EQ(ok("list_cases", {{"archiveId", id}})[0]["note_count"], 1);
  EXPECT_EQ(error_message("delete_case", {{"id", case_id}}), "invalid input: case is not empty");
  ok("update_case", {{"id", case_id}, {"input", {{"title", "Lawsuit"}, {"status", "closed"}}}});
  json history = ok("case_status_history", {{"archiveId", id}});
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[0], json::parse(R"({"case_id":")" + case_id +
                                    R"(","at":"2026-01-05T10:00:00Z","from":"open","to":"closed"})"));

  json listed = ok("list_archives", {{"query", "ruiz"}, {"kind", "person"}});
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["note_count"], 2);
  EXPECT_EQ(listed[0]["session_count"], 1);
  EXPECT_EQ(listed[0]["active_cases"], 0);

  json updated = ok("update_archive", {{"id", id}, {"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"},
                                                             {"person", {{"phone", "555"}}}}}});
  EXPECT_EQ(updated["person"]["phone"], "555");
  EXPECT_EQ(ok("get_archive", {{"id", id}}), updated);
}

TEST_F(ArchiveCommands, AFailedDatabaseCallDeepInACommandAnswersTheDatabaseError) {
  unlock();
  const std::string id = new_person("Ana Ruiz");
  ok("open_archive", {{"id", id}});
  const std::string case_id = ok("create_case", {{"archiveId", id}, {"input", {{"title", "Lawsuit"}, {"status", "open"}}}})["id"];
  const std::string note_id = ok("create_note", {{"archiveId", id}, {"body", "first"}})["id"];
  const std::string body = R"({"type":"doc","content":[{"type":"paragraph"}]})";
  const std::string document_id = ok("create_document", {{"archiveId", id}, {"caseId", nullptr}, {"title", "Acta"},
                                                         {"bodyJson", body}, {"templateRef", nullptr}})["id"];
  auto exec = [&](const std::string& sql) {
    auto guard = services_->state.lock();
    guard->open_db->db.exec(sql);
  };
  // A row of another storage class fails the typed read of a list or of the row a change starts
  // from; a table gone fails the event-log write inside a change's transaction.
  exec("UPDATE note SET body = x'00' WHERE id = '" + note_id + "'");
  exec("UPDATE document SET title = x'00' WHERE id = '" + document_id + "'");
  struct Case {
    const char* name;
    json body;
    const char* message;
  };
  for (const Case& c : std::vector<Case>{
           {"list_notes", {{"archiveId", id}, {"caseFilter", "all"}}, "database error: column body is BLOB, expected TEXT"},
           {"update_note", {{"noteId", note_id}, {"body", "second"}}, "database error: column body is BLOB, expected TEXT"},
           {"list_documents", {{"archiveId", id}, {"caseFilter", "all"}}, "database error: column title is BLOB, expected TEXT"},
           {"get_document", {{"id", document_id}}, "database error: column title is BLOB, expected TEXT"},
       }) {
    json answer = error(c.name, c.body);
    EXPECT_EQ(answer["code"], "database") << c.name << answer.dump();
    EXPECT_EQ(answer["message"], c.message) << c.name;
  }
  exec("DROP TABLE event_log");
  for (const Case& c : std::vector<Case>{
           {"create_note", {{"archiveId", id}, {"body", "second"}}, "database error: prepare: no such table: event_log"},
           {"update_case", {{"id", case_id}, {"input", {{"title", "Appeal"}, {"status", "open"}}}},
            "database error: prepare: no such table: event_log"},
           {"create_document",
            {{"archiveId", id}, {"caseId", nullptr}, {"title", "Poder"}, {"bodyJson", body}, {"templateRef", nullptr}},
            "database error: prepare: no such table: event_log"},
           {"save_field_default", {{"input", {{"key", "city"}, {"label", "City"}, {"value", "Ponce"}}}},
            "database error: prepare: no such table: event_log"},
       }) {
    json answer = error(c.name, c.body);
    EXPECT_EQ(answer["code"], "database") << c.name << answer.dump();
    EXPECT_EQ(answer["message"], c.message) << c.name;
  }
  EXPECT_FALSE(services_->state.poisoned()) << "a failed database call is a command error, no abnormal end";
  // The failed changes were rolled back, and the lock still serves the next call.
  EXPECT_EQ(ok("list_cases", {{"archiveId", id}})[0]["title"], "Lawsuit");
}

TEST_F(ArchiveCommands, PhotoTextIsCheckedBeforeTheSessionAndRoundTripsAsADataUrl) {
  unlock();
  std::string id = new_person("Ana");
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", "data:image/png;base64,iVBORw=="}}),
            "invalid input: invalid picture");
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", "/9j/"}}),
            "this action needs the archive to be open");
  ok("open_archive", {{"id", id}});
  EXPECT_EQ(error_message("set_archive_photo", {{"archiveId", id}, {"photo", ""}}),
            "invalid input: the picture must be a small JPEG or PNG");
  EXPECT_EQ(ok("set_archive_photo", {{"archiveId", id}, {"photo", " /9j/\n"}}), nullptr);
  EXPECT_EQ(ok("archive_photo", {{"archiveId", id}}), "data:image/jpeg;base64,/9j/");
  EXPECT_EQ(ok("set_archive_photo", {{"archiveId", id}}), nullptr);
  EXPECT_EQ(ok("archive_photo", {{"archiveId", id}}), nullptr);
  EXPECT_EQ(ok("archive_photo", {{"archiveId", "unknown"}}), nullptr);
}

TEST_F(ArchiveCommands, DeleteNeedsThePasswordAndSparesArchivesWithAnOpenSession) {
  unlock();
  std::string a = new_person("A");
  std::string b = new_person("B");
  EXPECT_EQ(error_message("delete_archives", {{"ids", {a}}, {"password", "wrong"}}), "invalid password");
  EXPECT_EQ(error_message("delete_archives", {{"ids", json::array()}, {"password", "secret"}}),
            "invalid input: nothing to delete");
  ok("open_archive", {{"id", b}});
  EXPECT_EQ(error_message("delete_archives", {{"ids", {a, b}}, {"password", "secret"}}),
            "another archive is open; close it first");
  EXPECT_EQ(ok("delete_archives", {{"ids", {a, a}}, {"password", "secret"}}), 1);
  EXPECT_EQ(error_message("get_archive", {{"id", a}}), "archive not found");
  EXPECT_EQ(ok("list_archives", json::object()).size(), 1u);
}

}  // namespace
}  // namespace pendrel::commands
