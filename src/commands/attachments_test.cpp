// Contract tests of the attachment commands through the dispatcher: what is answered before
// any file is touched.
#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/util/ids.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;

// Calls the commands in process, where a test can insert rows and stage a batch directly. `error`
// reads the failure of a command that ran, `refusal` the text of a call whose arguments were
// rejected, and `ok` the answer.
class AttachmentCommands : public test_support::CommandTest {
 protected:
  // An attachment row whose blob and key name nothing: a command that reached the vault would
  // fail with crypto or io.
  std::string insert_attachment(const std::string& filename) {
    // Needs `open_store` first, since it uses the open database. The state lock is released on
    // return, before the test sends its next command.
    auto guard = services_->state.lock();
    db::Db& db = guard->open_db->db;
    const std::string archive = util::new_id();
    const std::string session = util::new_id();
    const std::string id = util::new_id();
    const std::string at = "2026-01-01T00:00:00Z";
    db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', ?2, ?2)")
        .bind_all(archive, at)
        .run();
    db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
        .bind_all(session, archive, at)
        .run();
    // Kind and mime are the same for every row, so when two rows are treated differently only the
    // file name can be the reason.
    db.prepare(
          "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
          "created_at, updated_at) VALUES (?1, ?2, ?3, 'other', ?4, 'x', 3, 'b', '00000000000000000000000000000000', 'not a key', ?5, ?5)")
        .bind_all(id, archive, session, filename, at)
        .run();
    return id;
  }
};

// The store is not opened and the id "a" exists nowhere, so "locked" must be answered ahead of any
// lookup. Deleting is covered as well.
TEST_F(AttachmentCommands, WhileLockedEveryReadAnswersLocked) {
  for (const auto& [name, body] : std::vector<std::pair<std::string, json>>{
           {"list_attachments", {{"archiveId", "a"}, {"caseFilter", "all"}}},
           {"search_attachments", {{"archiveId", "a"}, {"caseFilter", "all"}, {"query", ""}}},
           {"attachment_name_clashes", {{"archiveId", "a"}, {"names", json::array()}}},
           {"attachment_preview", {{"id", "a"}}},
           {"save_attachment_copy", {{"id", "a"}}},
           {"list_annotations", {{"attachmentId", "a"}}},
           {"annotation_revisions", {{"id", "a"}}},
           {"delete_attachment", {{"id", "a"}}},
       }) {
    EXPECT_EQ(error(name, body)["code"], "locked") << name;
  }
}

TEST_F(AttachmentCommands, ArgumentsOfTheWrongFormAreRefusedAndLeaveTheBatchAlone) {
  open_store();
  EXPECT_EQ(refusal("list_attachments", {{"archiveId", "a"}}),
            "invalid args `caseFilter` for command `list_attachments`: command list_attachments missing required key "
            "caseFilter");
  // Staged directly under token 7, with a file that is never created: nothing here may get as far
  // as reading it.
  services_->pending->replace({7, {dir_ / "a.txt"}});
  // A fraction, a negative position and a value that is no list.
  for (const json& skip : {json({1.5}), json({-1}), json("0")}) {
    EXPECT_NE(refusal("import_pending", {{"token", 7}, {"archiveId", "a"}, {"caseId", nullptr}, {"skip", skip}}), "")
        << skip.dump();
  }
  // 7.0 equals the staged token in value but is not an integer, so it is refused as an argument.
  EXPECT_NE(refusal("import_pending", {{"token", 7.0}, {"archiveId", "a"}, {"skip", json::array()}}), "");
  EXPECT_TRUE(services_->pending->current()) << "an argument error does not consume the batch";
  // Well formed, so it reaches the command and fails there on the token. It also shows that
  // `caseId` may be left out.
  EXPECT_EQ(error("import_pending", {{"token", 8}, {"archiveId", "a"}, {"skip", json::array()}})["message"],
            "invalid input: files expired");
  EXPECT_TRUE(services_->pending->current()) << "another token leaves the batch staged";
  // One element that is not a string spoils the whole list.
  EXPECT_NE(refusal("attachment_name_clashes", {{"archiveId", "a"}, {"names", {"a", 1}}}), "");
}

TEST_F(AttachmentCommands, AFileWithoutAPreviewKindIsRefusedWithoutOpeningTheVault) {
  open_store();
  // The row's key is unusable, so "validation" instead of "crypto" shows that the name was judged
  // before the key was touched.
  const std::string id = insert_attachment("notes.pdf");
  json refused = error("attachment_preview", {{"id", id}});
  EXPECT_EQ(refused["code"], "validation");
  EXPECT_EQ(refused["message"], "invalid input: no preview for this file type");
  EXPECT_EQ(error("attachment_preview", {{"id", insert_attachment("notes.txt")}})["code"], "crypto")
      << "a previewable name goes on to the key";
  EXPECT_EQ(error("attachment_preview", {{"id", "missing"}})["message"], "attachment not found");
  EXPECT_EQ(error("save_attachment_copy", {{"id", "missing"}})["message"], "attachment not found");
  // Listing for an unknown attachment is an empty list and not an error, unlike the preview and
  // the save above.
  EXPECT_EQ(ok("list_annotations", {{"attachmentId", "missing"}}), json::array());
}

}  // namespace
}  // namespace pendrel::commands
