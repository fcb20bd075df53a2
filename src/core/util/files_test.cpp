#include "core/util/files.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <functional>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/drive.h"
#include "core/util/scope_exit.h"
#include "testing/folder_views.h"
#include "testing/killed_inside.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

using Temporary = ReplacementFile::Temporary;
using testing::names_in;
constexpr Temporary kBothTemporaries[] = {Temporary::UnnamedWhereSupported, Temporary::Named};

const char* describe(Temporary temporary) {
  return temporary == Temporary::Named ? "named temporary" : "unnamed where supported";
}

// The rename flags a folder's file system may refuse: none, swapping names (the old file is then
// set aside first), every flag (a FUSE folder without them).
constexpr unsigned kRefusedRenameFlags[] = {0, RENAME_EXCHANGE, RENAME_EXCHANGE | RENAME_NOREPLACE};

void replace_with(Temporary temporary, const fs::path& target, std::string_view bytes) {
  ReplacementFile file(target, temporary);
  file.write(bytes);
  file.commit();
}

TEST(ReplacementFile, ReplacesTheTargetAndSparesTheUsersOtherFiles) {
  for (const Temporary temporary : kBothTemporaries) {
   for (const unsigned refused : kRefusedRenameFlags) {
    SCOPED_TRACE(std::string(describe(temporary)) + ", refused flags " + std::to_string(refused));
    refuse_rename_flags_for_tests(refused);
    const ScopeExit accept_again([] { refuse_rename_flags_for_tests(0); });
    testing::TempDir dir;
    std::ofstream(dir / "report.tmp") << "the user's own file";
    std::ofstream(dir / "report.csv") << "old";
    replace_with(temporary, dir / "report.csv", "new bytes");
    replace_with(temporary, dir / "new.csv", "fresh");
    EXPECT_EQ(read(dir / "report.csv"), "new bytes");
    EXPECT_EQ(read(dir / "new.csv"), "fresh");
    EXPECT_EQ(read(dir / "report.tmp"), "the user's own file");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"new.csv", "report.csv", "report.tmp"}));
    struct stat info {};
    ASSERT_EQ(::stat((dir / "new.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // A copy that becomes the user's own file gets the mode of the user's other new files.
    ReplacementFile copy(dir / "copy.txt", temporary, 0666);
    copy.commit();
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_EQ(::stat((dir / "copy.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0666u & ~mask);
   }
  }
}

TEST(ReplacementFile, EveryNameTheFileSystemTakesFits) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(describe(temporary));
    testing::TempDir dir;
    for (const std::size_t length : {248u, 251u, 255u}) {
      const std::string name = std::string(length - 4, 'n') + ".pdf";
      replace_with(temporary, dir / name, "first");
      replace_with(temporary, dir / name, "second");  // over an existing file
      EXPECT_EQ(read(dir / name), "second") << length;
    }
    EXPECT_EQ(names_in(dir.path()).size(), 3u);
  }
}

TEST(ReplacementFile, AFailedWriteLeavesNoTemporaryFileBehind) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(describe(temporary));
    testing::TempDir dir;
    fs::create_directory(dir / "a folder");  // a folder cannot be replaced by a file
    EXPECT_THROW(replace_with(temporary, dir / "a folder", "bytes"), AppError);
    EXPECT_THROW(replace_with(temporary, dir / std::string(256, 'x'), "bytes"), AppError);
    {
      ReplacementFile dropped(dir / "never.pdf", temporary);
      dropped.write("never committed");
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"a folder"});
    EXPECT_THROW(replace_with(temporary, dir / "missing" / "x.csv", "bytes"), AppError);
  }
}

TEST(ReplacementFile, IsUnnamedWhereTheFileSystemAllowsAndNeverPassedToAnotherProgram) {
  testing::TempDir dir;
  const int probe = ::open(dir.path().c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  const bool file_system_allows = probe >= 0;
  if (probe >= 0) ::close(probe);
  ReplacementFile unnamed(dir / "a.pdf");
  EXPECT_EQ(unnamed.unnamed(), file_system_allows);
  ReplacementFile named(dir / "b.pdf", Temporary::Named);
  EXPECT_FALSE(named.unnamed());
  for (const ReplacementFile* file : {&unnamed, &named}) {
    EXPECT_NE(::fcntl(file->fd(), F_GETFD) & FD_CLOEXEC, 0);
  }
  // The fallback's name is short, whatever the target's.
  const std::vector<std::string> present = names_in(dir.path());
  ASSERT_EQ(present.size(), 1u);
  EXPECT_EQ(present[0].rfind(".pendrel-", 0), 0u);
  EXPECT_EQ(present[0].size(), 24u);
}

using testing::killed_inside;

TEST(ReplacementFile, AProcessKilledWhileWritingLeavesOnlyWhatWasThere) {
  testing::TempDir dir;
  std::ofstream(dir / "Acta.pdf") << "old";
  for (const fs::path& target : {dir / "Acta.pdf", dir / "Nueva.pdf"}) {
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      replace_via_unique_tmp_in_pieces(target, [&](const auto& sink) {
        sink(std::string(100000, 'x'));
        die();
      });
    }));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Acta.pdf"}) << target;
    EXPECT_EQ(read(dir / "Acta.pdf"), "old");
  }
  // The fallback leaves its one short-named sibling; the target is untouched.
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    ReplacementFile file(dir / "Acta.pdf", Temporary::Named);
    file.write("half");
    die();
  }));
  const std::vector<std::string> present = names_in(dir.path());
  ASSERT_EQ(present.size(), 2u);
  EXPECT_EQ(present[0].rfind(".pendrel-", 0), 0u);
  EXPECT_EQ(read(dir / "Acta.pdf"), "old");
}

