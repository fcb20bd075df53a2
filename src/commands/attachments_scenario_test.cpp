// Attachments driven through the built pendrel-headless, as scripts drive the program: files
// staged with the open dialog's scripted answer, imported, copied, deleted, saved as plain
// copies and annotated.
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "core/db/keyed.h"
#include "core/keys/key_file.h"
#include "core/util/data_folder_target.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using pendrel::testing::read_file;
using pendrel::testing::write_file;
using test_support::Headless;

// A data folder set up and unlocked, with the archive "Ana Ruiz" open in a work session.
class AttachmentScenario : public ::testing::Test {
 protected:
  // `dir_ / "data"` is a path the program sets up itself through `setup`. The clock is fixed
  // before that call, so the timestamps of a test move only when it sends `advance`.
  AttachmentScenario() : app_(dir_ / "data") {
    app_.control({{"clock", "2026-01-05T10:00:00Z"}});
    const json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                          {"bar_number", "B-1"}};
    // The last test unlocks and unwraps `keys.json` with `test_support::kPassword`, so this
    // literal must stay equal to it.
    app_.ok("setup", {{"profile", profile}, {"password", "correct horse"}, {"locale", "es"}});
    archive_ = app_.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"}}}})["archive"]["id"];
    app_.ok("open_archive", {{"id", archive_}});
  }

  // Writes under `disk`, beside the data folder and not in it, so it never counts as a sealed
  // file. A name used twice in one test overwrites the earlier file.
  fs::path file(const std::string& name, const std::string& bytes) {
    fs::create_directories(dir_ / "disk");
    const fs::path path = dir_ / "disk" / name;
    write_file(path, bytes);
    return path;
  }

  // Stages files as the open dialog would answer them.
  json pick(const std::vector<fs::path>& paths) {
    // Starts as an array and not as null, because null is the scripted answer of a cancelled
    // dialog.
    json list = json::array();
    for (const auto& p : paths) list.push_back(p.string());
    app_.control({{"dialog", {{"open", list}}}});
    return app_.ok("pick_files");
  }

  // `skip` holds positions in the staged batch, counted from 0, and a null `case_id` files the
  // attachments under no case. This helper goes through `ok`, so tests that expect a refusal call
  // the command themselves.
  json import(const json& picked, const json& skip = json::array(), const json& case_id = nullptr) {
    return app_.ok("import_pending",
                   {{"token", picked["token"]}, {"archiveId", archive_}, {"caseId", case_id}, {"skip", skip}});
  }

  // Every sealed file of the vault.
  std::vector<fs::path> sealed_files() {
    // Collects each regular file below the vault except the folder marker, so `.part` files and
    // strays count too. The order is whatever the directory iterator gives; compare as sets when
    // it matters.
    std::vector<fs::path> out;
    // The iterator throws on a folder that does not exist, and tests also ask when nothing was
    // imported.
    if (!fs::exists(dir_ / "data" / "vault")) return out;
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "data" / "vault")) {
      if (entry.is_regular_file() && entry.path().filename() != util::kDataFolderMarkName) out.push_back(entry.path());
    }
    return out;
  }

  // `filter` is "all", "general" for attachments without a case, or the id of a case.
  json list(const std::string& filter = "all") {
    return app_.ok("list_attachments", {{"archiveId", archive_}, {"caseFilter", filter}});
  }

  // Answers "ok" or the error code, so one helper serves both the saves that work and those that
  // are refused. The dialog's answer is scripted anew for each call.
  std::string save_copy(const std::string& id, const fs::path& to) {
    app_.control({{"dialog", {{"save", to.string()}}}});
    json answer = app_.call("save_attachment_copy", {{"id", id}});
    if (answer.contains("ok")) return "ok";
    // An error of the command is an object with a code; an argument error is a plain string.
    return answer["err"].is_object() ? std::string(answer["err"]["code"]) : std::string(answer["err"]);
  }

  // Entries of the activity log that record an added attachment.
  std::int64_t log_count() {
    std::int64_t n = 0;
    for (const auto& entry : app_.ok("archive_activity", {{"archiveId", archive_}})) n += entry["kind"] == "attachment_added";
    return n;
  }

  // Must stay declared before `app_`: members are built in this order and destroyed in reverse, so
  // `app_` can take its path from `dir_` and is gone before the folder object is.
  pendrel::testing::TempDir dir_;
  Headless app_;
  std::string archive_;
};

