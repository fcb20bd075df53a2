// Backups and restores driven through the built pendrel-headless, with the dialogs answered by
// the script: an archive restored into another data folder carries every table and vault file;
// a damaged archive is refused before the data folder is touched; a restore killed at any
// step leaves data that opens with the old or the new password.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/data_folder_hold.h"
#include "commands/command_test_fixture.h"
#include "commands/headless_driver.h"
#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/backup_jobs/restore.h"
#include "core/db/keyed.h"
#include "core/keys/key_file.h"
#include "core/util/data_folder_target.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;
namespace fs = std::filesystem;
using pendrel::testing::read_file;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

// The passwords differ so that whichever one unlocks a folder shows whose key file is in it. In
// the first scenario kNew belongs to no data and serves as the wrong password.
const std::string kOld = "old password 1";
const std::string kNew = "new password 2";

// The clock is fixed before the setup, so dates in later output can be compared literally, such as
// the export folder name ending in 2026-03-01. The setup also leaves the app unlocked: create() is
// called straight after it with no unlock between.
void set_up(Headless& app, const std::string& password, const std::string& firm) {
  app.control({{"clock", "2026-03-01T10:00:00Z"}});
  const json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", firm}, {"bar_number", "B-1"}};
  app.ok("setup", {{"profile", profile}, {"password", password}, {"locale", "es"}});
}

void create(Headless& app, const std::string& name) {
  app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", name}}}});
}

// One character repeated 32 times, so a test can work out the path of a vault file from a single
// letter: 'a' is stored under vault/aa/. The callers pass hex digits only.
std::string vault_name(char c) { return std::string(32, c); }

// A sealed file as the vault holds it; the backup carries its bytes as they are.
void put_vault_file(const fs::path& data, char c, const std::string& bytes) {
  const std::string name = vault_name(c);
  fs::create_directories(data / "vault" / name.substr(0, 2));
  write_file(data / "vault" / name.substr(0, 2) / name, bytes);
}

// Gives the same text form as the manifest's blake3 field, so the tests use it both to compare
// files and to write manifest entries that the reader accepts.
std::string hex_digest(const std::string& bytes) { return util::to_hex(util::blake3(bytes)); }

// Every file under `dir`: relative path -> BLAKE3 of its bytes; the mark of the data folder
// whose vault it is aside (each folder has its own).
std::map<std::string, std::string> files_under(const fs::path& dir) {
  // A map keyed by path makes two folders comparable with ==, whatever order the directory
  // iterator returns their files in.
  std::map<std::string, std::string> out;
  // A folder that does not exist counts as one without files; the iterator below would throw on
  // it.
  if (!fs::exists(dir)) return out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    // Only the mark lying directly in `dir` is skipped. A file of that name deeper down would be
    // listed and compared like the others.
    if (entry.path() == dir / util::kDataFolderMarkName) continue;
    // Folders leave no trace in the result, so an empty one left behind goes unnoticed here. A
    // test that cares about such leftovers has to look at the folder names itself.
    if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = hex_digest(read_file(entry.path()));
  }
  return out;
}

// The same but for the lock file, which its holder renews while it runs.
std::map<std::string, std::string> files_but_the_lock(const fs::path& dir) {
  std::map<std::string, std::string> files = files_under(dir);
  files.erase(app::kDataFolderLockName);
  return files;
}

// Every row of every table, as text, through the data folder's own key.
std::map<std::string, std::vector<std::string>> all_rows(const fs::path& data, const std::string& password) {
  // Follows the way from password to data: the key file is unwrapped with the password and the
  // database is opened with the resulting raw key. A match between two folders thus also shows
  // that the key file and the database in each belong together.
  const keys::KeyFile file = keys::read_key_file(data / "keys.json");
  util::SecretBytes key = keys::unwrap_key_with_password(file, password);
  // The span has a fixed length of 32 and does not check it, so the unwrapped key must hold at
  // least 32 bytes.
  db::Db db = db::open_with_raw_key(data / "pendrel.db", std::span<const std::uint8_t, 32>(key.data(), 32));
  std::map<std::string, std::vector<std::string>> out;
  std::vector<std::string> tables;
  {
    // The block ends this statement before the tables are read, and the names are collected first
    // so that the schema query is not open during the other reads.
    db::Stmt list = db.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name");
    while (list.step()) tables.push_back(list.column_text(0));
  }
  for (const std::string& table : tables) {
    db::Stmt rows = db.prepare("SELECT * FROM \"" + table + "\"");
    // Taking the reference creates the entry even when the table has no rows, so an empty table
    // and a missing one compare as different.
    std::vector<std::string>& lines = out[table];
    while (rows.step()) {
      std::string line;
      for (int c = 0; c < rows.column_count(); ++c) {
        // The prefixes keep values of different types apart: the integer 5 becomes 5, the text 5
        // becomes '5, and a blob starts with x. Without them a column that changed its type on the
        // way could still compare equal. Reals are written with six decimals, so a smaller
        // difference does not show.
        switch (rows.column_type(c)) {
          case db::Type::Null: line += "NULL"; break;
          case db::Type::Integer: line += std::to_string(rows.column_int64(c)); break;
          case db::Type::Real: line += std::to_string(rows.column_double(c)); break;
          case db::Type::Text: line += "'" + rows.column_text(c); break;
          case db::Type::Blob: line += "x" + util::to_hex(rows.column_blob(c)); break;
        }
        // Ends each column with a separator, so that the columns "ab", "c" and "a", "bc" do not
        // run together into the same line.
        line += '\x1f';
      }
      lines.push_back(line);
    }
    // A SELECT without ORDER BY promises no order. Sorting makes the comparison one of contents,
    // and equal rows still count as often as they occur.
    std::sort(lines.begin(), lines.end());
  }
  return out;
}