TEST(ReplacementFile, PiecesAreJoinedAndAFailingFillerLeavesTheOldFile) {
  testing::TempDir dir;
  std::ofstream(dir / "report.csv") << "old";
  replace_via_unique_tmp_in_pieces(dir / "report.csv", [](const auto& sink) {
    sink("new ");
    sink("");
    sink("bytes");
  });
  EXPECT_EQ(read(dir / "report.csv"), "new bytes");

  // Half the bytes written, then the maker fails: its error comes through, nothing is kept.
  EXPECT_THROW(replace_via_unique_tmp_in_pieces(dir / "report.csv",
                                                [](const auto& sink) {
                                                  sink("half");
                                                  throw AppError::database("gone");
                                                }),
               AppError);
  EXPECT_EQ(read(dir / "report.csv"), "new bytes");
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"report.csv"});
  fs::create_directory(dir / "a folder");
  EXPECT_THROW(replace_via_unique_tmp_in_pieces(dir / "a folder", [](const auto& sink) { sink("x"); }), AppError);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"a folder", "report.csv"}));
}

TEST(ReplacementFile, APlacedFileNotKeptIsTakenBackAndTheOldFileReturns) {
  for (const auto& [temporary, refused] : std::vector<std::pair<Temporary, unsigned>>{
           {Temporary::UnnamedWhereSupported, 0}, {Temporary::Named, 0},
           {Temporary::UnnamedWhereSupported, kRefusedRenameFlags[1]}, {Temporary::Named, kRefusedRenameFlags[2]}}) {
    SCOPED_TRACE(std::string(describe(temporary)) + ", refused flags " + std::to_string(refused));
    refuse_rename_flags_for_tests(refused);
    const ScopeExit accept_again([] { refuse_rename_flags_for_tests(0); });
    testing::TempDir dir;
    std::ofstream(dir / "Acta.pdf") << "old";
    for (const fs::path& target : {dir / "Acta.pdf", dir / "Nueva.pdf"}) {
      SCOPED_TRACE(target.filename().string());
      {
        ReplacementFile file(target, temporary);
        file.write("new");
        // Where names cannot be swapped, the old file is set aside only under a name recorded
        // first.
        if (refused != 0) file.prepare_placing([](const ReplacementFile::Placing&) {});
        file.place();
        EXPECT_EQ(read(target), "new");  // in place while what it goes with is done
      }
      EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Acta.pdf"});
      EXPECT_EQ(read(dir / "Acta.pdf"), "old");
    }
    ReplacementFile file(dir / "Acta.pdf", temporary);
    file.write("kept");
    file.place();
    file.keep();
    EXPECT_EQ(read(dir / "Acta.pdf"), "kept");
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Acta.pdf"});
  }
}

// A link at the target is what stood there like any file: a placing not kept puts the link
// back, and one kept replaces the link alone, never writing through it.
TEST(ReplacementFile, ALinkAtTheTargetComesBackWhereThePlacingIsNotKept) {
  for (const unsigned refused : kRefusedRenameFlags) {
    SCOPED_TRACE("refused flags " + std::to_string(refused));
    refuse_rename_flags_for_tests(refused);
    const ScopeExit accept_again([] { refuse_rename_flags_for_tests(0); });
    testing::TempDir dir;
    std::ofstream(dir / "Mis documentos.pdf") << "the lawyer's";
    fs::create_symlink("Mis documentos.pdf", dir / "Acta.pdf");
    const std::vector<std::string> hers = {"Acta.pdf", "Mis documentos.pdf"};
    for (const bool kept : {false, true}) {
      SCOPED_TRACE(kept ? "kept" : "not kept");
      {
        ReplacementFile file(dir / "Acta.pdf");
        file.write("new");
        if (refused != 0) file.prepare_placing([](const ReplacementFile::Placing&) {});
        file.place();
        EXPECT_EQ(read(dir / "Acta.pdf"), "new");
        EXPECT_FALSE(fs::is_symlink(dir / "Acta.pdf"));
        if (kept) file.keep();
      }
      EXPECT_EQ(names_in(dir.path()), hers);
      EXPECT_EQ(fs::is_symlink(dir / "Acta.pdf"), !kept);
      EXPECT_EQ(read(dir / "Acta.pdf"), kept ? "new" : "the lawyer's");
      EXPECT_EQ(read(dir / "Mis documentos.pdf"), "the lawyer's");
    }
  }
}

TEST(ReplacementFile, AnUnnamedFileThatCannotBeLinkedInIsCopiedToANamedOne) {
  struct Case {
    int err;
    bool written;  // false: the link's own failure is the answer
  };
  const Case cases[] = {{EXDEV, true}, {EPERM, true}, {ENOSPC, false}, {EIO, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::strerror(c.err));
    testing::TempDir dir;
    std::ofstream(dir / "Acta.pdf") << "old";
    fail_unnamed_links_for_tests(c.err);
    for (const fs::path& target : {dir / "Acta.pdf", dir / "Nueva.pdf"}) {
      try {
        replace_via_unique_tmp(target, std::string(100000, 'n'));
        EXPECT_TRUE(c.written);
        EXPECT_EQ(read(target), std::string(100000, 'n'));
      } catch (const AppError& e) {
        EXPECT_FALSE(c.written) << e.message();
      }
    }
    fail_unnamed_links_for_tests(0);
    EXPECT_EQ(names_in(dir.path()), c.written ? (std::vector<std::string>{"Acta.pdf", "Nueva.pdf"})
                                           : std::vector<std::string>{"Acta.pdf"});
    if (!c.written) {
      EXPECT_EQ(read(dir / "Acta.pdf"), "old");
    }
  }
}

