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
  // FuseOtherOwner: a FUSE view that shows every file and folder as another user's (nobody's),
  // as a stick mounted for another user or an office share mounted by the administrator does.
  enum class Kind { Bind, Fuse, FuseOtherOwner };

  // Shows `folder` at `at`, an empty folder made here when missing. With `on_top`, a FUSE view
  // may be mounted over what is at `at` (another view, which it hides until it goes).
  FolderView(Kind kind, const std::filesystem::path& folder, const std::filesystem::path& at, bool on_top = false);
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
  bool mounted_ = false;  // to be undone, also when it is not the view it should be
};

const char* describe(FolderView::Kind kind);

// A folder of a FUSE file system of its own (a FUSE view of a new folder `under`/source, at
// `under`/mounted): it refuses unnamed files and renames that keep or swap names, as USB
// sticks (FAT) and office shares do. reason() says why it could not be made, where it could
// not.
class FuseFolder {
 public:
  explicit FuseFolder(const std::filesystem::path& under, FolderView::Kind kind = FolderView::Kind::Fuse)
      : source_(made(under / "source")), view_(kind, source_, under / "mounted") {}
  const std::filesystem::path& path() const { return view_.path(); }
  const std::string& reason() const { return view_.why_not(); }

 private:
  static std::filesystem::path made(std::filesystem::path folder) {
    std::filesystem::create_directory(folder);
    return folder;
  }

  std::filesystem::path source_;
  FolderView view_;
};

}  // namespace pendrel::testing
