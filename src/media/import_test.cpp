#include "media/import.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/access.h"
#include "core/attachments/add.h"
#include "core/backup/reader.h"
#include "core/backup_jobs/snapshot.h"
#include "ports/pending.h"
#include "core/eventlog/test_store.h"
#include "core/util/ids.h"
#include "core/vault/put_file.h"
#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"

namespace pendrel::media {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::write_file;

// The name the interface is shown for a staged file is the name the attachment is stored
// under, so that the clash check compares like with like.
TEST(ImportNames, AStoredNameIsTheStagedNameAlsoForBytesThatAreNotUtf8) {
  pendrel::testing::TempDir dir;
  const std::vector<std::string> names = {"acta.pdf", "bad\xff\xfe.pdf", "trunc\xe2\x82.txt", "over\xf0\x80\x80long.png",
                                          "surr\xed\xa0\x80.doc", "mixed\xc3\xb1\xc3.mp3"};
  for (const std::string& name : names) {
    const fs::path path = dir / name;
    write_file(path, "x");
    EXPECT_EQ(vault::vault_put_file(dir / "vault", path).name, ports::pending_file_name(path)) << name;
  }
}

class AttachFile : public ::testing::Test {
 protected:
  AttachFile() : state_(make_state()) {}

  app::AppState make_state() {
    db::Db db = eventlog::test::open_store(dir_);
    archive_ = util::new_id();
    session_ = util::new_id();
    db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', ?2, ?2)")
        .bind_all(archive_, std::string("2026-01-01T00:00:00Z"))
        .run();
    db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
        .bind_all(session_, archive_, std::string("2026-01-01T00:00:00Z"))
        .run();
    app::StateRecord record;
    record.data_dir = dir_.path();
    record.clock = app::system_clock();
    record.open_session_id = session_;
    record.open_db = app::OpenDatabase{std::move(db), util::SecretBytes(32)};
    return app::AppState(std::move(record));
  }

  std::size_t sealed_count() {
    if (!fs::exists(dir_ / "vault")) return 0;
    std::size_t n = 0;
    for (const auto& e : fs::recursive_directory_iterator(dir_ / "vault")) n += e.is_regular_file();
    return n;
  }

  std::string code_of(const fs::path& path) {
    try {
      attach_file(state_, archive_, std::nullopt, path);
    } catch (const AppError& e) {
      return std::string(error_code(e));
    }
    return "";
  }

  // `count` small files of different texts, "<stem>-<i><extension>".
  std::vector<fs::path> write_batch(const std::string& stem, const std::string& extension, int count) {
    std::vector<fs::path> sources;
    for (int i = 0; i < count; ++i) {
      sources.push_back(dir_ / (stem + "-" + std::to_string(i) + extension));
      write_file(sources.back(), "text " + std::to_string(i));
    }
    return sources;
  }

  std::int64_t rows() {
    auto guard = state_.lock();
    db::Stmt stmt = guard->open_db->db.prepare("SELECT count(*) FROM attachment");
    stmt.step();
    return stmt.column_int64(0);
  }

  // The rows another reader of the store sees: the committed ones. Callable while an import
  // holds the state's lock.
  std::int64_t committed_rows() {
    db::Db reader = db::Db::open(dir_ / "store.db");
    db::Stmt stmt = reader.prepare("SELECT count(*) FROM attachment");
    stmt.step();
    return stmt.column_int64(0);
  }

