#include "core/eventlog/pending_placing.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/eventlog/event_log.h"
#include "core/eventlog/logged_file.h"
#include "core/eventlog/test_store.h"
#include "core/util/drive.h"
#include "core/util/scope_exit.h"
#include "testing/folder_views.h"
#include "testing/killed_inside.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::eventlog {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::FolderView;
using pendrel::testing::killed_inside;
using pendrel::testing::names_in;
using pendrel::testing::read_file;
using pendrel::testing::write_file;
using Temporary = util::ReplacementFile::Temporary;

class Drive;

class PendingPlacing : public ::testing::Test {
 protected:
  std::int64_t records() {
    if (!db::table_exists(db_, "local_pending_placing")) return 0;
    db::Stmt count = db_.prepare("SELECT count(*) FROM local_pending_placing");
    count.step();
    return count.column_int64(0);
  }

  // Exports `bytes` to `target` as an export does, on a connection of its own.
  static void export_file(const fs::path& store, const fs::path& target, Temporary temporary,
                          const std::function<void()>& in_append = {}) {
    db::Db db = db::Db::open(store);
    util::ReplacementFile file(target, temporary, 0600, util::ReplacementFile::Leftovers::RemovedWhenPrepared,
                               record_sibling(target, [&](const std::function<void(db::Db&)>& use) { use(db); }));
    file.write("the client's document");
    place_with_entry(db, file, [&] {
      append_event(db, "2025-03-04T10:00:00Z", NewEvent{.kind = "document_exported", .archive_id = "A"});
      if (in_append) in_append();
    });
  }

  // What stands at the target before the export: nothing, the lawyer's "old" file, the lawyer's
  // file holding the export's very bytes (the same document saved there before), or a link to
  // her "old" file beside it.
  enum class Existing { Nothing, Other, SameBytes, Link };
  struct KillRun {
    Temporary temporary;
    unsigned refused = 0;  // the rename flags the folder's file system is made to refuse
    Existing existing = Existing::Other;
    // With a drive, the folder's drive is put back after each kill (its files with other inode
    // numbers, on another device where it can be), and made as it was before each export.
    Drive* drive = nullptr;
    int link_error = 0;  // the error unnamed files fail to be linked in with (0: they are linked)
    // The drive is away at the first take-back after each kill (a stick not attached, its mount
    // point folder left), and put back for the next.
    bool away_once = false;
  };

  // Exports to `folder`/Acta.pdf killed at its first change of a file or a folder, then at its
  // second, and so on; after each kill, the next run's take-back is killed the same way at each of
  // its changes in turn, and the one after it runs whole. Each time, the folder ends with the
  // lawyer's file (its bytes, time and mode) or the logged export, and nothing else. A link ends
  // at its name, or beside the logged export, or replaced by an export done whole; the file it
  // leads to stays as it was.
  void kill_at_every_change_of_an_export(const fs::path& folder, const KillRun& run);

  pendrel::testing::TempDir dir_;
  db::Db db_ = test::open_store(dir_);
  pendrel::testing::TempDir folder_;
};

// Gives every file of `folder` a new inode with the same name, bytes and modification time, as
// a folder copied away and back (by a sync client, or a restore) has.
void copy_away_and_back(const fs::path& folder) {
  for (const std::string& name : names_in(folder)) {
    const fs::path file = folder / name;
    if (!fs::is_regular_file(fs::symlink_status(file))) continue;
    const fs::path copy = folder / "copy";
    fs::copy_file(file, copy);
    fs::last_write_time(copy, fs::last_write_time(file));
    fs::rename(copy, file);
  }
}

