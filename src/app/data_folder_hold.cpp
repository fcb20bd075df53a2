#include "app/data_folder_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <stdexcept>

#include "core/util/files.h"

namespace pendrel::app {

namespace {

// The locks of this process, by the lock file's device and inode, with how many holds share
// each. Taken and let go under one mutex, so that a hold taken as the last other one goes
// never meets that one's lock still held.
struct Shared {
  int fd;
  int holds;
};
using LockKey = std::pair<unsigned long long, unsigned long long>;
std::mutex locks_mutex;
std::map<LockKey, Shared>& locks() {
  static auto* held = new std::map<LockKey, Shared>();
  return *held;
}

}  // namespace

std::unique_ptr<DataFolderHold> DataFolderHold::take(const std::filesystem::path& data_dir) {
  util::create_private_dir(data_dir);
  const std::filesystem::path path = data_dir / kDataFolderLockName;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) util::throw_io("cannot open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    util::throw_io("cannot read", path, err);
  }
  const Key key{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};

  std::lock_guard lock(locks_mutex);
  auto& held = locks();
  if (auto it = held.find(key); it != held.end()) {
    ::close(fd);
    ++it->second.holds;
    return std::unique_ptr<DataFolderHold>(new DataFolderHold(key));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    throw std::runtime_error(kDataFolderInUse);
  }
  // Any other failure (ENOLCK, EINVAL, EOPNOTSUPP) is a file system without locks: refusing
  // would leave the lawyer without the program, which then runs as it did before the lock.
  held.emplace(key, Shared{fd, 1});
  return std::unique_ptr<DataFolderHold>(new DataFolderHold(key));
}

DataFolderHold::~DataFolderHold() {
  std::lock_guard lock(locks_mutex);
  auto& held = locks();
  auto it = held.find(key_);
  if (it == held.end() || --it->second.holds > 0) return;
  ::close(it->second.fd);
  held.erase(it);
}

}  // namespace pendrel::app
