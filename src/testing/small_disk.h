// A small file system of its own (tmpfs) mounted at a folder, for the tests of what the program
// does when the disk that holds its data is full: fill() takes every free byte with a file of its
// own, free_up() gives them back. Undone when it goes. Where this process may not mount (no
// root, no right to mount in this namespace), nothing is made and `why_not()` says why: the test
// skips with it (GTEST_SKIP), never silently.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace pendrel::testing {

class SmallDisk {
 public:
  // Mounts a file system of `bytes` at `at`, an empty folder made here when missing.
  SmallDisk(const std::filesystem::path& at, std::size_t bytes);
  ~SmallDisk();
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;

  bool made() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }

  // Writes a file of its own until the disk refuses for want of space, then gives back
  // `leave_free` bytes of it (whole pages: the file system counts no less); true once the disk
  // refused.
  bool fill(std::size_t leave_free = 0);
  // Removes that file.
  void free_up();

 private:
  std::filesystem::path at_;
  std::string why_not_;
  bool mounted_ = false;
};

}  // namespace pendrel::testing