// Names the stand-in sealed files of `data`'s vault in its database, as files sync waits for:
// the run's first unlock removes the vault files that nothing names.
void name_vault_files(const fs::path& data, const std::string& password) {
  const keys::KeyFile file = keys::read_key_file(data / "keys.json");
  util::SecretBytes key = keys::unwrap_key_with_password(file, password);
  db::Db db = db::open_with_raw_key(data / "pendrel.db", std::span<const std::uint8_t, 32>(key.data(), 32));
  // The vault folder must exist already, since the iterator throws otherwise; callers put their
  // vault files in place first. When a backup follows, this has to run before it, so that the rows
  // travel inside the archived database.
  for (const auto& entry : fs::recursive_directory_iterator(data / "vault")) {
    if (!entry.is_regular_file()) continue;
    db.prepare("INSERT OR IGNORE INTO sync_blob_wanted (blob) VALUES (?1)").bind_all(entry.path().filename().string()).run();
  }
}

// Needs an unlocked app, because list_archives answers "locked" otherwise. The tests use that: a
// result with the expected names also proves that the app is still unlocked and on the expected
// data.
std::vector<std::string> archive_names(Headless& app) {
  std::vector<std::string> names;
  for (const auto& item : app.ok("list_archives")) names.push_back(item["display_name"]);
  std::sort(names.begin(), names.end());
  return names;
}

// A data folder with two archives and three vault files, plus a stray file the backup skips.
void fill(Headless& app, const fs::path& data, const std::string& password, const std::string& firm,
          const std::vector<std::string>& names) {
  // Comes first because creating an archive needs the unlocked app that the setup leaves.
  set_up(app, password, firm);
  for (const auto& name : names) create(app, name);
  // The sizes cover different reads: 70000 bytes do not fit in the 65536-byte buffer of
  // read_entries, so that file takes more than one round, while the last one has no bytes at all.
  // Writing 'a' also creates the folder vault/aa that the stray file goes into.
  put_vault_file(data, 'a', std::string(70000, 'x'));
  put_vault_file(data, '0', "sealed bytes");
  put_vault_file(data, 'f', "");
  write_file(data / "vault" / "aa" / "notes.tmp", "stray");
}

std::string archive_id(Headless& app, const std::string& name) {
  for (const auto& item : app.ok("list_archives")) {
    if (item["display_name"] == name) return item["id"];
  }
  // ADD_FAILURE marks the test as failed without leaving it, so the caller goes on with an empty
  // id.
  ADD_FAILURE() << "no archive " << name;
  return "";
}

// Returns the whole answer, with either "ok" or "err" in it, so that the same helper serves for
// archives that are accepted and for those that are refused. The dialog's answer has to be set
// before the command that opens the dialog.
json choose(Headless& app, const fs::path& archive) {
  app.control({{"dialog", {{"open", {archive.string()}}}}});
  return app.call("choose_backup");
}

TEST(BackupScenario, RestoreIntoAnotherDataFolderCarriesEveryTableAndVaultFile) {
  TempDir dir;
  const fs::path a = dir / "a";
  const fs::path b = dir / "b";
  const fs::path archive = dir / "Backup";  // no extension
  {
    Headless app(a);
    fill(app, a, kOld, "Ruiz & Co", {"Ana Ruiz", "Bravo LLC"});
    // One attachment imported for real: its row and its sealed file travel together.
    const std::string ana = archive_id(app, "Ana Ruiz");
    app.ok("open_archive", {{"id", ana}});
    write_file(dir / "contract.txt", "the signed contract");
    app.control({{"dialog", {{"open", {(dir / "contract.txt").string()}}}}});
    // The picked file is known to the app by this token, which import_pending takes in place of a
    // path.
    const std::uint64_t picked = app.ok("pick_files")["token"];
    app.ok("import_pending", {{"token", picked}, {"archiveId", ana}, {"caseId", nullptr}, {"skip", json::array()}});
    app.control({{"dialog", {{"save", nullptr}}}});
    EXPECT_EQ(app.ok("create_backup"), nullptr) << "a cancelled dialog writes nothing";
    app.control({{"dialog", {{"save", archive.string()}}}});
    const json made = app.ok("create_backup");
    EXPECT_EQ(made["path"], archive.string());
    EXPECT_EQ(made["summary"]["firm_name"], "Ruiz & Co");
    EXPECT_EQ(made["summary"]["attachments"], 1);
    EXPECT_EQ(made["summary"]["schema_version"], 12);
    // rfind with start position 0 matches at the beginning only, so this is a test for the prefix:
    // no staging folder may be left in the data folder.
    for (const auto& entry : fs::directory_iterator(a)) {
      EXPECT_EQ(entry.path().filename().string().rfind("backup-staging-", 0), std::string::npos) << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_NE(entry.path().filename().string()[0], '.') << "nothing but the archive is left beside it";
    }

    const backup::Manifest manifest = backup::open_backup_archive(archive);
    std::vector<std::string> paths;
    std::uint64_t total = 0;
    for (const auto& entry : manifest.files) paths.push_back(entry.path), total += entry.size;
    ASSERT_EQ(paths.size(), 7u) << "database, key file, configuration and four vault files; the stray file is left out";
    EXPECT_EQ(std::vector<std::string>(paths.begin(), paths.begin() + 3),
              (std::vector<std::string>{"pendrel.db", "keys.json", "config.json"}));
    // The order of the vault files is left open. Three of the four names are known and counted;
    // the fourth is that of the imported contract, whose name the test does not know.
    std::vector<std::string> vault(paths.begin() + 3, paths.end());
    EXPECT_EQ(std::count(vault.begin(), vault.end(), "vault/00/" + vault_name('0')) +
                  std::count(vault.begin(), vault.end(), "vault/aa/" + vault_name('a')) +
                  std::count(vault.begin(), vault.end(), "vault/ff/" + vault_name('f')),
              3);
    EXPECT_EQ(made["summary"]["total_size"], total);
    EXPECT_FALSE(manifest.sync_cursor.has_value());
  }

  Headless app(b);  // a new computer: nothing in its data folder
  const json chosen = choose(app, archive);
  ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
  const std::uint64_t token = chosen["ok"]["token"];
  // A JSON reader that keeps numbers as doubles holds integers exactly only up to 2^53; a larger
  // token could come back changed and would match no choice.
  EXPECT_LT(token, 1ull << 53);
  // Neither the wrong password nor the unknown token below uses up the choice: the same token
  // still restores three lines on, and only that success consumes it.
  EXPECT_EQ(app.code("restore_backup", {{"token", token}, {"password", kNew}}), "invalid_password");
  EXPECT_FALSE(fs::exists(b / "pendrel.db"));
  EXPECT_EQ(app.code("restore_backup", {{"token", token + 1}, {"password", kOld}}), "validation");
  EXPECT_EQ(app.ok("restore_backup", {{"token", token}, {"password", kOld}}), nullptr) << "nothing was moved aside";
  EXPECT_EQ(app.code("restore_backup", {{"token", token}, {"password", kOld}}), "validation") << "the choice is consumed";
  EXPECT_EQ(app.code("list_archives"), "locked");
  EXPECT_EQ(app.code("backup_now"), "locked");
  app.control({{"dialog", {{"save", (dir / "locked.pendrel").string()}}}});
  EXPECT_EQ(app.code("create_backup"), "locked") << "answered after the dialog";
  EXPECT_FALSE(fs::exists(dir / "locked.pendrel"));
  std::map<std::string, std::string> vault_a = files_under(a / "vault");
  vault_a.erase("aa/notes.tmp");
  EXPECT_EQ(files_under(b / "vault"), vault_a);
  app.ok("unlock", {{"password", kOld}});
  const std::string copy = app.ok("backup_now");
  EXPECT_EQ(fs::path(copy).parent_path(), b / "backups");
  EXPECT_NE(app.ok("backup_now"), copy) << "a second copy never replaces the first";
  EXPECT_EQ(archive_names(app), (std::vector<std::string>{"Ana Ruiz", "Bravo LLC"}));
  // Folder a is read here without a running app, while b has been unlocked and copied twice since
  // the restore. The rows must still be equal, so nothing done to b in between may leave a row
  // that a lacks.
  EXPECT_EQ(all_rows(b, kOld), all_rows(a, kOld));
  const json attachments = app.ok("list_attachments", {{"archiveId", archive_id(app, "Ana Ruiz")}, {"caseFilter", "all"}});
  ASSERT_EQ(attachments.size(), 1u) << attachments.dump();
  app.control({{"dialog", {{"save", (dir / "copy.txt").string()}}}});
  app.ok("save_attachment_copy", {{"id", attachments[0]["id"]}});
  EXPECT_EQ(read_file(dir / "copy.txt"), "the signed contract") << "the restored key opens the restored sealed file";

  // The run's first unlock removes the stand-in sealed files: no row names them.
  for (const char c : {'a', '0', 'f'}) vault_a.erase(vault_name(c).substr(0, 2) + "/" + vault_name(c));
  EXPECT_EQ(files_under(b / "vault"), vault_a);
  EXPECT_EQ(read_file(b / "keys.json"), read_file(a / "keys.json"));
  for (const auto& entry : fs::directory_iterator(b)) {
    const std::string name = entry.path().filename();
    EXPECT_TRUE(name.rfind("restore-staging-", 0) != 0 && name != "restore-journal.json") << name;
  }
}

