#include "core/eventlog/pending_placing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/eventlog/event_log.h"
#include "core/eventlog/logged_file.h"
#include "core/eventlog/test_store.h"
#include "testing/killed_inside.h"
#include "testing/temp_dir.h"

namespace pendrel::eventlog {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::killed_inside;
using pendrel::testing::names_in;
using pendrel::testing::read_file;
using pendrel::testing::write_file;
using Temporary = util::ReplacementFile::Temporary;

class PendingPlacing : public ::testing::Test {
 protected:
  std::int64_t records() {
    db::Stmt stmt = db_.prepare(
        "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = 'local_pending_placing'");
    stmt.step();
    if (stmt.column_int64(0) == 0) return 0;
    db::Stmt count = db_.prepare("SELECT count(*) FROM local_pending_placing");
    count.step();
    return count.column_int64(0);
  }

  // Exports `bytes` to `target` as an export does, on a connection of its own.
  static void export_file(const fs::path& store, const fs::path& target, Temporary temporary,
                          const std::function<void()>& in_append = {}) {
    db::Db db = db::Db::open(store);
    util::ReplacementFile file(target, temporary);
    file.write("the client's document");
    place_with_entry(db, file, [&] {
      append_event(db, "2025-03-04T10:00:00Z", NewEvent{.kind = "document_exported", .archive_id = "A"});
      if (in_append) in_append();
    });
  }

  pendrel::testing::TempDir dir_;
  db::Db db_ = test::open_store(dir_);
  pendrel::testing::TempDir folder_;
};

TEST_F(PendingPlacing, AnExportKilledBeforeItsEntryIsCommittedIsTakenBackAtTheNextRun) {
  // Where the kill comes, and what the lawyer did with the folder before the next run.
  enum class KilledAt { Append, Placed };
  enum class Then { Nothing, LawyerWroteTheTarget, LawyerRemovedTheTarget };
  struct Case {
    const char* what;
    bool existing;  // the target held the lawyer's "old" file
    KilledAt at;
    Temporary temporary;
    int link_error;  // unnamed files cannot be linked in (0: they can)
    Then then;
    std::optional<std::string> expected;  // the target's content after the next run (none: absent)
  };
  const std::string lawyer = "the lawyer's own, newer";
  const Case cases[] = {
      {"new target, placed", false, KilledAt::Placed, Temporary::UnnamedWhereSupported, 0, Then::Nothing, {}},
      {"new target, placed, named", false, KilledAt::Placed, Temporary::Named, 0, Then::Nothing, {}},
      {"replaced, placed", true, KilledAt::Placed, Temporary::UnnamedWhereSupported, 0, Then::Nothing, "old"},
      {"replaced, placed, named", true, KilledAt::Placed, Temporary::Named, 0, Then::Nothing, "old"},
      {"replaced, placed, copied", true, KilledAt::Placed, Temporary::UnnamedWhereSupported, EXDEV, Then::Nothing,
       "old"},
      {"replaced, in the entry", true, KilledAt::Append, Temporary::UnnamedWhereSupported, 0, Then::Nothing, "old"},
      {"new target, in the entry", false, KilledAt::Append, Temporary::Named, 0, Then::Nothing, {}},
      {"new target, then the lawyer's", false, KilledAt::Placed, Temporary::UnnamedWhereSupported, 0,
       Then::LawyerWroteTheTarget, lawyer},
      {"replaced, then the lawyer's", true, KilledAt::Placed, Temporary::UnnamedWhereSupported, 0,
       Then::LawyerWroteTheTarget, lawyer},
      {"replaced, then removed", true, KilledAt::Placed, Temporary::UnnamedWhereSupported, 0,
       Then::LawyerRemovedTheTarget, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / "Acta de Ana Pérez.pdf";
    if (c.existing) write_file(target, "old");
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      util::fail_unnamed_links_for_tests(c.link_error);
      if (c.at == KilledAt::Placed) set_placed_probe_for_tests(die);
      export_file(dir_ / "store.db", target, c.temporary, c.at == KilledAt::Append ? die : std::function<void()>{});
    }));
    if (c.at == KilledAt::Placed) { ASSERT_EQ(read_file(target), "the client's document"); }
    if (c.then == Then::LawyerWroteTheTarget) {
      fs::remove(target);
      write_file(target, lawyer);
    } else if (c.then == Then::LawyerRemovedTheTarget) {
      fs::remove(target);
    }
    EXPECT_EQ(records(), 1);

    EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
    if (c.expected) {
      EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{target.filename().string()});
      EXPECT_EQ(read_file(target), *c.expected);
    } else {
      EXPECT_TRUE(names_in(folder_.path()).empty()) << names_in(folder_.path()).front();
    }
    EXPECT_EQ(records(), 0);
    EXPECT_EQ(test::count_entries(db_), 0);
    fs::remove(target);
  }

  // A committed export leaves no record: the next run keeps its file.
  const fs::path target = folder_ / "Acta.pdf";
  export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
  EXPECT_EQ(read_file(target), "the client's document");
  EXPECT_EQ(test::count_entries(db_), 1);
}

TEST_F(PendingPlacing, AFolderIsRemovedOnlyWhileItIsTheOneMadeAndARecordOutOfReachWaits) {
  // Made and recorded, then killed: removed with what it holds.
  const fs::path made = folder_ / "Ana Pérez 2025-03-04";
  const std::int64_t before_made = note_folder_placing(db_, made, std::nullopt, std::nullopt);
  fs::create_directories(made / "General");
  note_folder_placing(db_, made, util::stamp_of_folder(made), before_made);
  write_file(made / "General" / "Acta.pdf", "the client's document");
  // Recorded before it was made, and made: only an empty folder goes.
  const fs::path empty = folder_ / "empty";
  const fs::path filled = folder_ / "filled";
  note_folder_placing(db_, empty, std::nullopt, std::nullopt);
  note_folder_placing(db_, filled, std::nullopt, std::nullopt);
  fs::create_directory(empty);
  fs::create_directory(filled);
  write_file(filled / "mine.txt", "the lawyer's");
  // Another folder at a recorded folder's path: the lawyer's own, kept.
  const fs::path replaced = folder_ / "replaced";
  fs::create_directory(replaced);
  note_folder_placing(db_, replaced, util::stamp_of_folder(replaced), std::nullopt);
  fs::rename(replaced, folder_ / "moved away");
  fs::create_directory(replaced);
  write_file(replaced / "mine.txt", "the lawyer's");
  // A folder out of reach now (a drive not attached).
  const fs::path away = folder_ / "drive" / "export";
  note_folder_placing(db_, away, std::nullopt, std::nullopt);
  EXPECT_EQ(records(), 5);

  EXPECT_EQ(take_back_unlogged_placings(db_), 4u);
  EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"filled", "moved away", "replaced"}));
  EXPECT_EQ(read_file(replaced / "mine.txt"), "the lawyer's");
  EXPECT_EQ(records(), 1);
  fs::create_directories(away);
  EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
  EXPECT_FALSE(fs::exists(away));
  EXPECT_EQ(records(), 0);

  // A new record of a folder replaces one left at its path by an export that failed there
  // before, which could pass for it on a file system without birth times; and it is gone
  // once dropped with its entries' commit.
  note_folder_placing(db_, made, util::FileStamp{.dev = 1, .ino = 2}, std::nullopt);
  const std::int64_t id = note_folder_placing(db_, made, std::nullopt, std::nullopt);
  EXPECT_EQ(records(), 1);
  {
    db::Tx tx(db_);
    forget_placing(db_, id);
    tx.commit();
  }
  EXPECT_EQ(records(), 0);
}

}  // namespace
}  // namespace pendrel::eventlog
