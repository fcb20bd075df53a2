#include "core/util/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/scope_exit.h"

namespace pendrel::util {

namespace fs = std::filesystem;

void throw_io(const std::string& what, const fs::path& path, int err) {
  throw AppError::io(what + " " + path.string() + ": " + std::strerror(err));
}

void write_all(int fd, std::string_view bytes, const fs::path& path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io("cannot write", path, errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
}

void create_private_dir(const fs::path& dir) {
  // Walk up to the first existing ancestor, then create downwards so that each new folder
  // gets 0700 at creation (no window in which it is readable by others).
  std::vector<fs::path> missing;
  std::error_code ec;
  for (fs::path p = dir; !p.empty(); p = p.parent_path()) {
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) {
      throw_io("cannot create folder", *it, errno);
    }
  }
  if (!fs::is_directory(dir, ec)) {
    throw AppError::io("not a folder: " + dir.string());
  }
}

void tighten_private_dir(const fs::path& dir) {
  struct stat info {};
  if (::stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  if ((info.st_mode & 07777) != 0700) ::chmod(dir.c_str(), 0700);
}

fs::path tmp_sibling(const fs::path& target) {
  fs::path tmp = target;
  // std::filesystem already treats a name whose only dot is its first character as having no
  // extension (".profile").
  if (target.has_extension()) {
    tmp.replace_extension("tmp");
  } else {
    tmp += ".tmp";
  }
  return tmp;
}

namespace {

// Writes all bytes to `fd`, flushes them to the device and closes it, naming `tmp` in errors.
void write_sync_close(int fd, const fs::path& tmp, std::string_view bytes) {
  {
    OnFailure close_fd([fd] { ::close(fd); });
    write_all(fd, bytes, tmp);
  }
  if (::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    throw_io("cannot flush", tmp, err);
  }
  if (::close(fd) != 0) throw_io("cannot close", tmp, errno);
}

// Makes a rename in the target's folder durable; a failure here leaves a complete file either way.
void sync_folder_of(const fs::path& target) {
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace

void replace_via_tmp(const fs::path& target, std::string_view bytes) {
  const fs::path tmp = tmp_sibling(target);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw_io("cannot create", tmp, errno);
  // A sibling left behind by an earlier failure keeps its old mode when truncated.
  ::fchmod(fd, 0600);
  write_sync_close(fd, tmp, bytes);
  if (::rename(tmp.c_str(), target.c_str()) != 0) throw_io("cannot replace", target, errno);
  sync_folder_of(target);
}

namespace {

// The name of a temporary sibling: short, so that any target name the file system takes
// leaves room for it.
std::string fresh_sibling_name() {
  static const int ready = sodium_init();
  (void)ready;
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = ".pendrel-";
  for (int i = 0; i < 6; ++i) name += kLetters[randombytes_uniform(sizeof kLetters - 1)];
  return name;
}

}  // namespace

std::string proc_path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

bool refuses_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

ReplacementFile::ReplacementFile(const fs::path& target, Temporary temporary, unsigned mode) : target_(target) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw_io("cannot create a file in", dir, errno);
  if (temporary == Temporary::UnnamedWhereSupported) {
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0 && !refuses_unnamed_files(errno)) {
      // Not a refusal of unnamed files: a named one would fail the same way.
      const int err = errno;
      ::close(dir_fd_);
      throw_io("cannot create a file in", dir, err);
    }
    struct stat info {};
    if (fd_ >= 0 && ::stat(proc_path_of(fd_).c_str(), &info) != 0) {
      // Without /proc the file could never be linked into place.
      ::close(fd_);
      fd_ = -1;
    }
  }
  while (fd_ < 0) {
    name_ = fresh_sibling_name();
    fd_ = ::openat(dir_fd_, name_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd_ < 0 && errno != EEXIST) {
      const int err = errno;
      ::close(dir_fd_);
      throw_io("cannot create a file in", dir, err);
    }
  }
}

ReplacementFile::~ReplacementFile() {
  if (!committed_) discard();
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void ReplacementFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);  // an unnamed file is gone with its last descriptor
  fd_ = -1;
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
}

void ReplacementFile::write(std::string_view bytes) { write_all(fd_, bytes, target_); }

void ReplacementFile::commit() {
  if (::fsync(fd_) != 0) throw_io("cannot flush", target_, errno);
  const std::string target_name = target_.filename().string();
  if (name_.empty()) {
    // A new target gets the file in one step, never seen under another name. An existing one
    // cannot be replaced by a link: the file takes a short name first and is renamed over it.
    const std::string source = proc_path_of(fd_);
    if (::linkat(AT_FDCWD, source.c_str(), dir_fd_, target_name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
      if (errno != EEXIST) throw_io("cannot write", target_, errno);
      for (;;) {
        std::string name = fresh_sibling_name();
        if (::linkat(AT_FDCWD, source.c_str(), dir_fd_, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          name_ = std::move(name);
          break;
        }
        if (errno != EEXIST) throw_io("cannot write", target_, errno);
      }
    }
    // The data is on the device already; closing reports nothing more.
    ::close(fd_);
    fd_ = -1;
  } else {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) throw_io("cannot write", target_, errno);
  }
  if (!name_.empty()) {
    if (::renameat(dir_fd_, name_.c_str(), dir_fd_, target_name.c_str()) != 0) {
      throw_io("cannot write", target_, errno);  // the sibling is removed with the object
    }
    name_.clear();
  }
  committed_ = true;
  // A failure here leaves a complete file either way.
  ::fsync(dir_fd_);
}

void replace_via_unique_tmp(const fs::path& target, std::string_view bytes) {
  ReplacementFile file(target);
  file.write(bytes);
  file.commit();
}

void replace_via_unique_tmp_in_pieces(const fs::path& target, const PieceFiller& fill) {
  ReplacementFile file(target);
  fill([&](std::string_view bytes) { file.write(bytes); });
  file.commit();
}

int open_regular_file(const fs::path& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw_io("cannot open", path, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    throw_io("cannot read", path, err);
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(fd);
    throw AppError::io("cannot read " + path.string() + ": not a regular file");
  }
  // Reads of a regular file never wait anyway; the flag is cleared so that none ever fails
  // with EAGAIN.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit) {
  std::error_code ec;
  if (fs::status(path, ec).type() == fs::file_type::not_found) return std::nullopt;
  const int fd = open_regular_file(path);
  std::string bytes;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      throw_io("cannot read", path, err);
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > limit) {
      ::close(fd);
      throw AppError::io("cannot read " + path.string() + ": larger than " + std::to_string(limit) + " bytes");
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return bytes;
}

void remove_all_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace pendrel::util