// A drive pulled out and put back (a USB stick, or the computer restarted): every file of
// `source` gets another inode number with the same names, bytes and modification time, as a
// stick's file system mounted again gives them, and where FUSE views can be mounted the folder
// at `at` is a FUSE view of `source` mounted anew on top of the last one, so another device.
class Drive {
 public:
  // Gives every file of `folder` another inode number, keeping the names that are one file
  // together (a kill inside a move that makes a second name first leaves two).
  static void renumber(const fs::path& folder) {
    std::map<std::uint64_t, fs::path> renumbered;  // the old inode number, and a name it has now
    for (const std::string& name : names_in(folder)) {
      const fs::path file = folder / name;
      struct stat info {};
      if (::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
      const fs::path copy = folder / "copy";
      if (const auto done = renumbered.find(info.st_ino); done != renumbered.end()) {
        fs::create_hard_link(done->second, copy);
      } else {
        fs::copy_file(file, copy);
        fs::last_write_time(copy, fs::last_write_time(file));
        renumbered.emplace(info.st_ino, file);
      }
      fs::rename(copy, file);
    }
  }

  // Without FUSE, `at` is `source` itself.
  Drive(const fs::path& source, const fs::path& at, bool fuse) : source_(source), at_(at), fuse_(fuse) {
    if (fuse_) views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
  }
  std::string why_not() const { return fuse_ ? views_.front()->why_not() : std::string(); }
  const fs::path& path() const { return at_; }

  // Taken away: its mount point folder shows, empty.
  void away() {
    while (!views_.empty()) views_.pop_back();
  }
  void put_back() {
    const std::optional<std::uint64_t> before = device();
    renumber(source_);
    if (!fuse_) return;
    // On top of the last view, which keeps its device number meanwhile.
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_, !views_.empty()));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
    ASSERT_NE(device(), before) << "mounted again on the same device";
  }
  // One view again, mounted fresh: nothing of what the views cached is left.
  void as_it_was() {
    if (!fuse_) return;
    while (!views_.empty()) views_.pop_back();
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
  }

 private:
  std::optional<std::uint64_t> device() const {
    struct stat info {};
    if (::stat(at_.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(info.st_dev);
  }

  fs::path source_;
  fs::path at_;
  bool fuse_;
  std::vector<std::unique_ptr<FolderView>> views_;  // the last one on top
};

void PendingPlacing::kill_at_every_change_of_an_export(const fs::path& folder, const KillRun& run) {
  const Temporary temporary = run.temporary;
  const unsigned refused = run.refused;
  const bool existing = run.existing != Existing::Nothing;
  Drive* const drive = run.drive;
  const int link_error = run.link_error;
  const fs::path target = folder / "Acta.pdf";
  const std::string exported = "the client's document";
  const std::string lawyers = run.existing == Existing::SameBytes ? exported : "old";
  // Over a link: the file it leads to, and the plain name it stands under beside the export.
  const fs::path linked = folder / "Mis documentos.pdf";
  const fs::path link_beside = folder / "Acta (2).pdf";
  const std::vector<std::string> hers_and_the_target = {"Acta.pdf", linked.filename().string()};
  // The lawyer's file, older and of a mode of its own: kept, it keeps both. Both of its times
  // are given: a FUSE view may drop a change that leaves one of them as it is.
  static constexpr struct timespec kLawyersTime = {1'600'000'000, 123'456'789};
  const auto lawyers_time = [](const fs::path& file) {
    const struct timespec times[2] = {kLawyersTime, kLawyersTime};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  };
  const auto has_lawyers_time = [](const fs::path& file) {
    struct stat info {};
    return ::stat(file.c_str(), &info) == 0 && info.st_mtim.tv_sec == kLawyersTime.tv_sec &&
           info.st_mtim.tv_nsec == kLawyersTime.tv_nsec;
  };
  constexpr fs::perms kLawyersMode = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
  const auto killed_at = [&](int change, const std::function<void()>& work) {
    return killed_inside([&](const auto& die) {
      util::refuse_rename_flags_for_tests(refused);
      util::fail_unnamed_links_for_tests(link_error);
      int seen = 0;
      util::set_change_probe_for_tests([&] {
        if (++seen == change) die();
      });
      work();
    });
  };
  const auto take_back = [&] {
    db::Db db = db::Db::open(dir_ / "store.db");
    take_back_unlogged_placings(db);
  };
  constexpr int kMostChanges = 100;
  for (int writer = 1; writer <= kMostChanges; ++writer) {
    for (int taking_back = 1; taking_back <= kMostChanges; ++taking_back) {
      SCOPED_TRACE("export killed at change " + std::to_string(writer) + ", take-back at change " +
                   std::to_string(taking_back));
      if (drive != nullptr) drive->as_it_was();
      for (const std::string& name : names_in(folder)) fs::remove(folder / name);
      if (run.existing == Existing::Link) {
        write_file(linked, lawyers);
        fs::create_symlink(linked.filename(), target);
      }
      if (existing) {
        if (run.existing != Existing::Link) write_file(target, lawyers);
        fs::permissions(target, kLawyersMode);
        lawyers_time(target);
      }
      const std::int64_t entries = test::count_entries(db_);
      if (!killed_at(writer, [&] { export_file(dir_ / "store.db", target, temporary); })) {
        // Done whole: the export stays, logged.
        EXPECT_EQ(names_in(folder),
                  run.existing == Existing::Link ? hers_and_the_target : std::vector<std::string>{"Acta.pdf"});
        EXPECT_EQ(read_file(target), "the client's document");
        EXPECT_EQ(test::count_entries(db_), entries + 1);
        EXPECT_EQ(records(), 0);
        EXPECT_GT(writer, 3);
        return;
      }
      if (run.away_once) {
        // Nothing of the export's can be seen: its records wait, each one, and tell where.
        drive->away();
        const std::int64_t left = records();
        take_back_unlogged_placings(db_);
        EXPECT_EQ(records(), left);
        EXPECT_EQ(folders_of_waiting_placings(db_),
                  left == 0 ? std::vector<fs::path>{} : std::vector<fs::path>{folder});
      }
      if (drive != nullptr) drive->put_back();
      const bool take_back_killed = killed_at(taking_back, take_back);
      if (drive != nullptr && take_back_killed) drive->put_back();
      {
        util::refuse_rename_flags_for_tests(refused);
        const util::ScopeExit accept_again([] { util::refuse_rename_flags_for_tests(0); });
        take_back_unlogged_placings(db_);
      }
      const bool logged = test::count_entries(db_) > entries;
      std::vector<std::string> names = names_in(folder);
      if (run.existing == Existing::Link) {
        EXPECT_EQ(read_file(linked), lawyers);
        EXPECT_EQ(fs::status(linked).permissions() & fs::perms::all, kLawyersMode);
        EXPECT_TRUE(has_lawyers_time(linked));
        EXPECT_EQ(fs::is_symlink(target), !logged) << "the link at its name, unless the export is logged there";
        std::erase(names, linked.filename().string());
        if (logged && fs::is_symlink(link_beside)) {
          EXPECT_EQ(fs::read_symlink(link_beside), linked.filename());
          std::erase(names, link_beside.filename().string());
        }
      }
      if (existing || logged) {
        EXPECT_EQ(names, std::vector<std::string>{"Acta.pdf"});
        EXPECT_EQ(read_file(target), logged ? exported : lawyers);
        if (!logged) {
          EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, kLawyersMode);
          EXPECT_TRUE(has_lawyers_time(target));
        }
      } else {
        EXPECT_EQ(names_in(folder), std::vector<std::string>{});
      }
      EXPECT_EQ(records(), 0);
      EXPECT_EQ(folders_of_waiting_placings(db_), std::vector<fs::path>{});
      if (::testing::Test::HasFailure()) return;
      if (!take_back_killed) break;
    }
  }
  ADD_FAILURE() << "the export was still killed after " << kMostChanges << " changes";
}

TEST_F(PendingPlacing, AnExportKilledOnItsWayIsTakenBackOrFinishedAtTheNextRunAndTheLawyersFilesStay) {
  // Where the kill comes, and what the lawyer did with the folder before the next run.
  enum class KilledAt { Append, SetAside, Placed, Committed, Kept };
  enum class Then {
    Nothing,
    LawyerWroteTheTarget,
    LawyerRemovedTheTarget,
    CopiedAwayAndBack,
    Retimed,
    LawyerEdited,
    Linked
  };
  struct Case {
    const char* what;
    bool existing;  // the target held the lawyer's "old" file
    KilledAt at;
    Temporary temporary;
    int link_error;           // unnamed files cannot be linked in (0: they can)
    unsigned refused_flags;   // rename flags the folder's file system refuses
    Then then;
    std::optional<std::string> expected;  // the target's content after the next run (none: absent)
    std::optional<std::string> beside;    // the content put back beside the target as "... (2).pdf"
  };
  const std::string lawyer = "the lawyer's own, newer";
  const std::string exported = "the client's document";
  const unsigned no_swaps = RENAME_EXCHANGE;
  const unsigned no_flags = RENAME_EXCHANGE | RENAME_NOREPLACE;
  const Temporary unnamed = Temporary::UnnamedWhereSupported;
  const Case cases[] = {
      {"new target, placed", false, KilledAt::Placed, unnamed, 0, 0, Then::Nothing, {}, {}},
      {"new target, placed, named", false, KilledAt::Placed, Temporary::Named, 0, 0, Then::Nothing, {}, {}},
      {"replaced, placed", true, KilledAt::Placed, unnamed, 0, 0, Then::Nothing, "old", {}},
      {"replaced, placed, named", true, KilledAt::Placed, Temporary::Named, 0, 0, Then::Nothing, "old", {}},
      {"replaced, placed, copied", true, KilledAt::Placed, unnamed, EXDEV, 0, Then::Nothing, "old", {}},
      {"replaced, in the entry", true, KilledAt::Append, unnamed, 0, 0, Then::Nothing, "old", {}},
      {"new target, in the entry", false, KilledAt::Append, Temporary::Named, 0, 0, Then::Nothing, {}, {}},
      {"new target, then the lawyer's", false, KilledAt::Placed, unnamed, 0, 0, Then::LawyerWroteTheTarget, lawyer,
       {}},
      {"replaced, then removed", true, KilledAt::Placed, unnamed, 0, 0, Then::LawyerRemovedTheTarget, "old", {}},
      // A target that is not provably the export's stays, and the old file comes back beside it.
      {"replaced, then the lawyer's", true, KilledAt::Placed, unnamed, 0, 0, Then::LawyerWroteTheTarget, lawyer,
       "old"},
      // The export's bytes under another inode (copied away and back, a drive put back) are its own.
      {"replaced, copied away and back", true, KilledAt::Placed, Temporary::Named, 0, 0, Then::CopiedAwayAndBack,
       "old", {}},
      {"no rename flags, set aside, copied away and back", true, KilledAt::SetAside, Temporary::Named, 0, no_flags,
       Then::CopiedAwayAndBack, "old", {}},
      {"no rename flags, placed, copied away and back", true, KilledAt::Placed, Temporary::Named, 0, no_flags,
       Then::CopiedAwayAndBack, "old", {}},
      {"new target, placed, copied away and back", false, KilledAt::Placed, unnamed, 0, 0, Then::CopiedAwayAndBack,
       {}, {}},
      // The file system changed the placed file's time after it was stamped (as one that keeps
      // times in steps of two seconds does when the file's mode is given).
      {"replaced, placed, then retimed", true, KilledAt::Placed, unnamed, 0, no_flags, Then::Retimed, "old", {}},
      {"replaced, edited", true, KilledAt::Placed, unnamed, 0, 0, Then::LawyerEdited, exported + " (edited)", "old"},
      {"replaced, then a link", true, KilledAt::Placed, unnamed, 0, 0, Then::Linked, lawyer, "old"},
      // Names that cannot be swapped: the old file is set aside first.
      {"no swaps, set aside", true, KilledAt::SetAside, unnamed, 0, no_swaps, Then::Nothing, "old", {}},
      {"no rename flags, set aside", true, KilledAt::SetAside, Temporary::Named, 0, no_flags, Then::Nothing, "old",
       {}},
      {"no swaps, placed", true, KilledAt::Placed, unnamed, 0, no_swaps, Then::Nothing, "old", {}},
      {"no rename flags, placed, then removed", true, KilledAt::Placed, Temporary::Named, 0, no_flags,
       Then::LawyerRemovedTheTarget, "old", {}},
      {"no rename flags, new target, placed", false, KilledAt::Placed, Temporary::Named, 0, no_flags, Then::Nothing,
       {}, {}},
      // Killed once the entry is committed: the export stays and the old file goes.
      {"replaced, committed", true, KilledAt::Committed, unnamed, 0, 0, Then::Nothing, exported, {}},
      {"no swaps, committed", true, KilledAt::Committed, Temporary::Named, 0, no_swaps, Then::Nothing, exported, {}},
      {"new target, committed", false, KilledAt::Committed, unnamed, 0, 0, Then::Nothing, exported, {}},
      {"replaced, kept", true, KilledAt::Kept, unnamed, 0, 0, Then::Nothing, exported, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / "Acta de Ana Pérez.pdf";
    const fs::path beside = folder_ / "Acta de Ana Pérez (2).pdf";
    if (c.existing) write_file(target, "old");
    const std::int64_t entries = test::count_entries(db_);
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      util::fail_unnamed_links_for_tests(c.link_error);
      util::refuse_rename_flags_for_tests(c.refused_flags);
      if (c.at == KilledAt::SetAside) util::set_aside_probe_for_tests(die);
      if (c.at == KilledAt::Placed) set_placed_probe_for_tests(die);
      if (c.at == KilledAt::Committed) set_committed_probe_for_tests(die);
      if (c.at == KilledAt::Kept) set_kept_probe_for_tests(die);
      export_file(dir_ / "store.db", target, c.temporary, c.at == KilledAt::Append ? die : std::function<void()>{});
    }));
    if (c.at == KilledAt::Placed) { ASSERT_EQ(read_file(target), exported); }
    if (c.at == KilledAt::SetAside) { ASSERT_FALSE(fs::exists(target)); }
    switch (c.then) {
      case Then::Nothing:
        break;
      case Then::LawyerWroteTheTarget:
        fs::remove(target);
        write_file(target, lawyer);
        break;
      case Then::LawyerRemovedTheTarget:
        fs::remove(target);
        break;
      case Then::CopiedAwayAndBack:
        copy_away_and_back(folder_.path());
        break;
      case Then::Retimed:
        fs::last_write_time(target, fs::last_write_time(target) - std::chrono::seconds(1));
        break;
      case Then::LawyerEdited:
        std::ofstream(target, std::ios::app) << " (edited)";
        break;
      case Then::Linked:
        write_file(folder_ / "elsewhere.pdf", lawyer);
        fs::remove(target);
        fs::create_symlink("elsewhere.pdf", target);
        break;
    }
    EXPECT_EQ(records(), 1);

    EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
    std::vector<std::string> expected_names;
    if (c.expected) expected_names.push_back(target.filename().string());
    if (c.beside) expected_names.push_back(beside.filename().string());
    if (c.then == Then::Linked) expected_names.push_back("elsewhere.pdf");
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(names_in(folder_.path()), expected_names);
    if (c.expected) { EXPECT_EQ(read_file(target), *c.expected); }
    if (c.beside) { EXPECT_EQ(read_file(beside), *c.beside); }
    EXPECT_EQ(records(), 0);
    const bool committed = c.at == KilledAt::Committed || c.at == KilledAt::Kept;
    EXPECT_EQ(test::count_entries(db_), entries + (committed ? 1 : 0));
    for (const std::string& name : names_in(folder_.path())) fs::remove(folder_ / name);
  }

  // A committed export leaves no record: the next run keeps its file.
  const fs::path target = folder_ / "Acta.pdf";
  const std::int64_t entries = test::count_entries(db_);
  write_file(target, "old");
  export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
  EXPECT_EQ(records(), 0);
  EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
  EXPECT_EQ(read_file(target), exported);
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"Acta.pdf"});
  EXPECT_EQ(test::count_entries(db_), entries + 1);
}

