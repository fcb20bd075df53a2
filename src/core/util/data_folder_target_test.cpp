#include "core/util/data_folder_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/util/app_error.h"
#include "core/util/proc_files.h"
#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::FolderView;
using pendrel::testing::read_file;
using pendrel::testing::write_file;

class DataFolderTarget : public ::testing::Test {
 protected:
  DataFolderTarget() {
    fs::create_directories(data_ / "vault" / "ab");
    fs::create_directories(out_);
    fs::create_directories(dir_ / "data2");
    write_file(data_ / "pendrel.db", "db");
    write_file(data_ / "config.json", "{}");
    write_file(data_ / "vault" / "ab" / "cdef", "sealed");
    write_file(out_ / "mine.txt", "mine");
    mark_data_folder(data_);
  }
  bool refused(const fs::path& target) const { return is_data_folder_target(target, data_); }

  pendrel::testing::TempDir dir_;
  const fs::path data_ = dir_ / "data";
  const fs::path out_ = dir_ / "out";
};

TEST_F(DataFolderTarget, EveryWayIntoTheDataFolderIsRefusedAndOnlyThat) {
  fs::create_directory_symlink(data_, out_ / "to-data");
  fs::create_symlink(data_ / "pendrel.db", out_ / "db-link");
  fs::create_symlink(data_ / "new.pdf", out_ / "dangling");
  fs::create_symlink(data_ / "config.json", out_ / "chain2");
  fs::create_symlink("chain2", out_ / "chain1");
  fs::create_symlink("../data/vault/ab/cdef", out_ / "relative");
  fs::create_symlink(out_ / "mine.txt", out_ / "link-out");
  fs::create_symlink(out_ / "mine.txt", data_ / "points-out");
  fs::create_hard_link(data_ / "pendrel.db", out_ / "hard.db");
  fs::create_hard_link(out_ / "mine.txt", out_ / "mine-too.txt");
  // What carries the mark: the data folder in a copy of it; a file that only looks like the
  // mark does not make a folder the data folder.
  const fs::path copy = dir_ / "copy";
  fs::copy(data_, copy, fs::copy_options::recursive);
  fs::create_directories(out_ / "look-alike");
  write_file(out_ / "look-alike" / kDataFolderMarkName, std::string(64, 'a'));
  fs::create_directories(out_ / "piped");
  ASSERT_EQ(::mkfifo((out_ / "piped" / kDataFolderMarkName).c_str(), 0600), 0);
  fs::create_directories(out_ / "linked");
  fs::create_symlink(data_ / kDataFolderMarkName, out_ / "linked" / kDataFolderMarkName);
  struct Case {
    const char* what;
    fs::path target;
    bool inside;
  };
  const Case cases[] = {
      {"the database", data_ / "pendrel.db", true},
      {"the settings", data_ / "config.json", true},
      {"a sealed file", data_ / "vault" / "ab" / "cdef", true},
      {"a new file", data_ / "new.pdf", true},
      {"the folder itself", data_, true},
      {"the folder with a trailing separator", data_ / "", true},
      {"below missing folders", data_ / "sub" / "missing" / "x.csv", true},
      {"through ..", out_ / ".." / "data" / "pendrel.db", true},
      {"through a folder link", out_ / "to-data" / "pendrel.db", true},
      {"a folder link to the data folder", out_ / "to-data", true},
      {"a link to the database", out_ / "db-link", true},
      {"a link to a file not made yet", out_ / "dangling", true},
      {"a chain of links", out_ / "chain1", true},
      {"a relative link", out_ / "relative", true},
      {"a link in the data folder that points out of it", data_ / "points-out", true},
      {"a hard link to the database", out_ / "hard.db", true},
      {"a folder whose name begins alike", dir_ / "data2" / "x.pdf", false},
      {"a file elsewhere", out_ / "x.pdf", false},
      {"an existing file elsewhere", out_ / "mine.txt", false},
      {"a link elsewhere", out_ / "link-out", false},
      {"a hard link elsewhere", out_ / "mine-too.txt", false},
      {"the folder above", dir_.path(), false},
      {"a copy of the data folder", copy / "pendrel.db", true},
      {"a copy's vault", copy / "vault" / "ab" / "cdef", true},
      {"below a copy's missing folders", copy / "sub" / "x.csv", true},
      {"a folder with a file of another mark", out_ / "look-alike" / "x.csv", false},
      {"a folder with a pipe of the mark's name (never read)", out_ / "piped" / "x.csv", false},
      {"a folder with a link to the mark", out_ / "linked" / "x.csv", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused(c.target), c.inside) << c.what << ": " << c.target;
  }

  // The data folder named through a link of its own.
  fs::create_directory_symlink(data_, dir_ / "data-link");
  EXPECT_TRUE(is_data_folder_target(data_ / "pendrel.db", dir_ / "data-link"));
  EXPECT_TRUE(is_data_folder_target(out_ / "to-data" / "x", dir_ / "data-link"));
  EXPECT_FALSE(is_data_folder_target(out_ / "x.pdf", dir_ / "data-link"));

  try {
    refuse_data_folder_target(out_ / "db-link", data_);
    ADD_FAILURE() << "not refused";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Validation);
    EXPECT_EQ(e.message(), "invalid input: cannot save inside the data folder");
  }
  EXPECT_NO_THROW(refuse_data_folder_target(out_ / "x.pdf", data_));
}