TEST(BackupScenario, RestoreOverExistingDataKeepsItAsideAndTheChoiceSurvivesFailures) {
  TempDir dir;
  const fs::path a = dir / "a";
  const fs::path b = dir / "b";
  const fs::path archive = dir / "a.pendrel";
  {
    Headless app(a);
    fill(app, a, kOld, "Old firm", {"From A"});
    app.control({{"dialog", {{"save", archive.string()}}}});
    app.ok("create_backup");
  }
  Headless app(b);
  set_up(app, kNew, "New firm");
  create(app, "From B");
  put_vault_file(b, 'c', "only in b");

  // This token has to outlive a cancelled dialog, a refused file and a restore blocked by a work
  // session, and is then used for the restore that succeeds. A new choice that fails must
  // therefore not replace the earlier one.
  const std::uint64_t first = choose(app, archive)["ok"]["token"];
  app.control({{"dialog", {{"open", nullptr}}}});
  EXPECT_EQ(app.ok("choose_backup"), nullptr);
  write_file(dir / "text.pendrel", "just text");
  EXPECT_EQ(choose(app, dir / "text.pendrel")["err"]["message"], "invalid input: not a Pendrel backup");
  // A work session blocks the restore; nothing is touched and the choice stays.
  const std::string id = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Busy"}}}})["archive"]["id"];
  app.ok("open_archive", {{"id", id}});
  EXPECT_EQ(app.code("restore_backup", {{"token", first}, {"password", kOld}}), "session_already_open");
  app.ok("close_session", {{"sessionId", app.ok("current_session")["session"]["id"]},
                           {"lines", {{{"revision_type_id", "consultation"}}}},
                           {"summary", "x"},
                           {"caseId", nullptr}});
  // Taken only now, because opening and closing the session changes the database. These digests
  // are what the folder kept aside is compared with.
  const auto busy = files_under(b);

  const json previous = app.ok("restore_backup", {{"token", first}, {"password", kOld}});
  // Stops the test when the answer is null, which is what a restore into an empty folder gives;
  // the conversion to a string below would throw on it.
  ASSERT_TRUE(previous.is_string()) << previous.dump();
  const fs::path kept = previous.get<std::string>();
  EXPECT_EQ(kept.parent_path(), b);
  EXPECT_EQ(kept.filename().string().rfind("previous-", 0), 0u);
  // Items that b did not have are passed over, which alone would let the loop succeed without
  // comparing anything. The check after it demands that the database and the key file were there.
  for (const char* item : {"pendrel.db", "keys.json", "config.json"}) {
    if (busy.count(item)) EXPECT_EQ(hex_digest(read_file(kept / item)), busy.at(item)) << item;
  }
  EXPECT_TRUE(busy.count("pendrel.db") && busy.count("keys.json"));
  EXPECT_EQ(read_file(kept / "vault" / "cc" / vault_name('c')), "only in b");
  EXPECT_FALSE(fs::exists(b / "vault" / "cc")) << "the restored vault is the backup's";
  EXPECT_EQ(app.code("unlock", {{"password", kNew}}), "invalid_password");
  app.ok("unlock", {{"password", kOld}});
  EXPECT_EQ(archive_names(app), (std::vector<std::string>{"From A"}));
}