// The siblings in `dir` (hidden files of our name pattern).
std::vector<std::string> siblings(const fs::path& dir) {
  std::vector<std::string> out;
  for (const std::string& name : names_in(dir)) {
    if (name.rfind(".pendrel-", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(ReplacementFile, WhatAKilledReplacementLeftIsRemovedByTheNextForTheSameTargetOnly) {
  testing::TempDir dir;
  std::ofstream(dir / "Acta.pdf") << "old";
  std::ofstream(dir / "Otra.pdf") << "other";
  // Killed with the whole new file under its sibling name, before the swap.
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    set_replacement_probe_for_tests(die);
    replace_via_unique_tmp(dir / "Acta.pdf", "the client's whole document");
  }));
  const std::vector<std::string> first = siblings(dir.path());
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(read(dir / first[0]), "the client's whole document");
  EXPECT_EQ(read(dir / "Acta.pdf"), "old");
  // The next replacement of that target removes it; killed itself with the old file set aside.
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    ReplacementFile file(dir / "Acta.pdf");
    file.write("new");
    file.place();
    die();
  }));
  const std::vector<std::string> second = siblings(dir.path());
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(read(dir / second[0]), "old");
  EXPECT_EQ(read(dir / "Acta.pdf"), "new");
  // Killed while writing another target's file.
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    ReplacementFile file(dir / "Otra.pdf", Temporary::Named);
    file.write("half");
    die();
  }));
  ASSERT_EQ(siblings(dir.path()).size(), 2u);

  // A sibling name that is not a plain file of ours with one name is left alone: a folder, a
  // link, a second name of a file.
  const std::string tag = second[0].substr(0, 18);
  const std::vector<std::string> not_ours = {tag + "folder", tag + "link00", tag + "second"};
  fs::create_directory(dir / not_ours[0]);
  fs::create_symlink(dir / "Acta.pdf", dir / not_ours[1]);
  fs::create_hard_link(dir / "Acta.pdf", dir / not_ours[2]);
  std::vector<std::string> expected = siblings(dir.path());
  expected.erase(std::find(expected.begin(), expected.end(), second[0]));
  // The next file for that target removes the leftover alone; and while it is being written,
  // its own sibling is not a leftover for the next.
  ReplacementFile in_use(dir / "Acta.pdf", Temporary::Named);
  in_use.write("in use");
  EXPECT_EQ(siblings(dir.path()).size(), expected.size() + 1);
  for (const std::string& name : expected) EXPECT_TRUE(fs::exists(fs::symlink_status(dir / name))) << name;
  expected = siblings(dir.path());
  replace_via_unique_tmp(dir / "Acta.pdf", "newest");
  EXPECT_EQ(read(dir / "Acta.pdf"), "newest");
  EXPECT_EQ(siblings(dir.path()), expected);
  in_use.commit();
  EXPECT_EQ(read(dir / "Acta.pdf"), "in use");

  for (const std::string& name : not_ours) fs::remove(dir / name);
  replace_via_unique_tmp(dir / "Otra.pdf", "other, newer");
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Acta.pdf", "Otra.pdf"}));
}

TEST(ReplacementFile, ATakeBackTouchesOnlyTheTargetsOwnSiblingWhateverItsRecordSays) {
  testing::TempDir dir;
  std::ofstream(dir / "Acta.pdf") << "the lawyer's";
  std::ofstream(dir / "Otra.pdf") << "other";
  // A sibling of another target.
  std::string other_sibling;
  ASSERT_TRUE(killed_inside([&](const auto& die) {
    ReplacementFile file(dir / "Otra.pdf", Temporary::Named);
    die();
  }));
  for (const std::string& name : siblings(dir.path())) other_sibling = name;
  ASSERT_FALSE(other_sibling.empty());
  const std::vector<std::string> before = names_in(dir.path());
  const int fd = ::open((dir / "Acta.pdf").c_str(), O_RDONLY | O_CLOEXEC);
  FileStamp other_file = stamp_of_open_file(fd, dir / "Acta.pdf");
  ::close(fd);
  ++other_file.modified_ns;  // the lawyer's file, not the one placed
  for (const std::string& aside : {std::string("Otra.pdf"), std::string("../Otra.pdf"), other_sibling}) {
    SCOPED_TRACE(aside);
    EXPECT_TRUE(take_back_placing(dir / "Acta.pdf", {other_file, aside, aside}));
    EXPECT_TRUE(finish_placing(dir / "Acta.pdf", {other_file, aside, aside}));
    EXPECT_EQ(names_in(dir.path()), before);
  }
  EXPECT_EQ(read(dir / "Acta.pdf"), "the lawyer's");
  EXPECT_FALSE(take_back_placing(dir / "gone" / "Acta.pdf", {other_file, "", ""}));
}

