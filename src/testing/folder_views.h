// Another view of a folder, for the tests of what reaches a folder under another path: a bind
// mount (the same device and inodes) or a FUSE view through bindfs (a device and inodes of its
// own, as a USB stick's or an office share's file system shows files). Undone when it goes.
// Where this process may not mount, nothing is made and `why_not()` says why: the test skips
// with it (GTEST_SKIP), never silently.
#pragma once

#include <sys/types.h>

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

// A FUSE view of `folder` at `at` (bindfs, run in the foreground as a child of this process)
// whose daemon can be stopped, as an office share whose server went away: while stopped, every
// access to the view that reaches the daemon waits (a process may still end meanwhile). When it
// goes, the daemon goes on and the view is unmounted (lazily, were anything still in it).
// Where it could not be made, `why_not()` says why.
class StoppableView {
 public:
  StoppableView(const std::filesystem::path& folder, const std::filesystem::path& at);
  ~StoppableView();
  StoppableView(const StoppableView&) = delete;
  StoppableView& operator=(const StoppableView&) = delete;

  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }
  // The server goes away (SIGSTOP), and comes back (SIGCONT).
  void stop();
  void go_on();

 private:
  std::filesystem::path at_;
  std::string why_not_;
  pid_t daemon_ = -1;
};

// An exFAT file system in an image file, mounted through a loop device by the exFAT FUSE driver,
// as a USB stick formatted elsewhere shows: one mode for every file, times in whole seconds, a
// device of its own. Where this process may not attach loop devices or mount, or the exFAT
// tools are missing, nothing is made and `why_not()` says why.
class ExFatVolume {
 public:
  // Formats a new image of `mebibytes` at `image`; mounted at `at` by mount().
  ExFatVolume(const std::filesystem::path& image, const std::filesystem::path& at, int mebibytes = 16);
  ~ExFatVolume();
  ExFatVolume(const ExFatVolume&) = delete;
  ExFatVolume& operator=(const ExFatVolume&) = delete;

  const std::string& why_not() const { return why_not_; }
  const std::filesystem::path& path() const { return at_; }
  const std::filesystem::path& image() const { return image_; }

  // Mounts it at `at`, through another loop device than the last mount's (held until then), so
  // it shows under another device number, as a stick put in again does. False where it could not.
  bool mount();
  // Unmounted, its mount point folder left empty; the image holds all it wrote, as a stick
  // ejected before it is pulled out does.
  void unmount();
  // Pulled out without being ejected: the image keeps only what the driver had written through
  // to the device by then (what was synced), and the rest is lost, as on a stick pulled out of a
  // running computer. mount() shows what is left.
  void pull_out();

 private:
  void detach(int& fd);

  std::filesystem::path image_;
  std::filesystem::path at_;
  std::string why_not_;
  int loop_fd_ = -1;  // the loop device of the last mount, kept attached until the next
  bool mounted_ = false;
};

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