// --- damaged archives -------------------------------------------------------------------

using Entries = std::vector<std::pair<std::string, std::string>>;

// Keeps the order of the archive, on which the damage below relies: the database is at index 0,
// the key file at 1, and the manifest comes last.
Entries read_entries(const fs::path& path) {
  backup::ZipReader zip(path);
  Entries out;
  for (const backup::ZipReader::Layout& entry : zip.entries()) {
    const std::string& name = entry.name;
    auto stream = zip.open(name);
    std::string bytes;
    std::vector<std::uint8_t> buffer(65536);
    while (std::size_t n = stream->read(buffer)) bytes.append(reinterpret_cast<char*>(buffer.data()), n);
    out.emplace_back(name, bytes);
  }
  return out;
}

// Writes the entries as given, with duplicate names or paths that lead outside. The ZIP is built
// anew from the altered bytes, so changed content has to be noticed by comparison with the
// manifest and not by a broken container.
void write_entries(const fs::path& path, const Entries& entries) {
  backup::StoredZipWriter zip(path);
  for (const auto& [name, bytes] : entries) {
    zip.start_entry(name);
    zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  }
  zip.finish();
}

// Rewrites the manifest (the last entry) with `edit`.
void edit_manifest(Entries& entries, const std::function<void(json&)>& edit) {
  // The manifest must still be the last entry and valid JSON, since parse throws otherwise. That
  // is why the cases below insert extra entries at end() - 1, in front of it, before they edit it.
  json manifest = json::parse(entries.back().second);
  edit(manifest);
  entries.back().second = manifest.dump(2);
}