  pendrel::testing::TempDir dir_;
  std::string archive_;
  std::string session_;
  app::AppState state_;
};

TEST_F(AttachFile, AddsOneFileAsAnAttachmentOfTheArchive) {
  write_file(dir_ / "opinion.pdf", "%PDF-1.7");
  attachments::Attachment added = attach_file(state_, archive_, std::nullopt, dir_ / "opinion.pdf");
  EXPECT_EQ(added.filename, "opinion.pdf");
  EXPECT_EQ(added.kind, vault::AttachmentKind::Pdf);
  EXPECT_EQ(added.archive_id, archive_);
  EXPECT_EQ(added.size, 8);
  EXPECT_EQ(sealed_count(), 1u);
  EXPECT_TRUE(fs::exists(dir_ / "opinion.pdf")) << "the caller's file stays";
}

TEST_F(AttachFile, AFailureLeavesNothingInTheVault) {
  EXPECT_EQ(code_of(dir_ / "missing.pdf"), "io");
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(code_of(dir_ / "folder"), "validation");
  write_file(dir_ / "file.pdf", "x");
  state_.lock()->open_session_id.reset();
  EXPECT_EQ(code_of(dir_ / "file.pdf"), "no_open_session");
  state_.lock()->open_db.reset();
  state_.lock()->open_session_id = session_;
  EXPECT_EQ(code_of(dir_ / "file.pdf"), "locked");
  EXPECT_EQ(sealed_count(), 0u);
}

// Clears the probe when a test ends, whatever happens in it.
struct ProbeScope {
  explicit ProbeScope(std::function<void(std::string_view, const fs::path&)> probe) {
    vault::set_put_file_probe(std::move(probe));
  }
  ~ProbeScope() { vault::set_put_file_probe(nullptr); }
};

// A batch is answered as imported only once every file's bytes and every folder entry naming
// it are on disk: each file is flushed before its name appears, each folder is flushed once
// after the batch's last name in it, and no row is committed before the folders are flushed.
// The rows are written while the last files are flushed.
TEST_F(AttachFile, ABatchIsDurableBeforeAnyRowNamesIt) {
  // More files than wait for their flush at once: the early ones are renamed while the later
  // ones are sealed.
  const int count = static_cast<int>(vault::PutBatch::kPendingFiles) + 6;
  const std::vector<fs::path> sources = write_batch("doc", ".pdf", count);
  // The last file's flush waits until the batch is finishing, so that a batch that flushed
  // its folders without waiting for its last files would show it here.
  std::mutex mutex;
  std::condition_variable changed;
  bool finishing = false;
  int flushed = 0;
  std::vector<std::pair<std::string, fs::path>> steps;
  std::vector<std::int64_t> rows_at_folder_flush;
  bool rows_written_at_finishing = false;
  ProbeScope scope([&](std::string_view step, const fs::path& path) {
    std::unique_lock lock(mutex);
    if (step == "finishing") {
      // The rows' transaction has begun writing: its journal is there.
      if (!finishing) rows_written_at_finishing = fs::exists(dir_ / "store.db-journal") && committed_rows() == 0;
      finishing = true;
      changed.notify_all();
      return;
    }
    if (step == "flushed" && ++flushed == count) changed.wait(lock, [&] { return finishing; });
    steps.emplace_back(std::string(step), path);
    if (step == "folder flushed") rows_at_folder_flush.push_back(committed_rows());
  });
  const auto added = import_files(state_, archive_, std::nullopt, sources);
  ASSERT_EQ(added.size(), sources.size());
  EXPECT_EQ(rows(), count);

  std::set<fs::path> renamed_into;
  std::set<fs::path> flushed_paths;
  std::size_t last_rename = 0, first_folder_flush = steps.size();
  int renames = 0;
  std::map<fs::path, int> folder_flushes;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const auto& [step, path] = steps[i];
    if (step == "flushed") flushed_paths.insert(path);
    if (step == "renamed") {
      EXPECT_TRUE(flushed_paths.count(path) == 1 || flushed_paths.count(fs::path(path.string() + ".part")) == 1)
          << path << ": the bytes are flushed before the name appears";
      renamed_into.insert(path.parent_path());
      last_rename = i;
      ++renames;
    } else if (step == "folder flushed") {
      first_folder_flush = std::min(first_folder_flush, i);
      ++folder_flushes[path];
    }
  }
  EXPECT_EQ(renames, count);
  EXPECT_EQ(renamed_into.size(), 1u) << "a batch's blobs share one folder";
  EXPECT_LT(last_rename, first_folder_flush) << "folders are flushed once, after the batch";
  for (const fs::path& folder : renamed_into) EXPECT_EQ(folder_flushes[folder], 1) << folder;
  EXPECT_EQ(folder_flushes[dir_ / "vault"], 1) << "the new shard folders' entries too";
  for (std::int64_t n : rows_at_folder_flush) EXPECT_EQ(n, 0);
  EXPECT_TRUE(rows_written_at_finishing);
}