TEST_F(DataFolderTarget, TheMarkIsMadeOnceAndCopiedIntoTheVault) {
  const std::string mark = read_file(data_ / kDataFolderMarkName);
  EXPECT_EQ(mark.size(), 64u);
  EXPECT_EQ(mark.find_first_not_of("0123456789abcdef"), std::string::npos) << mark;
  EXPECT_EQ(read_file(data_ / "vault" / kDataFolderMarkName), mark);

  // Kept at every start; a vault that lacks it (as a restore brings it) or holds another one
  // gets it again.
  fs::remove(data_ / "vault" / kDataFolderMarkName);
  mark_data_folder(data_);
  EXPECT_EQ(read_file(data_ / kDataFolderMarkName), mark);
  EXPECT_EQ(read_file(data_ / "vault" / kDataFolderMarkName), mark);
  write_file(data_ / "vault" / kDataFolderMarkName, std::string(64, 'a'));
  mark_data_folder(data_);
  EXPECT_EQ(read_file(data_ / "vault" / kDataFolderMarkName), mark);

  // Another folder's mark is another's.
  const fs::path other = dir_ / "other";
  fs::create_directory(other);
  mark_data_folder(other);
  EXPECT_NE(read_file(other / kDataFolderMarkName), mark);

  // A folder without a vault yet gets one, private.
  struct stat info {};
  ASSERT_EQ(::stat((other / "vault").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
}

// The data folder, its vault, or a folder in the vault shown elsewhere: by a bind mount (the
// same device and inodes, a folder of the file system that the mount table names) or through
// FUSE (another device, other inodes: known by the mark, which the data folder and its vault
// carry). Whatever is named through the view is refused, also as the /proc/self/fd path of a
// folder held open; a view of another folder is not.
TEST_F(DataFolderTarget, EveryViewOfTheDataFolderOrAFolderInItIsRefused) {
  using Kind = FolderView::Kind;
  struct Case {
    const char* what;
    Kind kind;
    fs::path shown;
    std::vector<fs::path> targets;  // below the view
    bool inside;
  };
  const Case cases[] = {
      {"the data folder", Kind::Bind, data_, {"pendrel.db", "new.csv", "sub/missing/x.csv", "vault/ab/cdef", "vault/ab"}, true},
      {"the data folder", Kind::Fuse, data_, {"pendrel.db", "new.csv", "sub/missing/x.csv", "vault/ab/cdef", "vault/ab"}, true},
      {"the vault", Kind::Bind, data_ / "vault", {"ab/cdef", "ab/new", "ab", "new.csv"}, true},
      {"the vault", Kind::Fuse, data_ / "vault", {"ab/cdef", "ab/new", "ab", "new.csv"}, true},
      {"a folder in the vault", Kind::Bind, data_ / "vault" / "ab", {"cdef", "new"}, true},
      {"another folder", Kind::Bind, out_, {"mine.txt", "x.pdf"}, false},
      {"another folder", Kind::Fuse, out_, {"mine.txt", "x.pdf"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(describe(c.kind)) + " of " + c.what);
    const FolderView view(c.kind, c.shown, dir_ / "a view");  // the mount table escapes the space
    if (!view.made()) GTEST_SKIP() << view.why_not();
    EXPECT_EQ(refused(view.path()), c.inside);
    for (const fs::path& target : c.targets) EXPECT_EQ(refused(view.path() / target), c.inside) << target;

    const int fd = ::open(view.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const fs::path held = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(refused(held), c.inside);
    EXPECT_EQ(refused(held / "x.csv"), c.inside);
    ::close(fd);
  }
}

TEST_F(DataFolderTarget, AFolderHeldOpenIsCheckedThroughItsDescriptor) {
  for (const fs::path& folder : {data_, data_ / "vault", out_}) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << folder;
    const fs::path held = "/proc/self/fd/" + std::to_string(fd);
    EXPECT_EQ(refused(held / "x.csv"), folder != out_) << folder;
    ::close(fd);
  }
}

}  // namespace
}  // namespace pendrel::util

namespace pendrel::util {
namespace {

// What may become of a mark's file: removed, edited, or something else in its place.
struct MarkChange {
  const char* what;
  void (*change)(const fs::path& mark);
};
const MarkChange kMarkChanges[] = {
    {"removed", [](const fs::path& mark) { fs::remove(mark); }},
    {"edited", [](const fs::path& mark) { write_file(mark, std::string(64, 'b')); }},
    {"a pipe",
     [](const fs::path& mark) {
       fs::remove(mark);
       ASSERT_EQ(::mkfifo(mark.c_str(), 0600), 0);
     }},
    {"a link to a copy of it",
     [](const fs::path& mark) {
       const fs::path copy = mark.parent_path().parent_path() / ("copy of " + mark.parent_path().filename().string());
       fs::copy_file(mark, copy, fs::copy_options::overwrite_existing);
       fs::remove(mark);
       fs::create_symlink(copy, mark);
     }},
    {"1 GiB", [](const fs::path& mark) { fs::resize_file(mark, std::uintmax_t{1} << 30); }},
    {"an empty folder",
     [](const fs::path& mark) {
       fs::remove(mark);
       fs::create_directory(mark);
     }},
    {"a folder with a file",
     [](const fs::path& mark) {
       fs::remove(mark);
       fs::create_directory(mark);
       write_file(mark / "kept.txt", "not the program's");
     }},
};

// The mark changed while the program runs, in the data folder or in its vault: every FUSE view
// of either is refused all the same, and the mark is back in its place.
TEST_F(DataFolderTarget, AViewIsRefusedWhateverBecomesOfTheMark) {
  const std::string mark = read_file(data_ / kDataFolderMarkName);
  const FolderView whole(FolderView::Kind::Fuse, data_, dir_ / "view of data");
  if (!whole.made()) GTEST_SKIP() << whole.why_not();
  const FolderView vault(FolderView::Kind::Fuse, data_ / "vault", dir_ / "view of vault");
  if (!vault.made()) GTEST_SKIP() << vault.why_not();
  for (const fs::path& marked : {data_, data_ / "vault"}) {
    for (const MarkChange& c : kMarkChanges) {
      SCOPED_TRACE(std::string(c.what) + " in " + marked.string());
      c.change(marked / kDataFolderMarkName);
      EXPECT_TRUE(refused(whole.path() / "pendrel.db"));
      EXPECT_TRUE(refused(whole.path() / "new.csv"));
      EXPECT_TRUE(refused(vault.path() / "ab" / "cdef"));
      EXPECT_TRUE(refused(vault.path() / "new.csv"));
      EXPECT_FALSE(refused(out_ / "x.csv"));
      for (const fs::path& folder : {data_, data_ / "vault"}) {
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(folder / kDataFolderMarkName))) << folder;
        EXPECT_EQ(read_file(folder / kDataFolderMarkName), mark) << folder;
      }
    }
  }
  // A folder that stood in the mark's place is set aside with what it holds.
  std::vector<std::string> set_aside;
  for (const auto& entry : fs::directory_iterator(data_)) {
    if (entry.path().filename().string().starts_with("folder-mark.set-aside-")) {
      set_aside.push_back(read_file(entry.path() / "kept.txt"));
    }
  }
  EXPECT_EQ(set_aside, std::vector<std::string>{"not the program's"});
}

// A data folder whose mark is unusable at the start gets one, also with a folder in its place,
// and every view of it is refused.
TEST_F(DataFolderTarget, AnUnusableMarkAtTheStartIsMadeAgain) {
  const fs::path starts = dir_ / "starts";
  for (const MarkChange& c : kMarkChanges) {
    const fs::path data = starts / c.what;
    fs::create_directories(data / "vault");
    write_file(data / "pendrel.db", "db");
    write_file(data / kDataFolderMarkName, std::string(64, 'c'));
    c.change(data / kDataFolderMarkName);
  }
  const FolderView view(FolderView::Kind::Fuse, starts, dir_ / "view of starts");
  if (!view.made()) GTEST_SKIP() << view.why_not();
  for (const MarkChange& c : kMarkChanges) {
    SCOPED_TRACE(c.what);
    const fs::path data = starts / c.what;
    ASSERT_NO_THROW(mark_data_folder(data));
    const std::string mark = read_file(data / kDataFolderMarkName);
    EXPECT_EQ(mark.size(), 64u);
    EXPECT_EQ(read_file(data / "vault" / kDataFolderMarkName), mark);
    EXPECT_TRUE(is_data_folder_target(view.path() / c.what / "pendrel.db", data));
    EXPECT_TRUE(is_data_folder_target(view.path() / c.what / "vault" / "x.csv", data));
  }
}

// Without the system's process files the mount table cannot be read, and a bind mount of a
// folder in the data folder cannot be told: nothing is let through.
TEST_F(DataFolderTarget, WithoutTheMountTableEveryTargetIsRefused) {
  const fs::path no_proc = dir_ / "no-proc";
  fs::create_directory(no_proc);
  EXPECT_FALSE(refused(out_ / "x.csv"));
  set_proc_root_for_tests(no_proc);
  EXPECT_TRUE(refused(out_ / "x.csv"));
  EXPECT_TRUE(refused(out_ / "mine.txt"));
  // Each refusal says what happened: a plain folder that cannot be checked, a place inside.
  const std::pair<fs::path, std::string> said[] = {
      {out_ / "x.csv", std::string(kDataFolderUncheckable)},
      {data_ / "x.csv", "cannot save inside the data folder"},
  };
  for (const auto& [target, why] : said) {
    try {
      refuse_data_folder_target(target, data_);
      ADD_FAILURE() << "not refused: " << target;
    } catch (const AppError& e) {
      EXPECT_EQ(e.message(), "invalid input: " + why) << target;
    }
  }
  set_proc_root_for_tests({});
  EXPECT_FALSE(refused(out_ / "x.csv"));
}

}  // namespace
}  // namespace pendrel::util