TEST(BackupScenario, DamagedArchivesAreRefusedBeforeTheDataFolderIsTouched) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path good = dir / "good.pendrel";
  Headless app(data);
  fill(app, data, kOld, "Firm", {"Kept"});
  app.control({{"dialog", {{"save", good.string()}}}});
  app.ok("create_backup");
  const Entries original = read_entries(good);
  const std::string vault_entry = "vault/aa/" + vault_name('a');
  const std::string other_vault = "vault/bb/" + vault_name('b');

  // `damage` changes a copy of the good entries. An empty `message` means that only the code is
  // compared, as for the newer schema.
  struct Case {
    const char* what;
    std::function<void(Entries&)> damage;
    std::string code;
    std::string message;
  };
  const std::string damaged = "invalid input: backup is damaged";
  const std::string unexpected = "invalid input: backup contains unexpected files";
  const std::string not_backup = "invalid input: not a Pendrel backup";
  // In the manifest, files[0] is the database, files[1] the key file, files[2] the configuration
  // and files[3] the first vault file. A case that expects "unexpected files" keeps sizes and
  // digests right wherever it lists its entry, so the names alone must cause the refusal.
  const std::vector<Case> cases = {
      {"a listed size that differs", [](Entries& e) { edit_manifest(e, [](json& m) { m["files"][3]["size"] = m["files"][3]["size"].get<int>() + 1; }); }, "validation", damaged},
      {"changed bytes", [&](Entries& e) { for (auto& [n, b] : e) if (n == vault_entry) b[100] ^= 1; }, "validation", damaged},
      {"an upper-case digest", [](Entries& e) { edit_manifest(e, [](json& m) { std::string d = m["files"][0]["blake3"]; std::transform(d.begin(), d.end(), d.begin(), ::toupper); m["files"][0]["blake3"] = d; }); }, "validation", damaged},
      {"an extra entry", [&](Entries& e) { e.insert(e.end() - 1, {other_vault, "extra"}); }, "validation", unexpected},
      {"a duplicate name", [&](Entries& e) { e.insert(e.end() - 1, {"keys.json", e[1].second}); }, "validation", unexpected},
      {"a path listed twice", [&](Entries& e) {
         // Here the archive and the manifest agree with each other, unlike in the case above where
         // only the archive holds the name twice. The repetition must be refused all the same.
         e.insert(e.end() - 1, {"keys.json", e[1].second});
         edit_manifest(e, [](json& m) { m["files"].push_back(m["files"][1]); });
       }, "validation", unexpected},
      {"a traversal name", [&](Entries& e) {
         // The added file is listed with its true size of 4 and its true digest, so nothing but
         // the name can give it away. Joined to a staging folder, the name would point to that
         // folder's parent.
         e.insert(e.end() - 1, {"../x", "evil"});
         edit_manifest(e, [](json& m) { m["files"].push_back({{"path", "../x"}, {"size", 4}, {"blake3", hex_digest("evil")}}); });
       }, "validation", unexpected},
      {"an absolute name", [&](Entries& e) {
         // Joining an absolute path to a folder with the filesystem library's / drops the folder,
         // so this name would be written to /tmp/x wherever the staging folder is.
         e.insert(e.end() - 1, {"/tmp/x", "evil"});
         edit_manifest(e, [](json& m) { m["files"].push_back({{"path", "/tmp/x"}, {"size", 4}, {"blake3", hex_digest("evil")}}); });
       }, "validation", unexpected},
      {"a folder entry", [&](Entries& e) {
         // A name that ends in a slash is how ZIP archives denote a folder. It is listed with size
         // 0 and the digest of no bytes, so it is consistent as well.
         e.insert(e.end() - 1, {"vault/", ""});
         edit_manifest(e, [](json& m) { m["files"].push_back({{"path", "vault/"}, {"size", 0}, {"blake3", hex_digest("")}}); });
       }, "validation", unexpected},
      {"the key file not listed", [](Entries& e) { edit_manifest(e, [](json& m) { m["files"].erase(1); }); }, "validation", "invalid input: backup is incomplete"},
      {"a manifest that is no JSON", [](Entries& e) { e.back().second = "{not json"; }, "validation", not_backup},
      {"a manifest that is not UTF-8", [](Entries& e) { e.back().second.insert(20, "\xff\xfe"); }, "validation", not_backup},
      {"a size with a fraction", [](Entries& e) { edit_manifest(e, [](json& m) { m["files"][0]["size"] = 12.5; }); }, "validation", not_backup},
      {"no manifest", [](Entries& e) { e.pop_back(); }, "validation", not_backup},
      {"another format version", [](Entries& e) { edit_manifest(e, [](json& m) { m["version"] = 2; }); }, "validation", "invalid input: unsupported backup format"},
      {"a newer schema", [](Entries& e) { edit_manifest(e, [](json& m) { m["schema_version"] = 13; }); }, "database_newer_than_app", ""},
  };

  // The app stays unlocked on this folder throughout the loop and renews its lock file meanwhile,
  // hence the comparison without it. The snapshot is taken once and holds for the later blocks
  // too, so a change made by one case also fails those after it.
  const auto untouched = files_but_the_lock(data);
  const fs::path target = dir / "candidate.pendrel";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Entries entries = original;
    c.damage(entries);
    write_entries(target, entries);
    const json refused = choose(app, target);
    ASSERT_TRUE(refused.contains("err")) << refused.dump();
    EXPECT_EQ(refused["err"]["code"], c.code);
    if (!c.message.empty()) EXPECT_EQ(refused["err"]["message"], c.message);

    // The same file swapped in after a good choice: the restore verifies again and refuses.
    write_entries(target, original);
    const std::uint64_t token = choose(app, target)["ok"]["token"];
    // The path is the same as at the time of the choice and only the bytes differ, so a restore
    // that relied on the earlier check would accept them. The code must be the one that choosing
    // the damaged file gave.
    write_entries(target, entries);
    EXPECT_EQ(app.code("restore_backup", {{"token", token}, {"password", kOld}}), c.code);
    EXPECT_EQ(files_but_the_lock(data), untouched);
    EXPECT_EQ(archive_names(app), (std::vector<std::string>{"Kept"})) << "still unlocked";
  }

  // A key file whose Argon2 cost would hold the restore for hours is refused before it runs;
  // the archive itself is whole and consistent.
  {
    Entries entries = original;
    json keys = json::parse(entries[1].second);
    // About 3.7 TiB of memory. The value still fits an unsigned 32-bit number, whose largest is
    // 4294967295, so it is the size of the cost that must be refused and not an overflow in
    // reading it.
    keys["kdf"]["m_cost_kib"] = 4000000000u;
    entries[1].second = keys.dump(2);
    // With size and digest brought up to date, choosing the archive succeeds and gives a token.
    // The refusal then has to come from the restore, when it looks into the key file.
    edit_manifest(entries, [&](json& m) {
      m["files"][1]["size"] = entries[1].second.size();
      m["files"][1]["blake3"] = hex_digest(entries[1].second);
    });
    write_entries(target, entries);
    const std::uint64_t token = choose(app, target)["ok"]["token"];
    const json refused = app.call("restore_backup", {{"token", token}, {"password", kOld}});
    EXPECT_EQ(refused["err"]["code"], "key_file") << refused.dump();
    EXPECT_EQ(files_but_the_lock(data), untouched);
  }

  // The key file opens with the password, so a database its key does not read is damaged or
  // of other data, never a wrong password; an empty one is never taken for a new database.
  {
    const std::string database = original[0].second;
    std::string first_page_damaged = database;
    // Offset 200 lies in the first page whatever the page size, as the smallest page SQLite allows
    // has 512 bytes.
    first_page_damaged[200] ^= 1;
    struct DatabaseCase {
      const char* what;
      std::string bytes;
      std::string message;
    };
    const std::string damaged_db = "database error: the database file is damaged or belongs to other data";
    for (const DatabaseCase& c : {DatabaseCase{"first page damaged", first_page_damaged, damaged_db},
                                  DatabaseCase{"not a database", std::string(database.size(), 'x'), damaged_db},
                                  DatabaseCase{"empty", "", "database error: the database file is missing or empty"}}) {
      SCOPED_TRACE(c.what);
      Entries entries = original;
      ASSERT_EQ(entries[0].first, "pendrel.db");
      entries[0].second = c.bytes;
      // The manifest is made to match the replaced database, so the choice is accepted: at that
      // point there is no password to try the database with. Only the restore can find out.
      edit_manifest(entries, [&](json& m) {
        m["files"][0]["size"] = c.bytes.size();
        m["files"][0]["blake3"] = hex_digest(c.bytes);
      });
      write_entries(target, entries);
      const json chosen = choose(app, target);
      ASSERT_TRUE(chosen.contains("ok")) << chosen.dump();
      const json refused = app.call("restore_backup", {{"token", chosen["ok"]["token"]}, {"password", kOld}});
      // Falls back to an empty object when there is no error, so a restore that wrongly succeeds
      // fails the expectations below, which print the answer, and does not throw.
      const json error = refused.value("err", json::object());
      EXPECT_EQ(error.value("code", ""), "database") << refused.dump();
      EXPECT_EQ(error.value("message", ""), c.message) << refused.dump();
      EXPECT_EQ(files_but_the_lock(data), untouched);
      EXPECT_EQ(archive_names(app), (std::vector<std::string>{"Kept"})) << "still unlocked";
    }
  }

  // A truncated file is no ZIP archive at all.
  const std::string whole = read_file(good);
  // A ZIP archive has its directory of entries at the end, so cutting off the second half removes
  // it.
  write_file(target, whole.substr(0, whole.size() / 2));
  EXPECT_EQ(choose(app, target)["err"]["message"], not_backup);
  EXPECT_EQ(choose(app, dir / "missing.pendrel")["err"]["code"], "io");
  EXPECT_EQ(files_but_the_lock(data), untouched);
}

// --- interrupted restores ---------------------------------------------------------------

// The steps of a restore, each killed or failed in a process of its own, are dealt over this
// many test names (step, step + kStepShards, ...), so that the test runner spreads the loops
// over processors instead of one name taking minutes alone. Each share runs its steps up to
// the first one past the restore's last (where the restore ends).
constexpr int kStepShards = 3;

// The parameter is the number of the share, from 0 to kStepShards - 1. The fixture holds no state:
// each share builds its own folders, so shares can run side by side.
class ARestoreKilledAtAnyStep : public ::testing::TestWithParam<int> {};
class ARestoreThatFailsPartWay : public ::testing::TestWithParam<int> {};