// Files of one batch with the same content share one sealed file, also when the rows are
// written before any file of the batch has its name.
TEST_F(AttachFile, IdenticalFilesOfABatchShareOneSealedFileBeforeAnyIsNamed) {
  std::vector<fs::path> sources;
  for (const char* name : {"a.pdf", "b.pdf", "c.txt", "d.pdf"}) {
    sources.push_back(dir_ / name);
    write_file(sources.back(), std::string(name) == "c.txt" ? "other" : "same");
  }
  std::mutex mutex;
  std::condition_variable changed;
  bool finishing = false;
  ProbeScope scope([&](std::string_view step, const fs::path&) {
    std::unique_lock lock(mutex);
    if (step == "finishing") {
      finishing = true;
      changed.notify_all();
    } else if (step == "flushed") {
      changed.wait(lock, [&] { return finishing; });
    }
  });
  const auto added = import_files(state_, archive_, std::nullopt, sources);
  ASSERT_EQ(added.size(), 4u);
  EXPECT_EQ(rows(), 4);
  EXPECT_EQ(sealed_count(), 2u);
  EXPECT_EQ(added[0].blake3, added[3].blake3);
}

// A fault at any step of a batch, or a file of it that cannot be read, fails the whole batch:
// no row, and no sealed file or temporary file left in the vault. A batch longer than the files
// that wait for their flush fails with some files renamed and others still waiting.
TEST_F(AttachFile, AFaultAtAnyStepOfABatchImportsNothing) {
  constexpr int kLong = static_cast<int>(vault::PutBatch::kPendingFiles) + 4;
  struct Case {
    const char* what;
    int files;
    std::string fail_step;  // the probe throws the `at`-th time it sees this step
    int at;
    int missing_file;  // -1: none
  };
  const Case cases[] = {
      {"the second file's bytes flushed", 3, "flushed", 2, -1},
      {"the second file renamed", 3, "renamed", 2, -1},
      {"the first folder flushed", 3, "folder flushed", 1, -1},
      {"the second file cannot be read", 3, "", 0, 1},
      {"a file flushed while later ones wait", kLong, "flushed", 2, -1},
      {"a file renamed while later ones wait", kLong, "renamed", 3, -1},
      {"the last file flushed", kLong, "flushed", kLong, -1},
      {"a file that cannot be read after some were renamed", kLong, "", 0, kLong - 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<fs::path> sources = write_batch("batch", ".txt", c.files);
    if (c.missing_file >= 0) fs::remove(sources[static_cast<std::size_t>(c.missing_file)]);
    int seen = 0;
    ProbeScope scope([&](std::string_view step, const fs::path&) {
      if (step == c.fail_step && ++seen == c.at) throw AppError::io("injected fault");
    });
    EXPECT_THROW(import_files(state_, archive_, std::nullopt, sources), AppError);
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(sealed_count(), 0u);
  }
}

// Rows that cannot be written (the session closed while the files were sealed) fail the batch
// while its last files still wait for their flush: those files are dropped and the ones named
// meanwhile removed, none left behind. Here a file gets its name only once the rows have failed
// and their own clean-up is done.
TEST_F(AttachFile, RowsThatFailWhileFilesStillWaitLeaveNoSealedFile) {
  const std::vector<fs::path> sources =
      write_batch("late", ".txt", static_cast<int>(vault::PutBatch::kPendingFiles) + 4);
  std::mutex mutex;
  std::condition_variable changed;
  bool dropped = false;
  int flushed = 0;
  ProbeScope scope([&](std::string_view step, const fs::path&) {
    std::unique_lock lock(mutex);
    if (step == "dropped") {
      dropped = true;
      changed.notify_all();
    } else if (step == "flushed" && ++flushed == 2) {
      // Files are still being sealed: the import does not hold the state's lock.
      state_.lock()->open_session_id.reset();
    } else if (step == "flushed" && flushed == 6) {
      // Five files are done: the last of the batch can be added, and this one waits.
      changed.wait(lock, [&] { return dropped; });
    }
  });
  EXPECT_THROW(import_files(state_, archive_, std::nullopt, sources), AppError);
  EXPECT_EQ(rows(), 0);
  EXPECT_EQ(sealed_count(), 0u);
}

// A backup lists the vault under the state's lock and reads the listed files after letting it
// go; an import meanwhile removes its sealed files that no row will name. The fixture's data
// folder has what a snapshot copies besides the database.
class BackupBesideImport : public AttachFile {
 protected:
  BackupBesideImport() {
    write_file(dir_ / "keys.json", "{}");
    auto guard = state_.lock();
    guard->open_db->db
        .prepare("INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
                 "VALUES ('p', 'Ana Ruiz', 'ana@firm.es', 'Firm', 'B-1', ?1, ?1)")
        .bind_all(std::string("2026-01-01T00:00:00Z"))
        .run();
  }

  // The listing step of a backup, under the state's lock.
  backup::BackupSnapshot list_vault() {
    auto guard = state_.lock();
    return backup::create_backup_snapshot(
        {guard->data_dir, guard->open_db->db, keys::database_key(*guard->open_db), "1.0.0"});
  }

  static bool lists(const backup::BackupSnapshot& snapshot, const fs::path& file) {
    for (const auto& [name, path] : snapshot.sources) {
      if (path == file) return true;
    }
    return false;
  }

  // The reading step: the archive is written whole and carries every listed file.
  void write_and_check(backup::BackupSnapshot snapshot, const std::vector<fs::path>& listed) {
    std::set<std::string> names;
    for (const auto& [name, path] : snapshot.sources) names.insert(name);
    ASSERT_NO_THROW(backup::write_backup_archive(std::move(snapshot), dir_ / "backup.pendrel"));
    std::set<std::string> archived;
    for (const backup::Entry& entry : backup::open_backup_archive(dir_ / "backup.pendrel").files) {
      archived.insert(entry.path);
    }
    EXPECT_EQ(archived, names);
    for (const fs::path& file : listed) EXPECT_FALSE(fs::exists(file)) << "removed once read: " << file;
  }

  fs::path blob_path(const std::string& blob) { return vault::vault_blob_path(dir_ / "vault", blob); }
};

TEST_F(BackupBesideImport, FilesThatTheRowsStepRemovesAfterTheListingAreStillRead) {
  struct Case {
    const char* what;
    bool duplicate;  // the file's content is attached already: its own sealed copy goes
    bool rows_fail;  // the rows are not written: every sealed file of the import goes
  };
  const Case cases[] = {
      {"a copy of content already attached", true, false},
      {"rows that fail", false, true},
  };
  write_file(dir_ / "attached.txt", "the same content");
  attach_file(state_, archive_, std::nullopt, dir_ / "attached.txt");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path source = dir_ / (std::string(c.what) + ".txt");
    write_file(source, c.duplicate ? "the same content" : c.what);
    // The import's steps in the order chosen: sealed without the lock, listed by the backup,
    // then the rows under the lock.
    std::optional<attachments::ImportContext> context;
    {
      auto guard = state_.lock();
      context = attachments::prepare_attachment_import(app::access_of(*guard), guard->data_dir,
                                                       guard->open_db->key.span(), archive_, std::nullopt);
    }
    std::vector<vault::StoredFile> stored;
    stored.push_back(vault::vault_put_file(context->vault_dir, source));
    const fs::path sealed = blob_path(stored.front().blob);
    backup::BackupSnapshot snapshot = list_vault();
    ASSERT_TRUE(lists(snapshot, sealed));
    {
      auto guard = state_.lock();
      if (c.rows_fail) {
        EXPECT_THROW(attachments::add_attachment(app::access_of(*guard), *context, std::move(stored),
                                                 [] { throw AppError::io("injected fault"); }),
                     AppError);
      } else {
        attachments::add_attachment(app::access_of(*guard), *context, std::move(stored));
      }
    }
    write_and_check(std::move(snapshot), {sealed});
  }
}