// Whatever stood at the target is the lawyer's old file, be it a link to her file elsewhere, a
// file with a second name, or one another program holds locked: killed before the entry's
// commit, it comes back to its name; killed after, it stands beside the logged export under a
// plain name (it is not plainly the placing's own to remove). Never hidden under a sibling name.
TEST_F(PendingPlacing, WhateverStoodAtTheTargetComesBackOrStandsBesideTheExportNeverHidden) {
  enum class Old { Link, SecondName, Locked };
  enum class KilledAt { SetAside, Placed, Committed };
  struct Case {
    const char* what;
    Old old;
    KilledAt at;
    unsigned refused_flags;  // rename flags the folder's file system refuses
  };
  const unsigned no_swaps = RENAME_EXCHANGE;
  const unsigned no_flags = RENAME_EXCHANGE | RENAME_NOREPLACE;
  const Case cases[] = {
      {"a link, placed", Old::Link, KilledAt::Placed, 0},
      {"a link, set aside, no swaps", Old::Link, KilledAt::SetAside, no_swaps},
      {"a link, placed, no rename flags", Old::Link, KilledAt::Placed, no_flags},
      {"a link, committed", Old::Link, KilledAt::Committed, 0},
      {"a link, committed, no rename flags", Old::Link, KilledAt::Committed, no_flags},
      {"a second name, placed", Old::SecondName, KilledAt::Placed, 0},
      {"a second name, committed", Old::SecondName, KilledAt::Committed, 0},
      {"a second name, committed, no swaps", Old::SecondName, KilledAt::Committed, no_swaps},
      {"locked, placed", Old::Locked, KilledAt::Placed, 0},
      {"locked, committed", Old::Locked, KilledAt::Committed, 0},
      {"locked, committed, no rename flags", Old::Locked, KilledAt::Committed, no_flags},
  };
  const std::string exported = "the client's document";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / "Acta.pdf";
    const fs::path beside = folder_ / "Acta (2).pdf";
    const fs::path elsewhere = folder_ / "Mis documentos.pdf";  // the old file's other name, or where a link leads
    std::vector<std::string> names_of_hers = {elsewhere.filename().string()};
    int locked_fd = -1;
    switch (c.old) {
      case Old::Link:
        write_file(elsewhere, "old");
        fs::create_symlink(elsewhere.filename(), target);
        break;
      case Old::SecondName:
        write_file(elsewhere, "old");
        fs::create_hard_link(elsewhere, target);
        break;
      case Old::Locked:
        names_of_hers.clear();
        write_file(target, "old");
        locked_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(::flock(locked_fd, LOCK_EX | LOCK_NB), 0);
        break;
    }
    const util::ScopeExit unlock([&] {
      if (locked_fd >= 0) ::close(locked_fd);
    });
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      util::refuse_rename_flags_for_tests(c.refused_flags);
      if (c.at == KilledAt::SetAside) util::set_aside_probe_for_tests(die);
      if (c.at == KilledAt::Placed) set_placed_probe_for_tests(die);
      if (c.at == KilledAt::Committed) set_committed_probe_for_tests(die);
      export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
    }));
    EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
    EXPECT_EQ(records(), 0);
    // The old file, by what it is: the same link, or the same file.
    const auto is_the_old_file = [&](const fs::path& path) {
      if (c.old == Old::Link) {
        return fs::is_symlink(path) && fs::read_symlink(path) == elsewhere.filename();
      }
      std::error_code ec;
      return fs::is_regular_file(fs::symlink_status(path)) && read_file(path) == "old" &&
             (c.old != Old::SecondName || fs::equivalent(path, elsewhere, ec));
    };
    std::vector<std::string> expected = names_of_hers;
    expected.push_back(target.filename().string());
    if (c.at == KilledAt::Committed) {
      expected.push_back(beside.filename().string());
      EXPECT_EQ(read_file(target), exported);
      EXPECT_TRUE(is_the_old_file(beside));
    } else {
      EXPECT_TRUE(is_the_old_file(target));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder_.path()), expected) << "nothing hidden";
    if (!names_of_hers.empty()) { EXPECT_EQ(read_file(elsewhere), "old"); }
    for (const std::string& name : names_in(folder_.path())) fs::remove(folder_ / name);
  }
}