// Kills the runner at every step of a restore in turn; each time the next start must find the
// old data or the new data, whole, opening with its own password.
TEST_P(ARestoreKilledAtAnyStep, LeavesTheOldOrTheNewDataOpenable) {
  TempDir dir;
  const fs::path source = dir / "source";
  const fs::path archive = dir / "new.pendrel";
  const fs::path pristine = dir / "pristine";
  {
    Headless app(source);
    set_up(app, kNew, "New");
    create(app, "New archive");
    // Twelve files, none of them named by 'e', which only the old data has. The two vaults have no
    // name in common, so a mixture of old and new files shows up in the comparisons below.
    for (char c : std::string("0123456789ab")) put_vault_file(source, c, std::string(1000, c));
    // Must come before the backup. Without these rows in the archived database, the unlock after a
    // restore would remove the vault files and the comparison with the source's vault would fail.
    name_vault_files(source, kNew);
    app.control({{"dialog", {{"save", archive.string()}}}});
    app.ok("create_backup");
  }
  {
    Headless app(pristine);
    set_up(app, kOld, "Old");
    create(app, "Old archive");
    put_vault_file(pristine, 'e', "old vault file");
    name_vault_files(pristine, kOld);
  }
  // Read once both apps have ended; these are the only two states that a killed restore may leave.
  const auto new_rows = all_rows(source, kNew);
  const auto old_rows = all_rows(pristine, kOld);

  int saw_old = 0;
  int saw_new = 0;
  // Steps count from 1. With three shares, the first takes 1, 4, 7 and so on, the second 2, 5, 8
  // and the third 3, 6, 9. If the last step were 20, the shares would end at 22, 23 and 21; if it
  // were 19, the second would end at 20 and fail the check after the loop.
  int point = GetParam() + 1;
  for (;; point += kStepShards) {
    SCOPED_TRACE("killed at step " + std::to_string(point));
    const fs::path data = dir / ("run" + std::to_string(point));
    // A fresh copy for each step, because a restore that was killed late has already changed the
    // folder.
    fs::copy(pristine, data, fs::copy_options::recursive);
    bool finished = false;
    {
      Headless app(data, {"PENDREL_TEST_RESTORE_KILL_AT=" + std::to_string(point)});
      app.ok("unlock", {{"password", kOld}});
      const std::uint64_t token = choose(app, archive)["ok"]["token"];
      const json answer = app.call("restore_backup", {{"token", token}, {"password", kNew}});
      // A killed process answers neither, so `finished` stays false and the next step is tried. An
      // answer means that the step lay past the end of the restore; an error also ends the loop
      // but counts as a failure.
      finished = answer.contains("ok") || answer.contains("err");
      if (answer.contains("err")) ADD_FAILURE() << answer.dump();
    }
    // Started without the kill variable, as a user would start the app again after a crash. The
    // old password is tried with call and not with ok, because its refusal is a legitimate outcome
    // here.
    Headless app(data);
    const json old_try = app.call("unlock", {{"password", kOld}});
    if (old_try.contains("ok")) {
      ++saw_old;
      // Once the restore has answered, the old data may no longer be what opens.
      EXPECT_FALSE(finished);
      EXPECT_EQ(archive_names(app), std::vector<std::string>{"Old archive"});
      EXPECT_EQ(all_rows(data, kOld), old_rows);
      EXPECT_EQ(read_file(data / "vault" / "ee" / vault_name('e')), "old vault file");
    } else {
      app.ok("unlock", {{"password", kNew}});
      ++saw_new;
      EXPECT_EQ(archive_names(app), std::vector<std::string>{"New archive"});
      EXPECT_EQ(all_rows(data, kNew), new_rows);
      EXPECT_EQ(files_under(data / "vault"), files_under(source / "vault"));
      EXPECT_FALSE(fs::exists(data / "restore-journal.json"));
    }
    // The process has to end before its data folder is removed.
    app.end();
    fs::remove_all(data);
    // The check for failures also bounds the loop, which has no upper limit: if a restore never
    // answered, it would otherwise go on for ever.
    if (finished || ::testing::Test::HasFailure()) break;
  }
  // Every share ends at its first step past the restore's last, so each such step is past the
  // twentieth exactly when the restore has at least twenty steps.
  EXPECT_GE(point, 21) << "a restore has at least twenty steps to be killed at";
  // Each share kills before and after the switch to the restored data.
  EXPECT_GT(saw_old, 0);
  // The last, completed run always adds one, so more than one is needed to show that some killed
  // run also came out with the new data.
  EXPECT_GT(saw_new, 1);
}

INSTANTIATE_TEST_SUITE_P(BackupScenario, ARestoreKilledAtAnyStep, ::testing::Range(0, kStepShards));