// Four paths go in and one folder is dropped at staging, then one file is skipped. With the first
// import that makes three rows over two sealed files.
TEST_F(AttachmentScenario, ABatchWithADuplicateANameClashAndASkipIsImportedOnceWithSharedContent) {
  json first = import(pick({file("contrato.pdf", "%PDF- signed contract")}));
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0]["kind"], "pdf");
  EXPECT_EQ(first[0]["case_id"], nullptr);
  ASSERT_EQ(sealed_files().size(), 1u);

  // contrato.PDF clashes by name (letter case folded); copy.pdf has the same content as the
  // first; skipped.txt is left out by position.
  json picked = pick({file("Contrato.PDF ", "another contract"), file("copy.pdf", "%PDF- signed contract"),
                      file("skipped.txt", "not wanted"), fs::path(dir_ / "disk")});
  ASSERT_EQ(picked["names"], json({"Contrato.PDF ", "copy.pdf", "skipped.txt"})) << "the folder is not staged";

  // The clash is found although the new name also ends in a space. `copy.pdf` is not reported,
  // since equal content under another name is no name clash.
  json clashes = app_.ok("attachment_name_clashes",
                         {{"archiveId", archive_}, {"caseId", nullptr}, {"names", picked["names"]}});
  ASSERT_EQ(clashes.size(), 1u);
  EXPECT_EQ(clashes[0]["index"], 0);
  EXPECT_EQ(clashes[0]["name"], "Contrato.PDF ");
  EXPECT_EQ(clashes[0]["existing_id"], first[0]["id"]);

  // Position 2 is given twice and 9 lies past the end of three staged files; both are harmless, so
  // positions 0 and 1 are imported.
  json added = import(picked, {2, 2, 9});
  ASSERT_EQ(added.size(), 2u);
  EXPECT_EQ(added[0]["filename"], "Contrato.PDF ");
  EXPECT_EQ(added[1]["filename"], "copy.pdf");
  EXPECT_EQ(added[1]["blake3"], first[0]["blake3"]);
  EXPECT_EQ(sealed_files().size(), 2u) << "the duplicate's own sealed copy is removed";
  EXPECT_EQ(list().size(), 3u);

  EXPECT_EQ(app_.code("import_pending", {{"token", picked["token"]}, {"archiveId", archive_}, {"caseId", nullptr},
                                         {"skip", json::array()}}),
            "validation")
      << "a batch is imported once";

  // Both rows of the shared content still open.
  for (const auto& row : {first[0], added[1]}) {
    ASSERT_EQ(save_copy(row["id"], dir_ / ("out-" + std::string(row["id"]))), "ok");
    EXPECT_EQ(read_file(dir_ / ("out-" + std::string(row["id"]))), "%PDF- signed contract");
  }
}

// Sharing content by its hash is only right while the recorded sealed file exists. Reusing a
// missing one would give the new row nothing to open.
TEST_F(AttachmentScenario, ContentWhoseRecordedSealedFileIsMissingKeepsItsOwnSealedFile) {
  json first = import(pick({file("scan.png", "png bytes")}));
  for (const auto& sealed : sealed_files()) fs::remove(sealed);  // as if it had not arrived yet

  json again = import(pick({file("scan-again.png", "png bytes")}));
  ASSERT_EQ(again.size(), 1u);
  // The one file here is the second import's own, as the first was removed above.
  EXPECT_EQ(sealed_files().size(), 1u);
  ASSERT_EQ(save_copy(again[0]["id"], dir_ / "out.png"), "ok");
  EXPECT_EQ(read_file(dir_ / "out.png"), "png bytes");
  // The first row still names its own missing file: importing equal content again does not repair
  // it.
  EXPECT_EQ(save_copy(first[0]["id"], dir_ / "lost.png"), "io") << "the first row's content is really missing";
  EXPECT_FALSE(fs::exists(dir_ / "lost.png"));
}

