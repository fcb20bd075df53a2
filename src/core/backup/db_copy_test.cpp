/*
 * Exercises `backup_database_copy` from outside, on keyed databases made afresh in a temporary
 * folder, and judges it by the file it leaves, by the live connection afterwards and by the error
 * it throws. One test follows a successful copy through its name, permissions, contents and key.
 * The others cover names already taken, a disk with too little room and a folder name that is not
 * UTF-8. The tests share only `kKey`, so they can run in any order.
 */
#include "core/backup/db_copy.h"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/eventlog/pending_placing.h"
#include "core/sync/lost_work.h"
#include "core/util/app_error.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::backup {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Exactly 32 bytes, the fixed extent of the key span that the copy takes.
constexpr std::array<std::uint8_t, 32> kKey = {5, 4, 3, 2, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10,
                                               11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22,
                                               23, 24, 25, 26};

TEST(DatabaseCopy, CopyIsVerifiedCarriesTheVersionAndOpensWithTheSameKeyOnly) {
  TempDir dir;
  db::Db live = db::open_with_raw_key(dir / "pendrel.db", kKey);
  db::run_migrations(live, dir / "backups", "1.1.1", nullptr);
  live.exec("INSERT INTO field_default VALUES ('city', 'City', 'Quito', 't');");
  // An export under way tells of this computer now: a copy restored later leaves it out.
  eventlog::note_folder_placing(live, dir / "export", std::nullopt, std::nullopt, std::vector<std::string>{"Datos.txt"});
  // So do the warnings of work lost to deletions elsewhere, this computer's until dismissed.
  sync::keep_lost_work(live, "Laptop", {sync::DeletedArchiveWork{.archive_id = "arc1", .name = "Ana", .notes = 1}});

  // Neither level exists yet, so the call has to create the parent as well.
  const fs::path folder = dir / "deep" / "backups";
  const std::string path = backup_database_copy(live, kKey, folder, "manual");
  EXPECT_EQ(fs::path(path).parent_path(), folder);
  const std::string name = fs::path(path).filename();
  // The stamp has 8 date digits, a dash and 6 time digits, 15 characters in all, so the suffix
  // begins at index 15 whatever the clock says.
  EXPECT_EQ(name.size(), std::string("20260105-100000-manual.db").size());
  EXPECT_EQ(name.substr(15), "-manual.db");
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);

  {
    db::Db copy = db::open_with_raw_key(path, kKey);
    // The version that `run_migrations` gave the live database; this literal has to follow when
    // the migrations reach a higher one.
    EXPECT_EQ(db::read_schema_version(copy), 12u);
    db::Stmt stmt = copy.prepare("SELECT value FROM field_default");
    ASSERT_TRUE(stmt.step());
    EXPECT_EQ(stmt.column_text(0), "Quito");
    // Looks for the tables themselves, not their rows: emptying them in the copy would not be
    // enough.
    db::Stmt placings = copy.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND (name LIKE 'local_pending_placing%' OR "
        "name = 'local_lost_work')");
    ASSERT_TRUE(placings.step());
    EXPECT_EQ(placings.column_int64(0), 0);
  }
  // The records are dropped from the attached copy alone, so the live database still holds its one
  // placing and one warning.
  db::Stmt kept = live.prepare("SELECT count(*) FROM local_pending_placing");
  ASSERT_TRUE(kept.step());
  EXPECT_EQ(kept.column_int64(0), 1);
  EXPECT_EQ(sync::kept_lost_work(live).size(), 1u);
  std::array<std::uint8_t, 32> other = kKey;
  // Flips one bit of the last byte, 26 to 154: a key that is wrong by a single bit must already be
  // refused.
  other[31] ^= 0x80;
  try {
    db::open_with_raw_key(path, other);
    FAIL() << "opened with another key";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidPassword);
  }
  // The live connection is left as it was: nothing attached.
  db::Stmt attached = live.prepare("SELECT count(*) FROM pragma_database_list WHERE name = 'backup'");
  ASSERT_TRUE(attached.step());
  EXPECT_EQ(attached.column_int64(0), 0);
}