// A step that fails while the process lives: the restore answers the error and every item is
// back where it was, whatever step failed.
TEST_P(ARestoreThatFailsPartWay, PutsEverythingBack) {
  TempDir dir;
  const fs::path source = dir / "source";
  const fs::path archive = dir / "new.pendrel";
  const fs::path pristine = dir / "pristine";
  {
    Headless app(source);
    set_up(app, kNew, "New");
    create(app, "New archive");
    put_vault_file(source, '1', "new vault file");
    name_vault_files(source, kNew);
    app.control({{"dialog", {{"save", archive.string()}}}});
    app.ok("create_backup");
  }
  {
    Headless app(pristine);
    set_up(app, kOld, "Old");
    create(app, "Old archive");
    put_vault_file(pristine, 'e', "old vault file");
    name_vault_files(pristine, kOld);
  }
  // Taken after the app has ended. The comparison below removes the lock file from the run's files
  // and expects an exact match, so an app that ends must not leave its lock file in the folder.
  const auto old_files = files_under(pristine);
  for (int step = GetParam() + 1;; step += kStepShards) {
    SCOPED_TRACE("failed at step " + std::to_string(step));
    const fs::path data = dir / ("run" + std::to_string(step));
    fs::copy(pristine, data, fs::copy_options::recursive);
    // The variable makes the step report an error while the process lives on, so undoing the work
    // falls to the restore itself and not to the next start.
    Headless app(data, {"PENDREL_TEST_RESTORE_FAIL_AT=" + std::to_string(step)});
    app.ok("unlock", {{"password", kOld}});
    const std::uint64_t token = choose(app, archive)["ok"]["token"];
    const json answer = app.call("restore_backup", {{"token", token}, {"password", kNew}});
    if (answer.contains("ok")) {
      // The shares end at their first step past the last one. With eight steps these are 10, 11
      // and 9; with seven, the second share would end at 8 and fail.
      EXPECT_GT(step, 8);
      break;
    }
    EXPECT_EQ(answer["err"]["message"], "i/o error: injected failure") << answer.dump();
    // Besides the lock file, which names the running process that holds the folder.
    auto files = files_under(data);
    // The return value is the number of entries removed, so this also checks that the folder is
    // still held after the failed restore.
    EXPECT_EQ(files.erase("pendrel.lock"), 1u);
    EXPECT_EQ(files, old_files);
    // Lists folders too, which files_under leaves out: an empty staging folder or a "previous-"
    // folder would be found only here. The expected names have to stand in sorted order.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(data)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"config.json", std::string(util::kDataFolderMarkName), "keys.json",
                                               "pendrel.db", "pendrel.lock", "vault"}));
    // The answer is not looked at, so the test leaves open whether a failed restore locks the app.
    // The listing after it requires that the app is unlocked by then, on the old data.
    app.call("unlock", {{"password", kOld}});
    EXPECT_EQ(archive_names(app), std::vector<std::string>{"Old archive"});
    app.end();
    fs::remove_all(data);
    if (::testing::Test::HasFailure()) break;
  }
}

INSTANTIATE_TEST_SUITE_P(BackupScenario, ARestoreThatFailsPartWay, ::testing::Range(0, kStepShards));


// --- archive export ---------------------------------------------------------------------

// --- giving a restore up ------------------------------------------------------------------

class RestoreGiveUp : public test_support::CommandTest {
 protected:
  // The probe set in the test refers to the test's local variables. Clearing it in the destructor
  // works even when the test ends early, so a later restore cannot call into variables that are
  // gone.
  ~RestoreGiveUp() override { backup::set_restore_probe(nullptr); }
};

// A restore given up while it reads the archive stops, answers cancelled and leaves the data
// folder as it was; the choice is forgotten with the folder it owned (a backup fetched from the
// cloud for it).
TEST_F(RestoreGiveUp, ARestoreGivenUpWhileItRunsStopsAndItsFetchedBackupGoes) {
  EXPECT_EQ(ok("cancel_restore", {{"token", nullptr}}), false) << "nothing runs";

  const fs::path fetched = dir_ / "cloud-restore" / "0123456789abcdef";
  fs::create_directories(fetched);
  {
    // Longer than one stream buffer, so it cannot be read in a single pass. Neither this nor the
    // key file "{}" is real: a restore that ignored the cancellation would fail on them with some
    // other code than "cancelled".
    const std::string database(3 * backup::kStreamBuffer, 'd');
    const std::string keys = "{}";
    backup::Manifest manifest;
    manifest.files = {{"pendrel.db", database.size(), hex_digest(database)}, {"keys.json", keys.size(), hex_digest(keys)}};
    write_entries(fetched / "download.pendrel",
                  {{"pendrel.db", database}, {"keys.json", keys}, {"manifest.json", backup::write_backup_manifest(manifest)}});
  }
  // Stored directly and not through the dialog, because the second argument hands over the folder
  // that is to disappear together with the choice.
  const std::uint64_t token = services_->pending_restore.store(fetched / "download.pendrel", fetched);
  auto untouched = files_but_the_lock(dir_.path());
  // The fetched backup is expected to go, so its files are taken out of the state that must stay
  // the same.
  std::erase_if(untouched, [](const auto& item) { return item.first.rfind("cloud-restore", 0) == 0; });

  // Given up once the restore has checked the archive and before it has extracted anything.
  std::optional<Answer> gave_up;
  backup::set_restore_probe([&] {
    // Keeps the first answer only, in case the probe is called more than once; a later
    // cancellation might be answered differently.
    if (!gave_up) gave_up = ok("cancel_restore", {{"token", token}});
  });
  EXPECT_EQ(error("restore_backup", {{"token", token}, {"password", kOld}})["code"], "cancelled");
  EXPECT_EQ(gave_up, Answer(true)) << "a restore was running";
  EXPECT_FALSE(fs::exists(fetched)) << "the fetched backup goes with the choice";
  EXPECT_EQ(files_but_the_lock(dir_.path()), untouched) << "no staging folder, nothing switched";
  // Giving up consumes the choice, in contrast to a wrong password or an open work session, after
  // which the same token can be used again.
  EXPECT_EQ(error("restore_backup", {{"token", token}, {"password", kOld}})["message"],
            "invalid input: backup selection expired");
}