// Makes `folder` read-only for as long as it lives: through the file layer's fault, or, where
// this process may mount, as a read-only bind mount of itself.
class ReadOnlyFolder {
 public:
  enum class Way { Fault, BindMount };
  ReadOnlyFolder(Way way, const fs::path& folder) : way_(way), folder_(folder) {
    if (way == Way::Fault) {
      util::refuse_folder_changes_for_tests(EROFS);
      made_ = true;
    } else if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) == 0) {
      made_ = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
      if (!made_) ::umount(folder.c_str());
    }
  }
  ~ReadOnlyFolder() {
    if (!made_) return;
    if (way_ == Way::Fault) {
      util::refuse_folder_changes_for_tests(0);
    } else {
      ::umount(folder_.c_str());
    }
  }
  bool made() const { return made_; }

 private:
  Way way_;
  fs::path folder_;
  bool made_ = false;
};

TEST_F(PendingPlacing, ATakeBackThatCannotChangeTheFolderKeepsItsRecordForTheNextRun) {
  for (const ReadOnlyFolder::Way way : {ReadOnlyFolder::Way::Fault, ReadOnlyFolder::Way::BindMount}) {
    SCOPED_TRACE(way == ReadOnlyFolder::Way::Fault ? "fault" : "bind mount");
    struct Case {
      const char* what;
      bool committed;
      const char* expected;  // the target's content once taken back
    };
    for (const Case& c : {Case{"placed", false, "old"}, Case{"committed", true, "the client's document"}}) {
      SCOPED_TRACE(c.what);
      const fs::path target = folder_ / "Acta.pdf";
      write_file(target, "old");
      ASSERT_TRUE(killed_inside([&](const auto& die) {
        if (c.committed) {
          set_committed_probe_for_tests(die);
        } else {
          set_placed_probe_for_tests(die);
        }
        export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
      }));
      const std::vector<std::string> left = names_in(folder_.path());
      ASSERT_EQ(left.size(), 2u);
      {
        const ReadOnlyFolder read_only(way, folder_.path());
        // A process that may not mount has tried the fault alone, and says so.
        if (!read_only.made()) GTEST_SKIP() << "no right to make a read-only bind mount here: only the fault was tried";
        EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
        EXPECT_EQ(names_in(folder_.path()), left);
        EXPECT_EQ(read_file(target), "the client's document");
        EXPECT_EQ(records(), 1);
        // Told as a change refused by a drive that is there, not as a drive away.
        EXPECT_EQ(folders_of_refused_placings(db_), std::vector<fs::path>{folder_.path()});
        EXPECT_EQ(folders_of_waiting_placings(db_), std::vector<fs::path>{});
      }
      EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
      EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"Acta.pdf"});
      EXPECT_EQ(read_file(target), c.expected);
      EXPECT_EQ(records(), 0);
      fs::remove(target);
    }
  }
}