TEST(RenameWithoutReplacing, NeverReplacesAndFinishesAMoveThatLeftTwoNames) {
  enum class From { File, Folder, Link };
  struct Case {
    const char* what;
    const char* to_holds;  // "": free; "other": another file; "second name": a second name of `from`
    From from;
    bool moved;            // `to` ends as `from`, and `from` is gone
  };
  const Case cases[] = {
      {"free", "", From::File, true},
      {"taken", "other", From::File, false},
      {"a second name of it", "second name", From::File, true},
      {"a folder to a free name", "", From::Folder, true},
      {"a folder to a taken name", "other", From::Folder, false},
      {"a link to a free name", "", From::Link, true},
      {"a link to a taken name", "other", From::Link, false},
      {"a link to a second name of it", "second name", From::Link, true},
  };
  for (const unsigned refused : {0u, unsigned{RENAME_NOREPLACE}}) {
    refuse_rename_flags_for_tests(refused);
    const ScopeExit accept_again([] { refuse_rename_flags_for_tests(0); });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (refused != 0 ? ", renames that replace only" : ""));
      testing::TempDir dir;
      if (c.from == From::Folder) {
        fs::create_directory(dir / "from");
        std::ofstream(dir / "from" / "inside") << "inside";
      } else if (c.from == From::Link) {
        fs::create_symlink("elsewhere", dir / "from");
      } else {
        std::ofstream(dir / "from") << "moved";
      }
      if (std::string_view(c.to_holds) == "other") std::ofstream(dir / "to") << "other";
      if (std::string_view(c.to_holds) == "second name") {
        // The link itself, as a move that makes a second name first makes it.
        ASSERT_EQ(::linkat(AT_FDCWD, (dir / "from").c_str(), AT_FDCWD, (dir / "to").c_str(), 0), 0);
      }
      const int answer = rename_without_replacing(AT_FDCWD, (dir / "from").c_str(), AT_FDCWD, (dir / "to").c_str());
      const int err = errno;
      if (c.moved) {
        EXPECT_EQ(answer, 0) << std::strerror(err);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"to"});
        if (c.from == From::Link) {
          EXPECT_EQ(fs::read_symlink(dir / "to"), "elsewhere");
        } else {
          EXPECT_EQ(read(c.from == From::Folder ? dir / "to" / "inside" : dir / "to"),
                    c.from == From::Folder ? "inside" : "moved");
        }
        if (c.from != From::Folder) {
          struct stat to {};
          ASSERT_EQ(::lstat((dir / "to").c_str(), &to), 0);
          EXPECT_EQ(to.st_nlink, 1u);
        }
      } else {
        EXPECT_EQ(answer, -1);
        EXPECT_EQ(err, EEXIST);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"from", "to"}));
        EXPECT_EQ(read(dir / "to"), "other");
      }
    }
  }
}

// Where names cannot be moved without replacing, a move is a second name and then the removal of
// the first: a kill in between leaves the lawyer's old file under its sibling name and the name it
// was going to. The take-back then drops the sibling name instead of giving the file a third.
TEST(ReplacementFile, ATakeBackThatFindsTheOldFileUnderTwoNamesDropsTheSiblingName) {
  struct Case {
    const char* what;
    bool lawyer_wrote_target;  // the old file was on its way to "Acta (2).pdf", beside the lawyer's new one
  };
  for (const Case& c : {Case{"at the target", false}, Case{"beside the lawyer's new file", true}}) {
    SCOPED_TRACE(c.what);
    refuse_rename_flags_for_tests(RENAME_EXCHANGE | RENAME_NOREPLACE);
    const ScopeExit accept_again([] { refuse_rename_flags_for_tests(0); });
    testing::TempDir dir;
    const fs::path target = dir / "Acta.pdf";
    std::ofstream(target) << "old";
    ASSERT_TRUE(killed_inside([&](const auto& die) {
      ReplacementFile file(target, Temporary::Named);
      file.write("new");
      file.prepare_placing([&](const ReplacementFile::Placing& placing) {
        // The record's names, for the parent to read as a next run reads them from the database.
        std::ofstream(dir / "record") << placing.aside << "\n" << placing.set_aside << "\n";
      });
      file.place();
      die();
    }));
    std::ifstream record(dir / "record");
    ReplacementFile::Placing placing;
    std::getline(record, placing.aside);
    std::getline(record, placing.set_aside);
    fs::remove(dir / "record");
    const int placed_fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    placing.file = stamp_of_open_file(placed_fd, target);
    ::close(placed_fd);
    ASSERT_EQ(read(dir / placing.set_aside), "old");
    // The kill between the two steps of the take-back's own move.
    fs::remove(target);
    if (c.lawyer_wrote_target) std::ofstream(target) << "the lawyer's";
    const fs::path second = c.lawyer_wrote_target ? dir / "Acta (2).pdf" : target;
    fs::create_hard_link(dir / placing.set_aside, second);

    EXPECT_TRUE(take_back_placing(target, placing));
    const std::vector<std::string> expected = c.lawyer_wrote_target
                                                  ? std::vector<std::string>{"Acta (2).pdf", "Acta.pdf"}
                                                  : std::vector<std::string>{"Acta.pdf"};
    EXPECT_EQ(names_in(dir.path()), expected);
    EXPECT_EQ(read(second), "old");
    EXPECT_EQ(fs::hard_link_count(second), 1u);
    if (c.lawyer_wrote_target) { EXPECT_EQ(read(target), "the lawyer's"); }
  }
}

// A file written under a name beside the target (where the file system refuses unnamed files)
// is noted before that name exists, and readable by its owner alone until it is placed; placed,
// it has the mode asked for.
TEST(ReplacementFile, ANamedFileIsNotedBeforeItIsMadeAndPrivateUntilPlaced) {
  testing::TempDir dir;
  const fs::path target = dir / "Copia.pdf";
  std::vector<std::string> noted;
  ReplacementFile file(target, Temporary::Named, 0666, ReplacementFile::Leftovers::RemovedWhenPrepared,
                       [&](const ReplacementFile::Placing& placing) {
                         EXPECT_FALSE(placing.written);
                         EXPECT_FALSE(fs::exists(fs::symlink_status(dir / placing.aside)));
                         noted.push_back(placing.aside);
                       });
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(siblings(dir.path()), noted);
  file.write("the client's attachment");
  struct stat info {};
  ASSERT_EQ(::fstat(file.fd(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  file.commit();
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0666u & ~mask);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"Copia.pdf"});
}