TEST(ArchiveExportScenario, ArchivesWithClashingNamesGetTheirOwnFoldersAndEachExportIsLogged) {
  TempDir dir;
  const fs::path data = dir / "data";
  const fs::path out = dir / "out";
  fs::create_directories(out);
  // Dates and times are compared literally below, so they must not depend on the time zone of the
  // machine.
  Headless app(data, {"TZ=UTC"});
  set_up(app, kOld, "Firm");
  // The colon here and the slash in the next name are both dropped from folder names, so both
  // archives come out as "Pérez A" and compete for one folder.
  const std::string perez = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Pérez: A"}}}})["archive"]["id"];
  const std::string other = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Pérez / A"}}}})["archive"]["id"];
  const std::string session = app.ok("open_archive", {{"id", perez}})["session"]["id"];
  const std::string case_id = app.ok("create_case", {{"archiveId", perez}, {"input", {{"title", "Divorcio"}, {"reference", nullptr}, {"description", nullptr}, {"status", "open"}}}})["id"];
  app.ok("create_note", {{"archiveId", perez}, {"caseId", nullptr}, {"body", "  general one \n"}});
  app.ok("create_note", {{"archiveId", perez}, {"caseId", nullptr}, {"body", "general two"}});
  app.ok("create_note", {{"archiveId", perez}, {"caseId", case_id}, {"body", "in the case"}});
  // Two documents whose titles differ in case only: the one changed last keeps the plain name.
  const std::string body =
      R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"Cláusula primera."}]}]})";
  // The names differ in case only, which a file system that ignores case would treat as one file.
  // Moving the clock on after each makes "Contrato" the later one, so "contrato" gets the (2).
  for (const char* title : {"contrato", "Contrato"}) {
    app.ok("create_document", {{"archiveId", perez}, {"caseId", nullptr}, {"title", title}, {"bodyJson", body},
                               {"templateRef", nullptr}});
    app.control({{"advance", 60}});
  }
  // Two files of one name from two folders: the newer keeps the plain name.
  for (const char* folder : {"one", "two"}) {
    fs::create_directories(dir / folder);
    write_file(dir / folder / "scan.final.PDF", std::string("%PDF scan from ") + folder);
    app.control({{"dialog", {{"open", {(dir / folder / "scan.final.PDF").string()}}}}});
    const std::uint64_t token = app.ok("pick_files")["token"];
    app.control({{"advance", 60}});
    app.ok("import_pending", {{"token", token}, {"archiveId", perez}, {"caseId", nullptr}, {"skip", json::array()}});
  }

  EXPECT_EQ(app.call("export_archives", {{"ids", json::array()}, {"lang", "es"}})["err"]["message"],
            "invalid input: nothing to export");
  app.control({{"dialog", {{"folder", nullptr}}}});
  EXPECT_EQ(app.ok("export_archives", {{"ids", {perez}}, {"lang", "es"}}), nullptr);
  EXPECT_TRUE(fs::is_empty(out));

  app.control({{"dialog", {{"folder", out.string()}}}});
  // The same archive is asked for twice on purpose. It is not merged into one export but gets a
  // third folder, and the log counts at the end double accordingly.
  const json exported = app.ok("export_archives", {{"ids", {perez, other, perez}}, {"lang", "es"}});
  ASSERT_EQ(exported.size(), 3u) << exported.dump();
  const std::string base = (out / "Pérez A - 2026-03-01").string();
  // The three notes are the two general ones and the one in the case. With ordered_json the order
  // of the keys takes part in the comparison, so it must be the order in which the command
  // answers.
  EXPECT_EQ(exported[0], json({{"folder", base}, {"notes", 3}, {"documents", 2}, {"attachments", 2}, {"research", 0}}));
  EXPECT_EQ(exported[1]["folder"], base + " (2)");
  EXPECT_EQ(exported[1]["notes"], 0);
  EXPECT_EQ(exported[2]["folder"], base + " (3)");

  const fs::path first = base;
  // The line of eight signs matches the name in characters, not in bytes: "Pérez: A" has eight
  // characters but nine bytes in UTF-8.
  EXPECT_EQ(read_file(first / "Datos.txt"), "Pérez: A\n========\n\n\nExportado: 2026-03-01\n");
  // Finding the text at position 0 checks only how the file begins, since the second general note
  // follows. The spaces and the line break around the stored body are gone.
  EXPECT_EQ(read_file(first / "General" / "Notas.txt").find("\u2014 2026-03-01T10:00:00Z \u2014\ngeneral one\n\n"), 0u);
  EXPECT_EQ(read_file(first / "Caso 1 - Divorcio" / "Notas.txt"), "\u2014 2026-03-01T10:00:00Z \u2014\nin the case\n\n");
  EXPECT_FALSE(fs::exists(fs::path(base + " (2)") / "General")) << "no items, no folder";
  // The session history is the billing report's CSV of the archive, there even with no sessions.
  const std::string header =
      "\xEF\xBB\xBF\"Fecha\",\"Cliente\",\"Caso\",\"Tipo\",\"Duraci\xC3\xB3n (min)\",\"Facturado (min)\",\"Tarifa\","
      "\"Importe\",\"Moneda\",\"Descripci\xC3\xB3n\",\"Importe seg\xC3\xBAn tarifa\"\r\n";
  // Only the beginning is compared, because this archive has a work session that may add lines.
  // The other archive was never opened, so its file must consist of the header alone.
  EXPECT_EQ(read_file(first / "Historial de sesiones.csv").substr(0, header.size()), header);
  EXPECT_EQ(read_file(fs::path(base + " (2)") / "Historial de sesiones.csv"), header);
  EXPECT_EQ(read_file(first / "General" / "Documentos" / "Contrato.pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(read_file(first / "General" / "Documentos" / "contrato (2).pdf").substr(0, 5), "%PDF-");
  EXPECT_EQ(read_file(first / "General" / "Adjuntos" / "scan.final.PDF"), "%PDF scan from two");
  // The number goes before the last extension only, so "scan.final" stays whole and the file keeps
  // its type.
  EXPECT_EQ(read_file(first / "General" / "Adjuntos" / "scan.final (2).PDF"), "%PDF scan from one");

  int logged = 0;
  int documents_logged = 0;
  for (const auto& entry : app.ok("archive_activity", {{"archiveId", perez}})) {
    // The comparison gives true or false, which is added as 1 or 0. Two documents in each of two
    // exports of this archive make the four expected below.
    documents_logged += entry["kind"] == "document_exported";
    if (entry["kind"] != "archive_exported") continue;
    ++logged;
    EXPECT_EQ(entry["session_id"], session);
    EXPECT_EQ(entry["payload"], json({{"attachments", 2}, {"documents", 2}, {"notes", 3}, {"research", 0}}));
  }
  EXPECT_EQ(logged, 2);
  EXPECT_EQ(documents_logged, 4) << "each rendered document is logged by its renderer";
  int reports_logged = 0;
  for (const auto& entry : app.ok("archive_activity", {{"archiveId", perez}})) {
    reports_logged += entry["kind"] == "report_exported";
  }
  EXPECT_EQ(reports_logged, 2) << "each session history is logged by the report";
}

}  // namespace
}  // namespace pendrel::commands