TEST(DatabaseCopy, CopiesWithinOneSecondGetCounters) {
  TempDir dir;
  db::Db live = db::open_with_raw_key(dir / "pendrel.db", kKey);
  live.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
  const std::string stamp = timestamp_for_file_name();
  // Names already taken for this second (and the next, should the clock tick meanwhile).
  fs::create_directories(dir / "b");
  testing::write_file(dir / "b" / (stamp + "-manual.db"), "taken");
  testing::write_file(dir / "b" / (stamp + "-manual-1.db"), "taken");
  const std::string path = backup_database_copy(live, kKey, dir / "b", "manual");
  // The copy takes its own stamp between the two readings here; if they are equal it used the same
  // second, otherwise the expected name below would not apply.
  if (timestamp_for_file_name() != stamp) GTEST_SKIP() << "the clock moved to the next second";
  // The plain name and counter 1 are taken, so the search stops at 2.
  EXPECT_EQ(fs::path(path).filename(), stamp + "-manual-2.db");
  EXPECT_EQ(testing::read_file(dir / "b" / (stamp + "-manual.db")), "taken");
}

// Wherever the copy runs out of space (making the file, within the export, writing the version),
// the failure says that the disk is full, and no part of the copy is left.
TEST(DatabaseCopy, ACopyOnAFullDiskSaysTheDiskIsFullAndLeavesNothing) {
  TempDir dir;
  // Only the copy goes to this 4 MiB disk; the live database stays in `dir`, so filling the disk
  // cannot disturb it.
  testing::SmallDisk disk(dir / "disk", 4u << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  db::Db live = db::open_with_raw_key(dir / "pendrel.db", kKey);
  db::run_migrations(live, dir / "backups", "1.1.1", nullptr);
  // The blob alone exceeds the largest free space tried below, 384 KiB or 393216 bytes, so no
  // round can succeed.
  live.exec("CREATE TABLE filler (x); INSERT INTO filler VALUES (randomblob(600000));");
  const fs::path folder = disk.path() / "backups";
  // Made while there is still room, so that each failure comes from the copy and not from creating
  // its folder.
  fs::create_directories(folder);
  for (const std::size_t free_bytes : {std::size_t{0}, std::size_t{4} << 10, std::size_t{64} << 10,
                                       std::size_t{256} << 10, std::size_t{384} << 10}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    ASSERT_TRUE(disk.fill(free_bytes));
    // Stays empty if nothing is thrown, which tells a copy that succeeded from a failure that did
    // not report a full disk.
    std::optional<bool> said_full;
    try {
      backup_database_copy(live, kKey, folder, "manual");
    } catch (const db::Error& e) {
      said_full = e.disk_full();
    } catch (const AppError& e) {
      said_full = e.disk_full();
    }
    // Comes before the assertions, so the space is released even when one of them ends the test.
    disk.free_up();
    ASSERT_TRUE(said_full.has_value()) << "a copy larger than the free space was made";
    EXPECT_TRUE(*said_full);
    EXPECT_TRUE(fs::is_empty(folder));
  }
}

TEST(DatabaseCopy, NonUtf8FolderIsRefusedBeforeWriting) {
  TempDir dir;
  db::Db live = db::open_with_raw_key(dir / "pendrel.db", kKey);
  // The byte 0xFF occurs nowhere in valid UTF-8, yet a POSIX file name may hold it.
  const fs::path folder = dir / std::string("bad\xff");
  try {
    backup_database_copy(live, kKey, folder, "manual");
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Validation);
    EXPECT_EQ(e.text(), "non UTF-8 backup path");
  }
  // The folder is created before the path is checked, so it exists here, but the refusal comes
  // before the copy's file is made.
  EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace pendrel::backup
