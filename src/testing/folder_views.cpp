#include "testing/folder_views.h"

#include <spawn.h>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

extern char** environ;

namespace pendrel::testing {

namespace fs = std::filesystem;

namespace {

// Runs a program found on PATH to its end: its exit status, or -1.
int run(std::vector<std::string> words) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool is_fuse(const fs::path& path) {
  constexpr long kFuseMagic = 0x65735546;
  struct statfs info {};
  return ::statfs(path.c_str(), &info) == 0 && info.f_type == kFuseMagic;
}

}  // namespace

FolderView::FolderView(Kind kind, const fs::path& folder, const fs::path& at, bool on_top) : kind_(kind), at_(at) {
  std::error_code ec;
  fs::create_directories(at, ec);
  if (kind == Kind::Bind) {
    mounted_ = ::mount(folder.c_str(), at.c_str(), nullptr, MS_BIND, nullptr) == 0;
    if (!mounted_) why_not_ = std::string("no bind mounts here: ") + std::strerror(errno);
    return;
  }
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse to mount a FUSE view with";
    return;
  }
  std::vector<std::string> words = {"bindfs", folder.string(), at.string()};
  if (on_top) words.insert(words.end(), {"-o", "nonempty"});
  if (kind == Kind::FuseOtherOwner) words.insert(words.end(), {"--force-user=65534", "--force-group=65534"});
  mounted_ = run(std::move(words)) == 0;
  if (!mounted_) {
    why_not_ = "bindfs could not mount a FUSE view (not installed, or no right to mount)";
  } else if (!is_fuse(at)) {
    why_not_ = "bindfs mounted no FUSE view at " + at.string();
  }
}

FolderView::~FolderView() {
  if (!mounted_) return;
  const bool fuse = kind_ != Kind::Bind;
  if (fuse && (run({"fusermount3", "-u", at_.string()}) == 0 || run({"fusermount", "-u", at_.string()}) == 0)) {
    return;
  }
  ::umount2(at_.c_str(), MNT_DETACH);
}

const char* describe(FolderView::Kind kind) {
  switch (kind) {
    case FolderView::Kind::Bind:
      return "bind mount";
    case FolderView::Kind::Fuse:
      return "FUSE view";
    case FolderView::Kind::FuseOtherOwner:
      return "FUSE view showing another owner";
  }
  return "view";
}

}  // namespace pendrel::testing