TEST(TakeBackFolder, OnlyTheListedFilesThatAreStillTheExportsGoAndTheFolderStaysWithAnythingElse) {
  testing::TempDir dir;
  const fs::path folder = dir / "Ana";
  fs::create_directories(folder / "General" / "Documentos");
  const std::optional<FileStamp> stamp = stamp_of_folder(folder);
  ASSERT_TRUE(stamp);
  std::ofstream(folder / "Datos.txt") << "the export's";
  std::ofstream(folder / "General" / "Documentos" / "Acta.pdf") << "the export's";
  // Listed, but what is there now is not the export's: older than the folder (where the file
  // system keeps birth times), a link, a file with a second name.
  std::ofstream(folder / "General" / "Notas.txt") << "the lawyer's, older";
  fs::last_write_time(folder / "General" / "Notas.txt",
                      fs::last_write_time(folder / "General" / "Notas.txt") - std::chrono::hours(24));
  std::ofstream(dir / "Fuera.txt") << "outside";
  fs::create_symlink(dir / "Fuera.txt", folder / "Enlace.txt");
  fs::create_hard_link(dir / "Fuera.txt", folder / "Dos.txt");
  const std::vector<std::string> written = {"Datos.txt",  "General/Documentos/Acta.pdf", "General/Notas.txt",
                                            "Enlace.txt", "Dos.txt",                     "../Fuera.txt",
                                            "General/../Datos.txt", "Falta.txt"};
  std::vector<std::string> kept = {"Dos.txt", "Enlace.txt", "General", "General/Notas.txt"};
  if (stamp->born_ns == 0) kept = {"Dos.txt", "Enlace.txt"};

  // A folder that refuses removals: nothing goes, to be tried again.
  const std::vector<std::string> before = testing::tree_in(folder);
  refuse_folder_changes_for_tests(EROFS);
  EXPECT_FALSE(take_back_folder(folder, stamp, written));
  refuse_folder_changes_for_tests(0);
  EXPECT_EQ(testing::tree_in(folder), before);

  EXPECT_TRUE(take_back_folder(folder, stamp, written));
  EXPECT_EQ(testing::tree_in(folder), kept);
  EXPECT_EQ(read(dir / "Fuera.txt"), "outside");
  if (stamp->born_ns != 0) { EXPECT_EQ(read(folder / "General" / "Notas.txt"), "the lawyer's, older"); }
  // A name the list does not hold stays, and the folder with it; once nothing else is left,
  // the folder goes whole.
  fs::remove(folder / "Dos.txt");
  fs::remove(folder / "Enlace.txt");
  fs::remove_all(folder / "General");
  std::ofstream(folder / "Mío.txt") << "the lawyer's";
  EXPECT_TRUE(take_back_folder(folder, stamp, written));
  EXPECT_EQ(testing::tree_in(folder), std::vector<std::string>{"Mío.txt"});
  fs::remove(folder / "Mío.txt");
  fs::create_directories(folder / "General" / "Vacía");
  EXPECT_TRUE(take_back_folder(folder, stamp, written));
  EXPECT_FALSE(fs::exists(folder));
}

