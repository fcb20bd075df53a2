// A USB stick for the tests of what an export leaves on one: a FUSE view of a folder that can be
// taken out (its mount point folder left, empty) and put back with every file under another
// inode number, on another device, as a stick's file system mounted again shows its files.
// Included by test files only.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "testing/folder_views.h"

namespace pendrel::testing {

class Stick {
 public:
  // `source` holds the stick's files; they show at `at`.
  Stick(const std::filesystem::path& source, const std::filesystem::path& at) : source_(source), at_(at) {
    std::filesystem::create_directories(source_);
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
  }
  // Empty where the stick could be made; else why not (the test skips with it).
  std::string why_not() const { return views_.empty() ? std::string() : views_.front()->why_not(); }
  const std::filesystem::path& path() const { return at_; }
  // The folder that holds its files, seen whether it is in or away.
  const std::filesystem::path& source() const { return source_; }

  // Taken out: its mount point folder shows, empty.
  void away() {
    while (!views_.empty()) views_.pop_back();
  }
  // Put back (or mounted again while in): every file of it gets another inode number (the names
  // that are one file kept together, each file's bytes, mode and modification time kept), and a
  // view of it is mounted anew over the last one, which keeps its device number meanwhile, so
  // the new one is on another device.
  void put_back() {
    const std::uint64_t before = device();
    std::map<std::uint64_t, std::filesystem::path> renumbered;  // the old inode number, and a name it has now
    std::vector<std::filesystem::path> files;
    for (const std::filesystem::directory_entry& entry : std::filesystem::recursive_directory_iterator(source_)) {
      if (std::filesystem::is_regular_file(entry.symlink_status())) files.push_back(entry.path());
    }
    for (const std::filesystem::path& file : files) {
      struct stat info {};
      ASSERT_EQ(::lstat(file.c_str(), &info), 0);
      const std::filesystem::path copy = file.parent_path() / "renumbered";
      if (const auto done = renumbered.find(info.st_ino); done != renumbered.end()) {
        std::filesystem::create_hard_link(done->second, copy);
      } else {
        std::filesystem::copy_file(file, copy);
        std::filesystem::permissions(copy, std::filesystem::status(file).permissions());
        const struct timespec times[2] = {info.st_atim, info.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, copy.c_str(), times, 0), 0);
        renumbered.emplace(info.st_ino, file);
      }
      std::filesystem::rename(copy, file);
    }
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_, !views_.empty()));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
    ASSERT_NE(device(), before) << "mounted again on the same device";
  }
  // One view again, mounted fresh: nothing of what the views cached is left.
  void as_it_was() {
    while (!views_.empty()) views_.pop_back();
    views_.push_back(std::make_unique<FolderView>(FolderView::Kind::Fuse, source_, at_));
    ASSERT_TRUE(views_.back()->made()) << views_.back()->why_not();
  }

 private:
  std::uint64_t device() const {
    struct stat info {};
    return ::stat(at_.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_dev) : 0;
  }

  std::filesystem::path source_;
  std::filesystem::path at_;
  std::vector<std::unique_ptr<FolderView>> views_;  // the last one on top
};

}  // namespace pendrel::testing