// An import that fails while it seals removes, without the state's lock, the files its batch
// has named so far (a batch names its files together once kUnnamedFiles of them are flushed);
// a backup listed them while the import's last file failed.
TEST_F(BackupBesideImport, FilesOfAnImportThatFailsWhileSealingAreStillRead) {
  constexpr std::size_t kNamed = vault::PutBatch::kUnnamedFiles;
  std::vector<fs::path> sources = write_batch("named", ".txt", static_cast<int>(kNamed) + 1);
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling.txt");  // "not a file", before it is sealed
  sources.push_back(dir_ / "dangling.txt");
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<fs::path> renamed;
  std::optional<backup::BackupSnapshot> snapshot;
  ProbeScope scope([&](std::string_view step, const fs::path& path) {
    std::unique_lock lock(mutex);
    if (step == "renamed") {
      renamed.push_back(path);
      changed.notify_all();
    } else if (step == "dropped") {
      // The batch is dropped as the import fails, before its files are removed; its thread
      // still names the files it holds.
      ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return renamed.size() == kNamed; }));
      snapshot.emplace(list_vault());
    }
  });
  EXPECT_THROW(import_files(state_, archive_, std::nullopt, sources), AppError);
  ASSERT_TRUE(snapshot);
  for (const fs::path& file : renamed) ASSERT_TRUE(lists(*snapshot, file)) << file;
  write_and_check(std::move(*snapshot), renamed);
  EXPECT_EQ(sealed_count(), 0u);
}

}  // namespace
}  // namespace pendrel::media