// A record that could not be taken back names a sibling that may hold the lawyer's old file: a
// new export to the same target does not take it for a leftover of its own, and the take-back
// that can act later puts the old file back beside the new export.
TEST_F(PendingPlacing, ANewExportToATargetWhoseTakeBackWaitsKeepsTheLawyersOldFile) {
  struct Case {
    const char* what;
    unsigned refused_flags;  // rename flags the folder's file system refuses
  };
  for (const Case& c : {Case{"swapped aside", 0}, Case{"set aside", RENAME_EXCHANGE}}) {
    SCOPED_TRACE(c.what);
    const fs::path target = folder_ / "Acta.pdf";
    write_file(target, "old");
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      util::refuse_rename_flags_for_tests(c.refused_flags);
      set_placed_probe_for_tests(die);
      export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
    }));
    ASSERT_EQ(names_in(folder_.path()).size(), 2u);
    {
      const ReadOnlyFolder read_only(ReadOnlyFolder::Way::Fault, folder_.path());
      EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
    }
    util::refuse_rename_flags_for_tests(c.refused_flags);
    export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
    util::refuse_rename_flags_for_tests(0);
    EXPECT_EQ(records(), 1);

    EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
    EXPECT_EQ(names_in(folder_.path()), (std::vector<std::string>{"Acta (2).pdf", "Acta.pdf"}));
    EXPECT_EQ(read_file(target), "the client's document");
    EXPECT_EQ(read_file(folder_ / "Acta (2).pdf"), "old");
    EXPECT_EQ(records(), 0);
    for (const std::string& name : names_in(folder_.path())) fs::remove(folder_ / name);
  }
}

