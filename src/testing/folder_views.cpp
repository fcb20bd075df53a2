#include "testing/folder_views.h"

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "testing/command_output.h"

namespace pendrel::testing {

namespace fs = std::filesystem;

namespace {

std::string quoted(const fs::path& path) {
  std::string out = "'";
  for (const char c : path.string()) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

bool another_device(const fs::path& at) {
  struct stat inner {}, outer {};
  return ::stat(at.c_str(), &inner) == 0 && ::stat(at.parent_path().c_str(), &outer) == 0 &&
         inner.st_dev != outer.st_dev;
}

}  // namespace

FolderView::FolderView(Kind kind, const fs::path& folder, const fs::path& at) : kind_(kind), at_(at) {
  std::error_code ec;
  fs::create_directories(at, ec);
  if (kind == Kind::Bind) {
    if (::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) != 0) {
      why_not_ = std::string("no bind mounts here: ") + std::strerror(errno);
    }
    return;
  }
  int status = -1;
  const std::string said = command_output("bindfs " + quoted(folder) + " " + quoted(at) + " 2>&1", &status);
  if (status != 0) {
    why_not_ = "no FUSE view through bindfs here (status " + std::to_string(status) + "): " + said;
  } else if (!another_device(at)) {
    // bindfs answers once the view is mounted; a view that is not there is no view.
    why_not_ = "bindfs answered, but no FUSE view is mounted at " + at.string();
  }
}

FolderView::~FolderView() {
  if (!made()) return;
  if (kind_ == Kind::Fuse) {
    int status = -1;
    command_output("fusermount -u " + quoted(at_) + " 2>&1", &status);
    if (status == 0) return;
  }
  ::umount2(at_.c_str(), MNT_DETACH);
}

const char* describe(FolderView::Kind kind) { return kind == FolderView::Kind::Bind ? "bind mount" : "FUSE view"; }

}  // namespace pendrel::testing