// A drive mounted again gives the folder and its files new stamps: the folder is still the
// export's where its first listed file holds the bytes recorded, and is left alone otherwise.
TEST(TakeBackFolder, WhereItsStampChangedTheFolderIsKnownByItsFirstFilesBytes) {
  struct Case {
    const char* what;
    std::optional<std::string> first;  // the first listed file's bytes now; nullopt: not there
    bool second;                       // the second listed file there
    bool lawyers_file;                 // a file of the lawyer's in the folder too
    bool recorded;                     // the record knows the first file's content
    std::vector<std::string> left;     // what is left in the folder; empty: the folder is gone
  };
  const std::vector<std::string> everything = {"Datos.txt", "General", "General/Acta.pdf"};
  const Case cases[] = {
      {"the export's files", "the details", true, false, true, {}},
      {"the export's first file alone", "the details", false, false, true, {}},
      {"the export's files, and the lawyer's", "the details", true, true, true, {"Mío.txt"}},
      {"other bytes under the first file's name", "other details", true, false, true, everything},
      {"a record that knows no content", "the details", true, false, false, everything},
      {"the first file not there, only empty folders", std::nullopt, false, false, true, {}},
      {"the first file not there, the lawyer's there", std::nullopt, false, true, true, {"General", "Mío.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path folder = dir / "Ana 2025-03-04";
    fs::create_directories(folder / "General");
    std::optional<FileStamp> stamp = stamp_of_folder(folder);
    ASSERT_TRUE(stamp);
    stamp->dev += 1;  // as recorded before the drive was mounted again
    if (c.first) testing::write_file(folder / "Datos.txt", *c.first);
    if (c.second) testing::write_file(folder / "General" / "Acta.pdf", "the export's");
    if (c.lawyers_file) testing::write_file(folder / "Mío.txt", "the lawyer's");
    const std::vector<std::string> written = {"Datos.txt", "General/Acta.pdf"};
    FolderTakeBack on_its_drive;
    on_its_drive.drive = drive_of(dir.path());
    EXPECT_TRUE(take_back_folder(folder, stamp, written, {}, c.recorded ? content_of_bytes("the details") : "",
                                 on_its_drive));
    if (c.left.empty()) {
      EXPECT_FALSE(fs::exists(folder));
    } else {
      EXPECT_EQ(testing::tree_in(folder), c.left);
    }
  }
}

// A chosen folder removed with all it held ends a record of an export into it while the drive
// that held it is there (the nearest folder above, up to its drive's root, on the drive
// recorded), and only then: another drive there, or an identity that cannot be told, may be
// what shows where the drive was.
TEST(TakeBackFolder, AChosenFolderGoneEndsItsRecordsOnlyWhileTheDriveIsThere) {
  testing::TempDir dir;
  const fs::path chosen = dir / "Exportaciones" / "2025";
  fs::create_directories(chosen / "Ana");
  const std::optional<FileStamp> stamp = stamp_of_folder(chosen / "Ana");
  const int depth = mount_depth_of(chosen);
  ASSERT_GE(depth, 2);
  const std::string here = drive_of(chosen);
  if (here.empty()) GTEST_SKIP() << "the test folder's drive shows no identity here";
  fs::remove_all(dir / "Exportaciones");
  const std::vector<std::string> written = {"Datos.txt"};
  const struct {
    const char* what;
    std::string drive;
    bool done;
  } cases[] = {{"the drive recorded", here, true}, {"another drive", "uuid:7F67-BF92", false}, {"none", "", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(take_back_folder(chosen / "Ana", stamp, written, {}, "", {.mount_depth = depth, .drive = c.drive}),
              c.done);
    ReplacementFile::Placing placing;
    placing.file = *stamp;
    placing.aside = ".pendrel-00000000-aaaaaa";
    placing.mount_depth = depth;
    placing.drive = c.drive;
    EXPECT_EQ(take_back_placing(chosen / "Acta.pdf", placing), c.done);
    EXPECT_EQ(finish_placing(chosen / "Acta.pdf", placing), c.done);
  }
}

// A record knows the drive it wrote on by the drive's identity: where the folder is now on a
// drive of another identity (another stick at the same mount point, or the mount point folder
// with the stick away), the take-back waits and touches nothing, whatever stands there and
// though the folder lies at the level recorded; where its folder is gone, it waits too, unless
// the folders above are on the drive recorded. A record that knows no identity goes by the
// level alone.
TEST(TakeBack, WaitsWhileTheFolderIsOnADriveOfAnotherIdentityThanTheRecords) {
  testing::TempDir dir;
  // A drive of its own, whose identity the system tells (a memory file system, by its source).
  const testing::SmallDisk drive(dir / "PENDRIVE", std::size_t{1} << 20);
  if (!drive.made()) GTEST_SKIP() << drive.why_not();
  const fs::path folder = drive.path() / "Expedientes";
  fs::create_directories(folder);
  const std::string here = drive_of(folder);
  ASSERT_NE(here, "");
  const int depth = mount_depth_of(folder);
  ASSERT_GE(depth, 1);
  const std::string aside = ".pendrel-" + content_of_bytes("Acta.pdf").substr(0, 8) + "-abcdef";
  const std::vector<std::string> written = {"Datos.txt"};
  // A record that knows no identity acts where it sees its placing, and waits where its folder
  // is gone (nothing tells the drive there).
  const struct {
    const char* what;
    std::string drive;
    bool done;
    bool gone_done;
  } cases[] = {
      {"the drive recorded", here, true, true},
      {"another drive", "uuid:7F67-BF92", false, false},
      {"a record that knows no identity", "", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& name : names_in(folder)) fs::remove_all(folder / name);
    // The placed file at the target, the lawyer's set aside beside it, a folder export's folder.
    std::ofstream(folder / "Acta.pdf") << "the export's";
    std::ofstream(folder / aside) << "the lawyer's";
    fs::create_directory(folder / "Ana");
    std::ofstream(folder / "Ana" / "Datos.txt") << "the details";
    const int fd = ::open((folder / "Acta.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    ReplacementFile::Placing placing;
    placing.file = stamp_of_open_file(fd, folder / "Acta.pdf");
    ::close(fd);
    placing.aside = aside;
    placing.mount_depth = depth;
    placing.drive = c.drive;
    const FolderTakeBack more = {.contents = {content_of_bytes("the details")}, .mount_depth = depth, .drive = c.drive};
    const std::optional<FileStamp> stamp = stamp_of_folder(folder / "Ana");
    const std::vector<std::string> before = testing::tree_in(folder);

    EXPECT_EQ(take_back_placing(folder / "Acta.pdf", placing), c.done);
    EXPECT_EQ(take_back_folder(folder / "Ana", stamp, written, {}, "", more), c.done);
    if (c.done) {
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"Acta.pdf"});
      EXPECT_EQ(read(folder / "Acta.pdf"), "the lawyer's");
    } else {
      EXPECT_EQ(testing::tree_in(folder), before);
      EXPECT_EQ(read(folder / "Acta.pdf"), "the export's");
    }
    std::ofstream(folder / aside) << "the lawyer's old file";
    EXPECT_EQ(finish_placing(folder / "Acta.pdf", placing), c.done);
    EXPECT_EQ(fs::exists(folder / aside), !c.done);
    // Its folder gone: the folders above are on the drive recorded, or not.
    ReplacementFile::Placing gone = placing;
    gone.mount_depth = depth + 1;
    FolderTakeBack gone_more = more;
    gone_more.mount_depth = depth + 1;
    EXPECT_EQ(take_back_placing(folder / "Gone" / "Acta.pdf", gone), c.gone_done);
    EXPECT_EQ(finish_placing(folder / "Gone" / "Acta.pdf", gone), c.gone_done);
    EXPECT_EQ(take_back_folder(folder / "Gone" / "Ana", stamp, written, {}, "", gone_more), c.gone_done);
    // What the window is told of a record that waits: its drive away (or maybe away), or a
    // change refused.
    EXPECT_EQ(drive_away_from(folder, depth, c.drive), !c.gone_done);
    EXPECT_EQ(drive_away_from(folder / "Gone", depth + 1, c.drive), !c.gone_done);
  }
}

// The stick away and its mount point itself the root of another file system meanwhile (an
// automount point): at the level recorded, with nothing of the placing in it, yet another drive.
// The take-back waits until the stick is back, on another device.
TEST(TakeBack, WaitsWhileAnotherFileSystemsRootIsAtTheSticksMountPoint) {
  testing::TempDir dir;
  const fs::path at = dir / "PENDRIVE";
  testing::ExFatVolume stick(dir / "stick.img", at);
  if (!stick.mount()) GTEST_SKIP() << stick.why_not();
  const std::string aside = ".pendrel-" + content_of_bytes("Acta.pdf").substr(0, 8) + "-abcdef";
  std::ofstream(at / "Acta.pdf") << "the export's";
  std::ofstream(at / aside) << "the lawyer's";
  ReplacementFile::Placing placing;
  {
    const int fd = ::open((at / "Acta.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    placing.file = stamp_of_open_file(fd, at / "Acta.pdf");
    ::close(fd);
  }
  placing.aside = aside;
  placing.content = content_of_bytes("the export's");  // by which it is known on another device
  placing.mount_depth = mount_depth_of(at);
  placing.drive = drive_of(at);
  ASSERT_EQ(placing.mount_depth, 0);
  ASSERT_NE(placing.drive, "");
  stick.unmount();
  {
    const testing::SmallDisk automount(at, std::size_t{1} << 20);
    ASSERT_TRUE(automount.made()) << automount.why_not();
    ASSERT_EQ(mount_depth_of(at), 0);
    EXPECT_FALSE(take_back_placing(at / "Acta.pdf", placing));
    EXPECT_FALSE(finish_placing(at / "Acta.pdf", placing));
    EXPECT_FALSE(take_back_folder(at / "Ana", std::nullopt, std::vector<std::string>{"Datos.txt"}, {}, "",
                                  {.mount_depth = 0, .drive = placing.drive}));
    EXPECT_TRUE(drive_away_from(at, 0, placing.drive));
  }
  ASSERT_TRUE(stick.mount()) << stick.why_not();
  EXPECT_TRUE(take_back_placing(at / "Acta.pdf", placing));
  EXPECT_EQ(names_in(at), std::vector<std::string>{"Acta.pdf"});
  EXPECT_EQ(read(at / "Acta.pdf"), "the lawyer's");
}

// A stick whose identity cannot be told (serial 0, a device this user may not read): its record
// knows no drive, and another stick at its very place shows the same level of its file system.
// Nothing of the placing is seen there, so the take-back waits and touches nothing of the other
// stick; the first stick back, its placing is seen and taken back: her file at its name.
TEST(TakeBack, ARecordThatKnowsNoDriveWaitsWhileAnotherStickIsAtItsPlace) {
  testing::TempDir dir;
  const fs::path at = dir / "PENDRIVE";
  testing::ExFatVolume first(dir / "first.img", at);
  if (!first.mount()) GTEST_SKIP() << first.why_not();
  const std::string aside = ".pendrel-" + content_of_bytes("Acta.pdf").substr(0, 8) + "-abcdef";
  std::ofstream(at / "Acta.pdf") << "the export's";
  std::ofstream(at / aside) << "the lawyer's";
  fs::create_directory(at / "Ana");
  std::ofstream(at / "Ana" / "Datos.txt") << "the details";
  ReplacementFile::Placing placing;
  {
    const int fd = ::open((at / "Acta.pdf").c_str(), O_RDONLY | O_CLOEXEC);
    placing.file = stamp_of_open_file(fd, at / "Acta.pdf");
    ::close(fd);
  }
  placing.aside = aside;
  placing.content = content_of_bytes("the export's");
  placing.mount_depth = mount_depth_of(at);
  ASSERT_EQ(placing.mount_depth, 0);
  const std::vector<std::string> written = {"Datos.txt"};
  const FolderTakeBack more = {.contents = {content_of_bytes("the details")}, .mount_depth = 0};
  const std::optional<FileStamp> folder_stamp = stamp_of_folder(at / "Ana");
  first.unmount();
  {
    testing::ExFatVolume other(dir / "other.img", at);
    ASSERT_TRUE(other.mount()) << other.why_not();
    std::ofstream(at / "Mío.txt") << "another stick's";
    EXPECT_FALSE(take_back_placing(at / "Acta.pdf", placing));
    EXPECT_FALSE(finish_placing(at / "Acta.pdf", placing));
    EXPECT_FALSE(take_back_folder(at / "Ana", folder_stamp, written, {}, content_of_bytes("the details"), more));
    // Its folder not there: nothing tells that it is gone from this drive.
    ReplacementFile::Placing below = placing;
    below.mount_depth = 1;
    EXPECT_FALSE(take_back_placing(at / "Casos" / "Acta.pdf", below));
    EXPECT_TRUE(drive_away_from(at, 0, ""));
    EXPECT_EQ(names_in(at), std::vector<std::string>{"Mío.txt"});
    other.unmount();
  }
  ASSERT_TRUE(first.mount()) << first.why_not();
  EXPECT_TRUE(take_back_placing(at / "Acta.pdf", placing));
  EXPECT_TRUE(take_back_folder(at / "Ana", folder_stamp, written, {}, content_of_bytes("the details"), more));
  EXPECT_EQ(names_in(at), std::vector<std::string>{"Acta.pdf"});
  EXPECT_EQ(read(at / "Acta.pdf"), "the lawyer's");
}

// A placing made final on a stick that is pulled out right after, never ejected: the stick
// holds the placed file alone, not the replaced one under its hidden sibling name, of which no
// record is kept once the placing is final.
TEST(ReplacementFile, AKeptPlacingLeavesNothingHiddenOnAStickPulledOutRightAfter) {
  testing::TempDir dir;
  const fs::path at = dir / "PENDRIVE";
  testing::ExFatVolume stick(dir / "stick.img", at);
  if (!stick.mount()) GTEST_SKIP() << stick.why_not();
  std::ofstream(at / "Informe.csv") << "the lawyer's";
  stick.unmount();
  ASSERT_TRUE(stick.mount()) << stick.why_not();
  {
    ReplacementFile file(at / "Informe.csv", Temporary::UnnamedWhereSupported, 0666,
                         ReplacementFile::Leftovers::RemovedWhenPrepared);
    file.write("the export's");
    file.prepare_placing([](const ReplacementFile::Placing&) {});
    file.place();
    ASSERT_EQ(names_in(at).size(), 2u) << "the replaced file is set aside on exFAT";
    EXPECT_TRUE(file.keep());
  }
  stick.pull_out();
  ASSERT_TRUE(stick.mount()) << stick.why_not();
  EXPECT_EQ(names_in(at), std::vector<std::string>{"Informe.csv"});
  EXPECT_EQ(read(at / "Informe.csv"), "the export's");
}

// A listed file whose bytes the record knows is the export's exactly while it holds them,
// whatever owner the file system shows and whatever its time; one the lawyer changed stays, and
// is told.
TEST(TakeBackFolder, AListedFileWhoseBytesAreKnownGoesOnlyWhileItHoldsThem) {
  struct Case {
    const char* what;
    std::string bytes;  // the file's bytes now
    bool other_owner;   // shown with another owner, as a drive mounted for another user shows it
    bool older;         // modified before the folder was made
    bool known;         // the record knows the bytes written
    bool stays;
  };
  const std::string written_bytes = "the client's contract";
  const Case cases[] = {
      {"as written", written_bytes, false, false, true, false},
      {"as written, another owner", written_bytes, true, false, true, false},
      {"as written, an older time", written_bytes, false, true, true, false},
      {"changed by the lawyer", written_bytes + "\nthe lawyer's line", false, false, true, true},
      {"changed by the lawyer, another owner", "the lawyer's", true, false, true, true},
      // A record of an earlier program knows no bytes: the owner decides, as before.
      {"bytes not known, another owner", written_bytes, true, false, false, true},
      {"bytes not known", "the lawyer's", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path folder = dir / "Ana";
    fs::create_directories(folder / "Adjuntos");
    const std::optional<FileStamp> stamp = stamp_of_folder(folder);
    ASSERT_TRUE(stamp);
    const fs::path file = folder / "Adjuntos" / "contrato.txt";
    testing::write_file(folder / "Datos.txt", "the details");
    testing::write_file(file, c.bytes);
    if (c.other_owner) { ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << std::strerror(errno); }
    if (c.older) fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(24));
    const std::vector<std::string> written = {"Datos.txt", "Adjuntos/contrato.txt"};
    std::vector<fs::path> kept_changed;
    const FolderTakeBack more{.contents = {content_of_bytes("the details"), c.known ? content_of_bytes(written_bytes) : ""},
                              .kept_changed = &kept_changed};
    EXPECT_TRUE(take_back_folder(folder, stamp, written, {}, content_of_bytes("the details"), more));
    if (c.stays) {
      EXPECT_EQ(testing::tree_in(folder), (std::vector<std::string>{"Adjuntos", "Adjuntos/contrato.txt"}));
      EXPECT_EQ(read(file), c.bytes);
    } else {
      EXPECT_FALSE(fs::exists(folder));
    }
    const bool changed = c.known && c.bytes != written_bytes;
    EXPECT_EQ(kept_changed, changed ? std::vector<fs::path>{file} : std::vector<fs::path>{});
  }
}

// The record's content of a placed file is the hash of the bytes handed to it, never of what a
// read gives back (a driver that returns other bytes right after the write).
TEST(ReplacementFile, ThePlacingsContentIsTheHashOfTheBytesWritten) {
  for (const Temporary temporary : kBothTemporaries) {
    SCOPED_TRACE(describe(temporary));
    testing::TempDir dir;
    const fs::path target = dir / "Acta.pdf";
    std::string noted;
    {
      ReplacementFile file(target, temporary);
      file.write("the client's ");
      file.write("document");
      file.flush();
      // What a read would give back now: other bytes of the same size.
      ASSERT_EQ(::pwrite(file.fd(), "T", 1, 0), 1);
      file.prepare_placing([&](const ReplacementFile::Placing& placing) { noted = placing.content; });
    }
    EXPECT_EQ(noted, content_of_bytes("the client's document"));
  }
}

TEST(ReadSmallFile, ReadsOnlyABoundedRegularFileAndNeverWaits) {
  testing::TempDir dir;
  testing::write_file(dir / "small", "{\"a\": 1}");
  testing::write_file(dir / "full", std::string(100, 'x'));
  testing::write_file(dir / "over", std::string(101, 'x'));
  testing::write_file(dir / "empty", "");
  fs::create_symlink(dir / "small", dir / "link");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: missing
    const char* error;                   // the end of the io message, or nullptr
  };
  const Case cases[] = {
      {"small", "{\"a\": 1}", nullptr},
      {"full", std::string(100, 'x'), nullptr},
      {"empty", "", nullptr},
      {"link", "{\"a\": 1}", nullptr},
      {"missing", std::nullopt, nullptr},
      {"dangling", std::nullopt, nullptr},
      {"over", std::nullopt, "larger than 100 bytes"},
      {"pipe", std::nullopt, "not a regular file"},
      {"zero", std::nullopt, "not a regular file"},
      {"folder", std::nullopt, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = std::async(std::launch::async, [&] { return read_small_file(dir / c.name, 100); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited";
    try {
      EXPECT_EQ(reading.get(), c.content);
      EXPECT_EQ(c.error, nullptr);
    } catch (const AppError& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_EQ(e.kind(), AppError::Kind::Io);
      const std::string message = e.message();
      EXPECT_EQ(message.substr(message.size() - std::string(c.error).size()), c.error);
    }
  }
}

}  // namespace
}  // namespace pendrel::util