// A take-back that had to wait, then the same export killed again, at any change: the second
// placing set aside the first one's file, so the records are taken back newest first, each
// knowing its own file whatever the later one recorded, and the lawyer's file ends at the target,
// also on a drive put back, where the two placed files are known by their bytes alone. Where the
// second export was logged, it stays, and the lawyer's file comes back beside it.
TEST_F(PendingPlacing, TwoRecordsOfOneTargetEndWithTheLawyersFile) {
  struct Case {
    const char* what;
    bool fuse;  // a FUSE view mounted anew (another device); else the same folder
    Temporary temporary;
    unsigned refused;  // rename flags the folder's file system refuses
  };
  const unsigned no_flags = RENAME_EXCHANGE | RENAME_NOREPLACE;
  const Case cases[] = {
      {"names swapped", false, Temporary::UnnamedWhereSupported, 0},
      {"names neither swapped nor kept", false, Temporary::Named, no_flags},
      {"FUSE", true, Temporary::UnnamedWhereSupported, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pendrel::testing::TempDir under;
    const fs::path source = under / "source";
    fs::create_directories(source);
    Drive drive(source, c.fuse ? under / "stick" : source, c.fuse);
    if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not() << " (the cases without FUSE were tried)";
    const fs::path target = drive.path() / "Acta.pdf";
    for (int change = 1;; ++change) {
      SCOPED_TRACE("the second export killed at change " + std::to_string(change));
      drive.as_it_was();
      for (const std::string& name : names_in(drive.path())) fs::remove(drive.path() / name);
      write_file(target, "old");
      const std::int64_t entries = test::count_entries(db_);
      ASSERT_TRUE(killed_inside([&](const auto& die) {
        util::refuse_rename_flags_for_tests(c.refused);
        set_placed_probe_for_tests(die);
        export_file(dir_ / "store.db", target, c.temporary);
      }));
      {
        const ReadOnlyFolder read_only(ReadOnlyFolder::Way::Fault, drive.path());
        EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
      }
      const bool killed = killed_inside([&](const auto& die) {
        util::refuse_rename_flags_for_tests(c.refused);
        int seen = 0;
        util::set_change_probe_for_tests([&] {
          if (++seen == change) die();
        });
        export_file(dir_ / "store.db", target, c.temporary);
      });
      drive.put_back();
      {
        util::refuse_rename_flags_for_tests(c.refused);
        const util::ScopeExit accept_again([] { util::refuse_rename_flags_for_tests(0); });
        take_back_unlogged_placings(db_);
      }
      EXPECT_EQ(records(), 0);
      if (test::count_entries(db_) > entries) {
        EXPECT_EQ(names_in(drive.path()), (std::vector<std::string>{"Acta (2).pdf", "Acta.pdf"}));
        EXPECT_EQ(read_file(target), "the client's document");
        EXPECT_EQ(read_file(drive.path() / "Acta (2).pdf"), "old");
      } else {
        EXPECT_EQ(names_in(drive.path()), std::vector<std::string>{"Acta.pdf"});
        EXPECT_EQ(read_file(target), "old");
      }
      if (::testing::Test::HasFailure()) return;
      if (!killed) break;
    }
  }
}

TEST_F(PendingPlacing, AKillAtAnyChangeOfAnExportOrOfItsTakeBackLeavesTheLawyersFileOrTheLoggedExport) {
  struct Case {
    const char* what;
    Temporary temporary;
    unsigned refused;   // rename flags the folder's file system refuses
    Existing existing;  // what the target held
    int link_error;     // unnamed files cannot be linked in (0: they can)
  };
  const unsigned no_flags = RENAME_EXCHANGE | RENAME_NOREPLACE;
  const Case cases[] = {
      {"unnamed, names swapped", Temporary::UnnamedWhereSupported, 0, Existing::Other, 0},
      {"named, names neither swapped nor kept", Temporary::Named, no_flags, Existing::Other, 0},
      {"named, new target", Temporary::Named, no_flags, Existing::Nothing, 0},
      // Unnamed files that cannot be linked in are copied to a named sibling.
      {"unnamed, copied, names neither swapped nor kept", Temporary::UnnamedWhereSupported, no_flags, Existing::Other,
       EXDEV},
      {"unnamed, copied, new target", Temporary::UnnamedWhereSupported, no_flags, Existing::Nothing, EXDEV},
      // The lawyer's file holds the export's very bytes: it is told from the export's by what
      // the record knows, never taken for it.
      {"unnamed, names swapped, the same bytes", Temporary::UnnamedWhereSupported, 0, Existing::SameBytes, 0},
      {"named, names neither swapped nor kept, the same bytes", Temporary::Named, no_flags, Existing::SameBytes, 0},
      {"unnamed, names swapped, over a link", Temporary::UnnamedWhereSupported, 0, Existing::Link, 0},
      {"named, names neither swapped nor kept, over a link", Temporary::Named, no_flags, Existing::Link, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kill_at_every_change_of_an_export(
        folder_.path(), {.temporary = c.temporary, .refused = c.refused, .existing = c.existing, .link_error = c.link_error});
  }
  util::fail_unnamed_links_for_tests(0);
}

TEST_F(PendingPlacing, OnAFuseFolderAKillAtAnyChangeLeavesTheLawyersFileOrTheLoggedExport) {
  // A drive mounted for another user shows every file as the mount's owner's: the take-back
  // knows the export's files by its records all the same.
  for (const FolderView::Kind kind : {FolderView::Kind::Fuse, FolderView::Kind::FuseOtherOwner}) {
    SCOPED_TRACE(pendrel::testing::describe(kind));
    const pendrel::testing::TempDir under;
    const pendrel::testing::FuseFolder fuse(under.path(), kind);
    if (!fuse.reason().empty()) GTEST_SKIP() << fuse.reason();
    for (const Existing existing : {Existing::Other, Existing::Nothing, Existing::Link}) {
      SCOPED_TRACE(existing == Existing::Other ? "over the lawyer's file"
                   : existing == Existing::Link ? "over a link"
                                                : "new target");
      kill_at_every_change_of_an_export(fuse.path(),
                                        {.temporary = Temporary::UnnamedWhereSupported, .existing = existing});
    }
  }
}

// After a kill, the drive is put back before the next run's take-back (and again after a killed
// take-back): the files the export wrote are known by their bytes, whatever their stamps. Where
// the drive is away at a take-back, the records wait for it.
TEST_F(PendingPlacing, OnADrivePutBackAfterAKillAtAnyChangeTheLawyersFileOrTheLoggedExportIsLeft) {
  struct Case {
    const char* what;
    bool fuse;         // a FUSE view mounted anew (another device); else the same folder
    Temporary temporary;
    unsigned refused;  // rename flags the folder's file system refuses
    Existing existing;  // what the target held
    bool away_once;     // the drive away at the first take-back
  };
  const unsigned no_flags = RENAME_EXCHANGE | RENAME_NOREPLACE;
  const Temporary unnamed = Temporary::UnnamedWhereSupported;
  const Case cases[] = {
      {"unnamed, names swapped", false, unnamed, 0, Existing::Other, false},
      {"named, names neither swapped nor kept", false, Temporary::Named, no_flags, Existing::Other, false},
      {"named, new target", false, Temporary::Named, no_flags, Existing::Nothing, false},
      {"unnamed, names swapped, the same bytes", false, unnamed, 0, Existing::SameBytes, false},
      {"named, names neither swapped nor kept, the same bytes", false, Temporary::Named, no_flags, Existing::SameBytes,
       false},
      {"FUSE, over the lawyer's file", true, unnamed, 0, Existing::Other, false},
      {"FUSE, new target", true, unnamed, 0, Existing::Nothing, false},
      {"FUSE, the same bytes", true, unnamed, 0, Existing::SameBytes, false},
      {"FUSE, away once, over the lawyer's file", true, unnamed, 0, Existing::Other, true},
      {"FUSE, away once, new target", true, unnamed, 0, Existing::Nothing, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const pendrel::testing::TempDir under;
    const fs::path source = under / "source";
    fs::create_directories(source);
    Drive drive(source, c.fuse ? under / "stick" : source, c.fuse);
    if (!drive.why_not().empty()) GTEST_SKIP() << drive.why_not() << " (the cases without FUSE were tried)";
    kill_at_every_change_of_an_export(drive.path(), {.temporary = c.temporary,
                                                     .refused = c.refused,
                                                     .existing = c.existing,
                                                     .drive = &drive,
                                                     .away_once = c.away_once});
    if (::testing::Test::HasFailure()) return;
  }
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
  note_folder_placing(db_, made, util::FileStamp{.dev = 1, .ino = 2, .handle = {}}, std::nullopt);
  const std::int64_t id = note_folder_placing(db_, made, std::nullopt, std::nullopt);
  EXPECT_EQ(records(), 1);
  {
    db::Tx tx(db_);
    forget_placing(db_, id);
    tx.commit();
  }
  EXPECT_EQ(records(), 0);
}

TEST_F(PendingPlacing, WithoutBirthTimesOnlyAFolderProvablyTheExportsGoesAndNeverOneHoldingTheLawyersFile) {
  util::ignore_birth_times_for_tests(true);
  // The export's folder, made and killed: its stamp has a handle where the file system gives one.
  const fs::path made = folder_ / "Ana Pérez 2025-03-04";
  fs::create_directories(made / "General" / "Documentos");
  write_file(made / "General" / "Acta.pdf", "the client's document");
  const std::optional<util::FileStamp> exported = util::stamp_of_folder(made);
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->born_ns, 0);
  // Removed by the lawyer and made again, with a file of their own, under the same inode
  // number: the stamp of the folder there now, with the handle of the one the export made (the
  // generation that tells them apart) or, on a file system without handles, none.
  const fs::path again = folder_ / "Ana Pérez 2025-03-05";
  fs::create_directories(again / "Notas");
  write_file(again / "Notas" / "mine.txt", "the lawyer's");
  fs::create_directories(again / "empty" / "empty too");
  util::FileStamp reused = *util::stamp_of_folder(again);
  const std::string own_handle = reused.handle;
  reused.handle = exported->handle;
  util::FileStamp no_handle = reused;
  no_handle.handle.clear();
  const fs::path bare = folder_ / "bare";
  fs::create_directories(bare / "General");
  util::FileStamp bare_stamp = *util::stamp_of_folder(bare);
  bare_stamp.handle.clear();

  if (!own_handle.empty()) note_folder_placing(db_, made, *exported, std::nullopt);
  note_folder_placing(db_, again, reused, std::nullopt);
  EXPECT_EQ(take_back_unlogged_placings(db_), own_handle.empty() ? 1u : 2u);
  EXPECT_EQ(read_file(again / "Notas" / "mine.txt"), "the lawyer's");
  EXPECT_TRUE(fs::exists(again / "empty" / "empty too"));
  // Proved by its handle alone, the export's own folder goes whole.
  if (!own_handle.empty()) { EXPECT_FALSE(fs::exists(made)); }

  // Where the file system keeps neither, a folder holding a file stays whole, and one holding
  // only folders goes.
  note_folder_placing(db_, again, no_handle, std::nullopt);
  note_folder_placing(db_, bare, bare_stamp, std::nullopt);
  EXPECT_EQ(take_back_unlogged_placings(db_), 2u);
  EXPECT_EQ(read_file(again / "Notas" / "mine.txt"), "the lawyer's");
  EXPECT_TRUE(fs::exists(again / "empty" / "empty too"));
  EXPECT_FALSE(fs::exists(bare));
  EXPECT_EQ(records(), 0);
  util::ignore_birth_times_for_tests(false);
}

TEST_F(PendingPlacing, AFoldersListIsReadFromItsRowsAndFromTheWholeListOfAnEarlierProgram) {
  // Each folder holds the export's two files and the lawyer's own.
  const auto filled = [this](const std::string& name) {
    const fs::path folder = folder_ / name;
    fs::create_directories(folder / "General");
    write_file(folder / "Datos.txt", "the client's");
    write_file(folder / "General" / "Notas.txt", "the client's");
    write_file(folder / "mine.txt", "the lawyer's");
    return folder;
  };
  // Listed a file at a time.
  const fs::path listed = filled("listed");
  const std::int64_t id = note_folder_placing(db_, listed, std::nullopt, std::nullopt, std::vector<std::string>{});
  note_folder_placing(db_, listed, util::stamp_of_folder(listed), id, std::vector<std::string>{"Datos.txt"});
  note_folder_files(db_, id, {"General/Notas.txt"});
  // Listed whole in the record's row, as an earlier program wrote it.
  const fs::path whole = filled("whole");
  const std::int64_t earlier = note_folder_placing(db_, whole, util::stamp_of_folder(whole), std::nullopt);
  const std::string names = std::string("Datos.txt") + '\0' + "General/Notas.txt" + '\0';
  db_.prepare("UPDATE local_pending_placing SET written = ?1 WHERE id = ?2")
      .bind_blob(1, std::span(reinterpret_cast<const std::uint8_t*>(names.data()), names.size()))
      .bind(2, earlier)
      .run();
  // A record left by a failed export gives way to the next one at its path, which may take its
  // id: the files it listed are no longer the new record's.
  const fs::path again = folder_ / "again";
  fs::create_directory(again);
  write_file(again / "mine.txt", "the lawyer's");
  note_folder_placing(db_, again, std::nullopt, std::nullopt, std::vector<std::string>{"mine.txt"});
  note_folder_placing(db_, again, util::stamp_of_folder(again), std::nullopt, std::vector<std::string>{});

  EXPECT_EQ(take_back_unlogged_placings(db_), 3u);
  for (const fs::path& folder : {listed, whole, again}) {
    SCOPED_TRACE(folder.filename().string());
    EXPECT_EQ(pendrel::testing::tree_in(folder), std::vector<std::string>{"mine.txt"});
  }
  EXPECT_EQ(records(), 0);
  db::Stmt rows = db_.prepare("SELECT count(*) FROM local_pending_placing_written");
  ASSERT_TRUE(rows.step());
  EXPECT_EQ(rows.column_int64(0), 0);
}

TEST_F(PendingPlacing, ARecordOfAnEarlierProgramIsTakenBackAndItsTableGetsTheNewColumns) {
  // The table as earlier programs made it, with the record of an export killed once placed over
  // the lawyer's file (swapped into the aside name).
  db_.exec(R"sql(
CREATE TABLE local_pending_placing (
  id INTEGER PRIMARY KEY, target BLOB NOT NULL, is_folder INTEGER NOT NULL, dev INTEGER, ino INTEGER,
  born_ns INTEGER, size INTEGER, modified_ns INTEGER, aside TEXT NOT NULL);
)sql");
  const fs::path target = folder_ / "Acta.pdf";
  write_file(target, "old");
  std::optional<util::ReplacementFile::Placing> noted;
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    util::ReplacementFile file(target);
    file.write("the client's document");
    file.prepare_placing([&](const util::ReplacementFile::Placing& placing) { noted = placing; });
    file.place();
    // Written as an earlier program wrote it: no handle, no name for setting aside.
    db::Db db = db::Db::open(dir_ / "store.db");
    db.prepare("INSERT INTO local_pending_placing (target, is_folder, dev, ino, born_ns, size, modified_ns, aside) "
               "VALUES (?1, 0, ?2, ?3, ?4, ?5, ?6, ?7)")
        .bind_blob(1, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(target.c_str()),
                                                    target.native().size()))
        .bind(2, static_cast<std::int64_t>(noted->file.dev))
        .bind(3, static_cast<std::int64_t>(noted->file.ino))
        .bind(4, noted->file.born_ns)
        .bind(5, noted->file.size)
        .bind(6, noted->file.modified_ns)
        .bind(7, noted->aside)
        .run();
    die();
  }));
  ASSERT_EQ(read_file(target), "the client's document");
  EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
  EXPECT_EQ(names_in(folder_.path()), std::vector<std::string>{"Acta.pdf"});
  EXPECT_EQ(read_file(target), "old");
  db::Stmt columns = db_.prepare("SELECT count(*) FROM pragma_table_info('local_pending_placing')");
  columns.step();
  EXPECT_EQ(columns.column_int64(0), 20);
}