TEST_F(AttachmentScenario, AFailedImportLeavesNoSealedFileAndNoRow) {
  // The file to vanish is staged between two readable ones, so the failure must also undo what was
  // sealed for the others.
  const fs::path gone = file("gone.txt", "soon deleted");
  json picked = pick({file("one.txt", "one"), gone, file("three.txt", "three")});
  fs::remove(gone);
  EXPECT_EQ(app_.code("import_pending", {{"token", picked["token"]}, {"archiveId", archive_}, {"caseId", nullptr},
                                         {"skip", json::array()}}),
            "io");
  EXPECT_TRUE(sealed_files().empty());
  EXPECT_TRUE(list().empty());

  // Here each file can be read and only the case is unknown. The nested `pick` stages a fresh
  // batch with its own token.
  EXPECT_EQ(app_.code("import_pending", {{"token", pick({file("x.txt", "x")})["token"]},
                                         {"archiveId", archive_},
                                         {"caseId", "no such case"},
                                         {"skip", json::array()}}),
            "not_found");
  EXPECT_TRUE(sealed_files().empty());
}

TEST_F(AttachmentScenario, ACopyOutlivesTheDeletedOriginal) {
  const std::string case_id = app_.ok("create_case", {{"archiveId", archive_}, {"input", {{"title", "Desahucio"}, {"status", "open"}}}})["id"];
  json original = import(pick({file("acta.txt", "minutes of the hearing")}))[0];
  json copy = app_.ok("copy_attachment", {{"id", original["id"]}, {"caseId", case_id}});
  EXPECT_EQ(copy["case_id"], case_id);
  EXPECT_EQ(copy["blake3"], original["blake3"]);

  // The second delete answers not_found, so a deleted attachment is no longer reachable by its id.
  EXPECT_EQ(app_.ok("delete_attachment", {{"id", original["id"]}}), nullptr);
  EXPECT_EQ(app_.code("delete_attachment", {{"id", original["id"]}}), "not_found");
  // The preview has to read the content, which shows that deleting the original did not take away
  // what the copy needs.
  json preview = app_.ok("attachment_preview", {{"id", copy["id"]}});
  EXPECT_EQ(preview, json({{"type", "text"}, {"text", "minutes of the hearing"}, {"truncated", false}}));
  EXPECT_EQ(list(case_id).size(), 1u);
  EXPECT_TRUE(list("general").empty());

  json moved = app_.ok("move_attachment", {{"id", copy["id"]}, {"caseId", nullptr}});
  EXPECT_EQ(moved["case_id"], nullptr);
  EXPECT_EQ(list("general").size(), 1u);
}

TEST_F(AttachmentScenario, ADecryptedCopyReplacesAnExistingFileWholeAndNeverGoesIntoTheDataFolder) {
  std::string content(200000, '\0');
  // The pattern repeats every 251 bytes, a prime, so blocks of a power-of-two size that were
  // swapped or repeated would not match. For example, byte 36 is 252 % 251 = 1.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  json row = import(pick({file("audio.mp3", content)}))[0];

  // The old file is longer than the content: writing over it without truncating would leave 300000
  // 'x' bytes at the end.
  const fs::path existing = file("existing.mp3", std::string(500000, 'x'));
  ASSERT_EQ(save_copy(row["id"], existing), "ok");
  EXPECT_EQ(read_file(existing), content);

  // Refused at the top of the data folder and deeper inside it alike.
  EXPECT_EQ(save_copy(row["id"], dir_ / "data" / "plain.mp3"), "validation");
  EXPECT_EQ(save_copy(row["id"], dir_ / "data" / "vault" / "plain.mp3"), "validation");
  EXPECT_FALSE(fs::exists(dir_ / "data" / "plain.mp3"));

  // A cancelled dialog writes and logs nothing; saving needs no open session.
  app_.control({{"dialog", {{"save", nullptr}}}});
  EXPECT_EQ(app_.ok("save_attachment_copy", {{"id", row["id"]}}), nullptr);
}

