#include "testing/folder_views.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace pendrel::testing {

namespace fs = std::filesystem;

namespace {

// Runs a program found on PATH to its end: its exit status, or -1. `quiet`: what it prints goes
// nowhere (the exFAT tools print a banner at every run).
int run(std::vector<std::string> words, bool quiet = false) {
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (quiet) {
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  }
  pid_t child = 0;
  const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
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

StoppableView::StoppableView(const fs::path& folder, const fs::path& at) : at_(at) {
  std::error_code ec;
  fs::create_directories(at, ec);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse to mount a FUSE view with";
    return;
  }
  std::vector<std::string> words = {"bindfs", "-f", folder.string(), at.string()};
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (::posix_spawnp(&daemon_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    daemon_ = -1;
    why_not_ = "bindfs could not be started (not installed?)";
    return;
  }
  // Mounted once the daemon has answered the kernel: looked at until then, or until it ends.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!is_fuse(at)) {
    int status = 0;
    if (::waitpid(daemon_, &status, WNOHANG) == daemon_) {
      daemon_ = -1;
      why_not_ = "bindfs could not mount a FUSE view (no right to mount?)";
      return;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      why_not_ = "bindfs mounted no FUSE view at " + at.string();
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

StoppableView::~StoppableView() {
  if (daemon_ < 0) return;
  ::kill(daemon_, SIGCONT);
  if (run({"fusermount3", "-u", "-z", at_.string()}) != 0) run({"fusermount", "-u", "-z", at_.string()});
  // Unmounted, the daemon ends by itself; one that does not is ended.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int status = 0;
  while (::waitpid(daemon_, &status, WNOHANG) != daemon_) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(daemon_, SIGKILL);
      ::waitpid(daemon_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void StoppableView::stop() {
  if (daemon_ >= 0) ::kill(daemon_, SIGSTOP);
}

void StoppableView::go_on() {
  if (daemon_ >= 0) ::kill(daemon_, SIGCONT);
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

ExFatVolume::ExFatVolume(const fs::path& image, const fs::path& at, int mebibytes) : image_(image), at_(at) {
  std::error_code ec;
  fs::create_directories(at_, ec);
  fs::create_directories(image_.parent_path(), ec);
  if (::access("/dev/fuse", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/fuse to mount the exFAT driver with";
  } else if (::access("/dev/loop-control", R_OK | W_OK) != 0) {
    why_not_ = "no /dev/loop-control to attach an image to a loop device with";
  } else {
    const int fd = ::open(image_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(mebibytes) << 20) == 0;
    if (fd >= 0) ::close(fd);
    if (!sized) {
      why_not_ = "the image could not be made";
    } else if (run({"mkfs.exfat", image_.string()}, true) != 0) {
      why_not_ = "mkfs.exfat could not format the image (exfatprogs not installed?)";
    }
  }
}

ExFatVolume::~ExFatVolume() {
  unmount();
  detach(loop_fd_);
}

void ExFatVolume::detach(int& fd) {
  if (fd < 0) return;
  ::ioctl(fd, LOOP_CLR_FD, 0);
  ::close(fd);
  fd = -1;
}

bool ExFatVolume::mount() {
  if (!why_not_.empty()) return false;
  unmount();
  const int control = ::open("/dev/loop-control", O_RDWR | O_CLOEXEC);
  const int backing = ::open(image_.c_str(), O_RDWR | O_CLOEXEC);
  int loop = -1;
  int failure = control < 0 || backing < 0 ? errno : 0;
  std::string loop_path;
  // Another process may take the free device between the question and the attaching: ask again.
  for (int attempt = 0; attempt < 50 && loop < 0 && control >= 0 && backing >= 0; ++attempt) {
    const int number = ::ioctl(control, LOOP_CTL_GET_FREE);
    if (number < 0) {
      failure = errno;
      break;
    }
    loop_path = "/dev/loop" + std::to_string(number);
    // A container's /dev may lack the nodes of devices beyond its first few.
    if (::access(loop_path.c_str(), F_OK) != 0) {
      ::mknod(loop_path.c_str(), S_IFBLK | 0660, makedev(7, static_cast<unsigned>(number)));
    }
    const int fd = ::open(loop_path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
      failure = errno;
      break;
    }
    if (::ioctl(fd, LOOP_SET_FD, backing) == 0) {
      loop = fd;
    } else {
      failure = errno;
      ::close(fd);
    }
  }
  if (control >= 0) ::close(control);
  if (backing >= 0) ::close(backing);
  if (loop < 0) {
    why_not_ = std::string("no loop device could be attached to the image: ") + std::strerror(failure);
    return false;
  }
  // The last mount's device goes only now, so this one has another number.
  detach(loop_fd_);
  loop_fd_ = loop;
  mounted_ = run({"mount.exfat-fuse", loop_path, at_.string()}, true) == 0;
  if (!mounted_) {
    why_not_ = "the exFAT driver could not mount the image (exfat-fuse not installed, or no right to mount)";
  } else if (!is_fuse(at_)) {
    why_not_ = "the exFAT driver mounted nothing at " + at_.string();
  }
  return why_not_.empty();
}

void ExFatVolume::unmount() {
  if (!mounted_) return;
  // The driver writes all it holds first: a copy of this mount that another process's new
  // mount namespace took lives on after the unmount here, and the driver writes only once it
  // ends, which may be after this image is mounted again.
  if (const int root = ::open(at_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); root >= 0) {
    ::fsync(root);
    ::close(root);
  }
  // Unmounting a FUSE block device's file system waits for its driver to write what it held.
  if (::umount2(at_.c_str(), 0) != 0 && run({"fusermount3", "-u", at_.string()}) != 0) {
    ::umount2(at_.c_str(), MNT_DETACH);
  }
  mounted_ = false;
}

void ExFatVolume::pull_out() {
  if (!mounted_) return;
  // The image as the loop device has written it through so far, without what the driver and
  // the device's cache still hold, takes the image's name; the mount goes on the old one, which
  // takes whatever is written at its unmount with it.
  const fs::path pulled = image_.string() + ".pulled";
  fs::copy_file(image_, pulled, fs::copy_options::overwrite_existing);
  fs::rename(pulled, image_);
  if (::umount2(at_.c_str(), 0) != 0) ::umount2(at_.c_str(), MNT_DETACH);
  mounted_ = false;
}

}  // namespace pendrel::testing