// A record keeps the identity of the drive it wrote on: while the folder shows another drive
// (another stick at the mount point), the record waits for its own, named as a drive away, and
// nothing there is touched; with its drive back, it is taken back.
TEST_F(PendingPlacing, ARecordWaitsWhileAnotherDriveIsAtItsFoldersPlace) {
  // A drive of its own, whose identity the system tells (a memory file system, by its source).
  const pendrel::testing::SmallDisk drive(folder_ / "PENDRIVE", std::size_t{1} << 20);
  if (!drive.made()) GTEST_SKIP() << drive.why_not();
  const fs::path folder = drive.path();
  const std::string here = util::drive_of(folder);
  ASSERT_NE(here, "");
  const fs::path target = folder / "Acta.pdf";
  write_file(target, "old");
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    set_placed_probe_for_tests(die);
    export_file(dir_ / "store.db", target, Temporary::UnnamedWhereSupported);
  }));
  const std::vector<std::string> left = names_in(folder);
  ASSERT_EQ(left.size(), 2u);
  const auto recorded_drive = [&] {
    db::Stmt read = db_.prepare("SELECT drive FROM local_pending_placing");
    return read.step() ? read.column_text(0) : std::string();
  };
  ASSERT_EQ(recorded_drive(), here);
  // As if another stick were at the place of the one written on.
  db_.prepare("UPDATE local_pending_placing SET drive = ?1").bind(1, std::string("uuid:7F67-BF92")).run();
  EXPECT_EQ(take_back_unlogged_placings(db_), 0u);
  EXPECT_EQ(names_in(folder), left);
  EXPECT_EQ(read_file(target), "the client's document");
  EXPECT_EQ(folders_of_waiting_placings(db_), std::vector<fs::path>{folder});
  EXPECT_EQ(folders_of_refused_placings(db_), std::vector<fs::path>{});
  db_.prepare("UPDATE local_pending_placing SET drive = ?1").bind(1, here).run();
  EXPECT_EQ(take_back_unlogged_placings(db_), 1u);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"Acta.pdf"});
  EXPECT_EQ(read_file(target), "old");
}

}  // namespace
}  // namespace pendrel::eventlog