TEST_F(AttachmentScenario, AnnotationsAtTheirAnchorLimitsAndTheStrictUnchangedTest) {
  const std::string id = import(pick({file("foto.jpg", "jpeg")}))[0]["id"];
  struct Case {
    json anchor;
    bool accepted;
  };
  // The anchor without padding is 24 characters of JSON, so 1976 'p' make exactly 2000, the
  // longest accepted text. One more 'p' makes 2001 and is refused.
  const std::string pad(2000 - std::string(R"({"pad":"","type":"file"})").size(), 'p');
  // Each region number must lie in 0 to 1 on its own: x = 1 with w = 1 is accepted although they
  // add up to 2. Pages start at 1 and must be integers, so 1.0 is refused, and the type is matched
  // with its letter case.
  const std::vector<Case> cases = {
      {{{"type", "file"}}, true},
      {{{"type", "time"}, {"t", 0}}, true},
      {{{"type", "time"}, {"t", 3600.5}}, true},
      {{{"type", "time"}, {"t", -1}}, false},
      {{{"type", "time"}, {"t", "5"}}, false},
      {{{"type", "region"}, {"x", 1}, {"y", 1}, {"w", 1}, {"h", 1}}, true},
      {{{"type", "region"}, {"x", 0}, {"y", 0}, {"w", 1.0001}, {"h", 0}}, false},
      {{{"type", "region"}, {"x", -0.1}, {"y", 0}, {"w", 0}, {"h", 0}}, false},
      {{{"type", "pdf"}, {"page", 1}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}, true},
      {{{"type", "pdf"}, {"page", 0}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}, false},
      {{{"type", "pdf"}, {"page", 1.0}, {"x", 0}, {"y", 0}, {"w", 1}, {"h", 1}}, false},
      {{{"type", "PDF"}}, false},
      {json::array(), false},
      {{{"type", "file"}, {"pad", pad}}, true},
      {{{"type", "file"}, {"pad", pad + "p"}}, false},
  };
  for (const Case& c : cases) {
    json answer = app_.call("create_annotation", {{"attachmentId", id}, {"anchor", c.anchor}, {"body", " note "}});
    EXPECT_EQ(answer.contains("ok"), c.accepted) << c.anchor.dump() << " " << answer.dump();
    if (c.accepted) EXPECT_EQ(answer["ok"]["body"], "note");
  }

  json note = app_.ok("create_annotation",
                      {{"attachmentId", id}, {"anchor", {{"type", "time"}, {"t", 5.0}}}, {"body", "at five"}});
  // Moves the clock so that a write would show in `updated_at`; an equal time below then proves
  // that nothing was written.
  app_.control({{"advance", 60}});
  // The same anchor with its keys in another order, and a body that differs only by spaces trimmed
  // away, count as unchanged.
  json same = app_.ok("update_annotation", {{"id", note["id"]}, {"anchor", {{"t", 5.0}, {"type", "time"}}},
                                            {"body", "at five  "}});
  EXPECT_EQ(same["updated_at"], note["updated_at"]);
  EXPECT_EQ(same["revision_count"], 1);
  json changed =
      app_.ok("update_annotation", {{"id", note["id"]}, {"anchor", {{"type", "time"}, {"t", 5}}}, {"body", "at five"}});
  // The count carries this check, because comparing the JSON values would not: nlohmann's equality
  // holds 5 and 5.0 equal.
  EXPECT_EQ(changed["revision_count"], 2) << "5 is not 5.0";
  // Sent with `type` first and returned with `t` first. The order counts here, as `ordered_json`
  // compares objects key by key in sequence.
  EXPECT_EQ(changed["anchor"], json({{"t", 5}, {"type", "time"}}));
  EXPECT_EQ(app_.ok("annotation_revisions", {{"id", note["id"]}}).size(), 2u);

  // One word matches the note's body and the other the file name, both regardless of letter case.
  EXPECT_EQ(app_.ok("search_attachments", {{"archiveId", archive_}, {"caseFilter", "all"}, {"query", "FIVE foto"}}),
            json({id}));
  EXPECT_EQ(app_.ok("delete_annotation", {{"id", note["id"]}}), nullptr);
  EXPECT_EQ(app_.ok("search_attachments", {{"archiveId", archive_}, {"caseFilter", "all"}, {"query", "five"}}),
            json::array());
}


