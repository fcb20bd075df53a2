// Another view of a folder, for the tests of what reaches a folder under another path: a bind
// mount (the same device and inodes) or a FUSE view through bindfs (a device and inodes of its
// own, as a USB stick's or an office share's file system shows files). Undone when it goes.
// Where this process may not mount, nothing is made and `why_not()` says why: the test skips
// with it (GTEST_SKIP), never silently.
#pragma once

#include <filesystem>
#include <string>

namespace pendrel::testing {

class FolderView {
 public:
  enum class Kind { Bind, Fuse };

  // Shows `folder` at `at`, an empty folder made here when missing.
  FolderView(Kind kind, const std::filesystem::path& folder, const std::filesystem::path& at);
  ~FolderView();
  FolderView(const FolderView&) = delete;
  FolderView& operator=(const FolderView&) = delete;

  bool made() const { return why_not_.empty(); }
  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }

 private:
  Kind kind_;
  std::filesystem::path at_;
  std::string why_not_;
};

const char* describe(FolderView::Kind kind);

}  // namespace pendrel::testing
