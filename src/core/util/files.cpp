#include "core/util/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cerrno>
#include <cstring>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/scope_exit.h"
#include "core/util/test_probe.h"

namespace pendrel::util {

namespace fs = std::filesystem;

void throw_io(const std::string& what, const fs::path& path, int err) {
  throw AppError::io_errno(what + " " + path.string(), err);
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

std::atomic<int> forced_link_error{0};
// Test faults of a folder's file system (refuse_rename_flags_for_tests and
// refuse_folder_changes_for_tests).
std::atomic<unsigned> refused_rename_flags{0};
std::atomic<int> refused_folder_changes{0};
TestProbeOf<int> change_probe;

// Whether the names `a` of `a_dir` and `b` of `b_dir` are one regular file, or one link (a second
// name is made for a link itself as for a file).
bool one_file(int a_dir, const char* a, int b_dir, const char* b) {
  struct stat first {}, second {};
  if (::fstatat(a_dir, a, &first, AT_SYMLINK_NOFOLLOW) != 0 || ::fstatat(b_dir, b, &second, AT_SYMLINK_NOFOLLOW) != 0) {
    return false;
  }
  return (S_ISREG(first.st_mode) || S_ISLNK(first.st_mode)) && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

}  // namespace

std::string proc_path_of(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

FolderNow folder_now(int dir_fd) {
  FolderNow now;
  if (dir_fd < 0) return now;
  struct stat st {};
  const bool stated = ::fstat(dir_fd, &st) == 0;
  std::string link(PATH_MAX, '\0');
  const ssize_t length = ::readlink(proc_path_of(dir_fd).c_str(), link.data(), link.size());
  link.resize(length > 0 && static_cast<std::size_t>(length) < link.size() ? static_cast<std::size_t>(length) : 0);
  // A removed folder has no link left; the system's name of it then ends so (a folder may be
  // named so, which its link count tells apart).
  constexpr std::string_view kRemoved = " (deleted)";
  if (stated ? st.st_nlink == 0 : link.ends_with(kRemoved)) {
    now.removed = true;
  } else if (link.starts_with('/')) {
    now.path = link;
  }
  return now;
}

bool refuses_unnamed_files(int err) { return err == EOPNOTSUPP || err == EISDIR || err == EINVAL; }

bool refuses_linking(int err) { return err == EXDEV || err == EPERM || err == EOPNOTSUPP; }

namespace {

// This process's "/proc/self/fd", opened once: a link through it looks up one name instead of
// walking the whole path for every file. A child made by fork would reach its parent's
// descriptors through it, so only the process that opened it uses it.
struct OwnDescriptors {
  int dir_fd;
  pid_t pid;
};

const OwnDescriptors& own_descriptors() {
  static const OwnDescriptors own{::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC), ::getpid()};
  return own;
}

}  // namespace

int link_unnamed_file(int fd, int dir_fd, const char* name) {
  if (const int err = forced_link_error.load()) {
    errno = err;
    return -1;
  }
  const OwnDescriptors& own = own_descriptors();
  if (own.dir_fd >= 0 && own.pid == ::getpid()) {
    return ::linkat(own.dir_fd, std::to_string(fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
  }
  return ::linkat(AT_FDCWD, proc_path_of(fd).c_str(), dir_fd, name, AT_SYMLINK_FOLLOW);
}

void fail_unnamed_links_for_tests(int err) { forced_link_error.store(err); }

int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  if ((flags & refused_rename_flags.load()) != 0) {
    errno = EINVAL;
    return -1;
  }
  if (const int err = refused_folder_changes.load()) {
    errno = err;
    return -1;
  }
  before_file_change(to_dir);
  return ::renameat2(from_dir, from, to_dir, to, flags);
}

int remove_at(int dir_fd, const char* name) {
  if (const int err = refused_folder_changes.load()) {
    errno = err;
    return -1;
  }
  before_file_change(dir_fd);
  return ::unlinkat(dir_fd, name, 0);
}

bool refuses_rename_flags(int err) { return err == EINVAL || err == ENOSYS || err == EOPNOTSUPP; }

int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to, bool second_name_first) {
  // `to` taken by `from` itself: a second name left by a kill between the link and the unlink below.
  const auto drop_second_name = [&] {
    if (!one_file(from_dir, from, to_dir, to)) {
      errno = EEXIST;
      return -1;
    }
    return remove_at(from_dir, from) == 0 || errno == ENOENT ? 0 : -1;
  };
  if (rename_at(from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  if (errno == EEXIST) return second_name_first ? drop_second_name() : -1;
  if (!refuses_rename_flags(errno)) return -1;
  if (const int err = refused_folder_changes.load()) {
    errno = err;
    return -1;
  }
  if (second_name_first) {
    before_file_change(to_dir);
    if (::linkat(from_dir, from, to_dir, to, 0) == 0) {
      if (remove_at(from_dir, from) != 0 && errno != ENOENT) {
        const int err = errno;
        ::unlinkat(to_dir, to, 0);
        errno = err;
        return -1;
      }
      return 0;
    }
    if (errno == EEXIST) return drop_second_name();
    if (errno == ENOENT) return -1;
  }
  struct stat there {};
  if (::fstatat(to_dir, to, &there, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT) {
    errno = EEXIST;
    return -1;
  }
  return rename_at(from_dir, from, to_dir, to, 0);
}

void refuse_rename_flags_for_tests(unsigned flags) { refused_rename_flags.store(flags); }

void refuse_folder_changes_for_tests(int err) { refused_folder_changes.store(err); }

void set_change_probe_for_tests(std::function<void()> hook) {
  if (!hook) return change_probe.set(nullptr);
  change_probe.set([hook = std::move(hook)](int) { hook(); });
}

void set_folder_change_probe_for_tests(std::function<void(int dir_fd)> hook) { change_probe.set(std::move(hook)); }

void before_file_change(int dir_fd) { change_probe(dir_fd); }

void copy_file_content(int from, int to, const fs::path& path, const std::function<void(std::string_view)>& each) {
  std::vector<char> buffer(64 * 1024);
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(from, buffer.data(), buffer.size(), at);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw_io("cannot read", path, errno);
    }
    if (n == 0) return;
    const std::string_view piece(buffer.data(), static_cast<std::size_t>(n));
    write_all(to, piece, path);
    if (each) each(piece);
    at += n;
  }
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

std::vector<std::string> names_in_folder(int dir_fd) {
  std::vector<std::string> names;
  const int list_fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list_fd < 0) return names;
  DIR* dir = ::fdopendir(list_fd);
  if (dir == nullptr) {
    ::close(list_fd);
    return names;
  }
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(dir);
  return names;
}

void remove_all_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

}  // namespace pendrel::util