TEST_F(AttachmentScenario, AStagedBatchIsTakenOnceByItsOwnTokenAndHoldsAtMostAHundredFiles) {
  json first = pick({file("a.txt", "a")});
  app_.control({{"dialog", {{"open", nullptr}}}});
  EXPECT_EQ(app_.ok("pick_files"), nullptr) << "a cancelled dialog stages nothing";
  json second = pick({file("b.txt", "b"), file("c.txt", "c")});
  // Integers below 2^53 are exact in a double, so a client that keeps numbers as doubles returns
  // the same token.
  EXPECT_LT(second["token"].get<std::uint64_t>(), 1ull << 53);

  auto import_with = [&](const json& token, const json& skip) {
    return app_.call("import_pending", {{"token", token}, {"archiveId", archive_}, {"caseId", nullptr}, {"skip", skip}});
  };
  // The second pick replaced the first batch. This failed try must leave the second one staged, as
  // the next line imports it.
  EXPECT_EQ(import_with(first["token"], json::array())["err"]["message"], "invalid input: files expired");
  // Skipping everything is a success with no rows, and it still uses up the token.
  EXPECT_EQ(import_with(second["token"], {0, 1}), json({{"ok", json::array()}})) << "everything skipped";
  EXPECT_EQ(import_with(second["token"], json::array())["err"]["message"], "invalid input: files expired");
  EXPECT_TRUE(import_with(-1, json::array())["err"].is_string()) << "a negative token is an argument error";

  std::vector<fs::path> many;
  for (int i = 0; i < 101; ++i) many.push_back(file("f" + std::to_string(i) + ".txt", std::to_string(i)));
  EXPECT_EQ(import_with(pick(many)["token"], json::array())["err"]["message"], "invalid input: too many files");
  // The limit counts what remains after skipping: 101 staged files less position 100, the last,
  // are 100.
  json hundred = import_with(pick(many)["token"], {100});
  ASSERT_TRUE(hundred.contains("ok")) << hundred.dump();
  EXPECT_EQ(hundred["ok"].size(), 100u);
  EXPECT_EQ(log_count(), 100);
}

// An import killed between its files and its rows leaves sealed files that no row names (and
// "<blob>.part" files where unnamed files are refused): the next run's first unlock removes them
// and keeps every file that a row names (a deleted attachment's too) or that sync waits for.
// Later unlocks of the same run leave the vault alone: an import of the run may be under way.
TEST_F(AttachmentScenario, FilesThatAKilledImportLeftWithoutRowsGoAtTheNextRunsFirstUnlock) {
  import(pick({file("kept.pdf", "%PDF- kept")}));
  const std::string deleted = import(pick({file("deleted.txt", "deleted")}))[0]["id"];
  app_.ok("delete_attachment", {{"id", deleted}});
  const std::vector<fs::path> imported = sealed_files();
  std::set<fs::path> kept(imported.begin(), imported.end());
  // Deleting an attachment leaves its sealed file in place, hence two.
  ASSERT_EQ(kept.size(), 2u);

  app_.control({{"restart", true}});  // the next run, still locked: the killed import's files are there
  const fs::path vault = dir_ / "data" / "vault";
  // The content is arbitrary, since the cleanup is expected to judge these files by name.
  auto put = [&](const std::string& relative) {
    fs::create_directories((vault / relative).parent_path());
    write_file(vault / relative, "sealed bytes");
    return vault / relative;
  };
  // Puts one orphan in the same folder as a file that a row names, so the cleanup must decide file
  // by file and not by folder.
  const fs::path shard = kept.begin()->parent_path().filename();
  const std::vector<fs::path> left = {put(shard.string() + "/" + shard.string() + std::string(30, '0')),
                                      put("0f/0f" + std::string(30, '1')), put("0f/0f" + std::string(30, '2') + ".part")};
  const std::string wanted = "0f" + std::string(30, '3');
  kept.insert(put("0f/" + wanted));
  // Not named like a blob, so it must stay.
  kept.insert(put("readme.txt"));
  {
    // Written straight into the database while the program is locked. The block closes the
    // connection before the unlock below.
    util::SecretBytes key = keys::unwrap_key_with_password(keys::read_key_file(dir_ / "data" / "keys.json"), test_support::kPassword);
    db::Db db = db::open_with_raw_key(dir_ / "data" / "pendrel.db", std::span<const std::uint8_t, 32>(key.data(), 32));
    db.prepare("INSERT INTO sync_blob_wanted (blob) VALUES (?1)").bind_all(wanted).run();
  }

  app_.ok("unlock", {{"password", test_support::kPassword}});
  const std::vector<fs::path> after = sealed_files();
  // Equality checks both directions: no orphan is left and no kept file is lost.
  EXPECT_EQ(std::set<fs::path>(after.begin(), after.end()), kept);
  EXPECT_EQ(list().size(), 1u);

  const fs::path later = put("0f/0f" + std::string(30, '4'));
  app_.ok("unlock", {{"password", test_support::kPassword}});
  EXPECT_TRUE(fs::exists(later)) << "not at a later unlock of the run";
  app_.control({{"restart", true}});
  app_.ok("unlock", {{"password", test_support::kPassword}});
  EXPECT_FALSE(fs::exists(later)) << "at the next run's";
}

}  // namespace
}  // namespace pendrel::commands
