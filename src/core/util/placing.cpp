#include "core/util/placing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/drive.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/hash.h"
#include "core/util/scope_exit.h"
#include "core/util/test_probe.h"

namespace pendrel::util {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSiblingPrefix = ".pendrel-";
constexpr std::size_t kTagLength = 8;
constexpr std::size_t kRandomLength = 6;
// The mode of a file until it is placed: it may hold client data, and only a record names it.
constexpr mode_t kPrivateMode = 0600;

// The process's umask, read where reading does not change it (umask(2) sets it too, for every
// thread at once); 022 where it cannot be read.
mode_t process_umask() {
  static const mode_t mask = [] {
    try {
      const std::optional<std::string> status = read_small_file("/proc/self/status");
      const std::string_view text = status ? std::string_view(*status) : std::string_view();
      constexpr std::string_view kField = "\nUmask:";
      if (const std::size_t at = text.find(kField); at != std::string_view::npos) {
        const std::string digits(text.substr(at + kField.size(), 8));
        return static_cast<mode_t>(std::strtoul(digits.c_str(), nullptr, 8) & 0777);
      }
    } catch (const AppError&) {
    }
    return static_cast<mode_t>(022);
  }();
  return mask;
}

// What ties a sibling to its target: the start of the BLAKE3 of the target's file name, so
// that a leftover can be known as the one of this target without a longer name.
std::string target_tag(std::string_view target_name) {
  const Digest digest = blake3(target_name);
  return to_hex(std::span<const std::uint8_t>(digest.data(), kTagLength / 2));
}

// The content of the bytes `hasher` took, as a placing's record keeps it (Placing::content).
std::string content_of_hash(const Blake3& hasher) { return to_hex(hasher.finalize()); }

// The name of a temporary sibling: short, so that any target name the file system takes
// leaves room for it.
std::string fresh_sibling_name(std::string_view tag) {
  static const int ready = sodium_init();
  (void)ready;
  static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string name = std::string(kSiblingPrefix) + std::string(tag) + "-";
  for (std::size_t i = 0; i < kRandomLength; ++i) name += kLetters[randombytes_uniform(sizeof kLetters - 1)];
  return name;
}

bool is_sibling_of(std::string_view name, std::string_view tag) {
  const std::string start = std::string(kSiblingPrefix) + std::string(tag) + "-";
  if (name.size() != start.size() + kRandomLength || name.substr(0, start.size()) != start) return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(start.size()), name.end(),
                     [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; });
}

// Every ReplacementFile holds this lock on its file while it lives, so that a sibling in use
// (by this process or another) is never taken for a leftover. A file system without locks
// makes every sibling look in use: none is removed there.
void hold_sibling_lock(int fd) { ::flock(fd, LOCK_EX | LOCK_NB); }

std::atomic<bool> birth_times_ignored{false};

// unlinkat of a file in `dir_fd`; -1 with errno as the call's.
int remove_in(int dir_fd, const std::string& name) { return remove_at(dir_fd, name.c_str()); }

// Who a sibling is removed for: a sweep of leftovers that no record names takes only files of
// this user; where a record names the sibling (or the folder it is in), it is known by that,
// whatever owner the file system shows (a drive mounted for another user, a stick or an office
// share, shows every file with the mount's owner).
enum class Known { ByOwner, ByRecord };

// What became of a sibling that was to be removed.
enum class Removal {
  Gone,     // removed, or not there
  NotOurs,  // there, and not ours to remove: anything but a regular file with one name, one of
            // another user where `known` asks it, or one held (or not to be locked) by another
  Failed,   // ours, and the removal was refused
};

// Removes the sibling `name` where it is a regular file with no other name, of this user where
// `known` asks it, and no ReplacementFile holds it.
Removal remove_sibling_if_ours(int dir_fd, const std::string& name, Known known = Known::ByRecord) {
  struct stat named {};
  if (::fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return Removal::Gone;
  if (!S_ISREG(named.st_mode) || named.st_nlink != 1) return Removal::NotOurs;
  if (known == Known::ByOwner && named.st_uid != ::geteuid()) return Removal::NotOurs;
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? Removal::Gone : Removal::NotOurs;
  Removal removal = Removal::NotOurs;
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino &&
      ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    removal = remove_in(dir_fd, name) == 0 || errno == ENOENT ? Removal::Gone : Removal::Failed;
  }
  ::close(fd);  // and the lock with it
  return removal;
}

// The same, answering false only where it should have gone and could not be removed; a sibling
// that is missing or not ours to remove is no failure.
bool remove_unused_sibling(int dir_fd, const std::string& name, Known known = Known::ByRecord) {
  return remove_sibling_if_ours(dir_fd, name, known) != Removal::Failed;
}

// Removes the siblings that a killed ReplacementFile for `target_name` left in the folder, but
// none named in `spared`.
void remove_leftover_siblings(int dir_fd, std::string_view target_name, const std::vector<std::string>& spared = {},
                              Known known = Known::ByOwner) {
  const std::string tag = target_tag(target_name);
  for (const std::string& name : names_in_folder(dir_fd)) {
    if (is_sibling_of(name, tag) && std::find(spared.begin(), spared.end(), name) == spared.end()) {
      remove_unused_sibling(dir_fd, name, known);
    }
  }
}

// renameat2 with `flags` within one folder; -1 with errno as the call's.
int rename_in(int dir_fd, const std::string& from, const std::string& to, unsigned flags) {
  return rename_at(dir_fd, from.c_str(), dir_fd, to.c_str(), flags);
}

// rename_without_replacing within one folder.
int move_without_replacing(int dir_fd, const std::string& from, const std::string& to) {
  return rename_without_replacing(dir_fd, from.c_str(), dir_fd, to.c_str());
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return std::string(text);
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Gives the file `from` of `dir_fd` a plain name beside `target_name` that is free:
// "Acta (2).pdf", "Acta (3).pdf", ... Answers whether it was moved.
bool move_to_plain_name_beside(int dir_fd, const std::string& from, const std::string& target_name) {
  std::string_view stem = target_name;
  std::string_view extension;
  if (const std::size_t dot = target_name.rfind('.');
      dot != std::string::npos && dot != 0 && target_name.size() - dot - 1 <= 8) {
    stem = std::string_view(target_name).substr(0, dot);
    extension = std::string_view(target_name).substr(dot);
  }
  constexpr std::size_t kMaxNameBytes = 255;
  for (int n = 2; n < 10000; ++n) {
    const std::string number = " (" + std::to_string(n) + ")";
    std::string name = cut_utf8(stem, kMaxNameBytes - number.size() - extension.size());
    name += number;
    name += extension;
    if (move_without_replacing(dir_fd, from, name) == 0) return true;
    if (errno != EEXIST) return false;
  }
  return false;
}

TestProbe replacement_probe;
TestProbe aside_probe;
TestProbe flush_probe;

std::int64_t nanoseconds_of(const struct statx_timestamp& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// What statx tells of a file: its stamp and what decides whether it may be touched.
struct Looked {
  FileStamp stamp;
  std::uint32_t mode = 0;
};

std::optional<Looked> look_at(int dir_fd, const char* name, int flags) {
  struct statx x {};
  if (::statx(dir_fd, name, flags | AT_SYMLINK_NOFOLLOW | AT_STATX_SYNC_AS_STAT, STATX_BASIC_STATS | STATX_BTIME,
              &x) != 0) {
    return std::nullopt;
  }
  Looked looked;
  looked.mode = x.stx_mode;
  looked.stamp.dev = makedev(x.stx_dev_major, x.stx_dev_minor);
  looked.stamp.ino = x.stx_ino;
  if ((x.stx_mask & STATX_BTIME) != 0 && !birth_times_ignored.load()) {
    looked.stamp.born_ns = nanoseconds_of(x.stx_btime);
  }
  if (S_ISREG(x.stx_mode)) {
    looked.stamp.size = static_cast<std::int64_t>(x.stx_size);
    looked.stamp.modified_ns = nanoseconds_of(x.stx_mtime);
  }
  if (S_ISREG(x.stx_mode) || S_ISDIR(x.stx_mode)) {
    // Not followed, as statx above; a file system that gives no handles leaves it empty.
    alignas(struct file_handle) unsigned char buffer[sizeof(struct file_handle) + MAX_HANDLE_SZ] = {};
    auto* handle = reinterpret_cast<struct file_handle*>(buffer);
    handle->handle_bytes = MAX_HANDLE_SZ;
    int mount_id = 0;
    if (::name_to_handle_at(dir_fd, name, handle, &mount_id, flags & AT_EMPTY_PATH) == 0) {
      looked.stamp.handle = std::to_string(handle->handle_type) + ":" +
                            to_hex(std::span<const std::uint8_t>(handle->f_handle, handle->handle_bytes));
    }
  }
  return looked;
}

// Opens the folder of `path` (the working folder for a bare name); -1 when it cannot be.
int open_parent_of(const fs::path& path) {
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  return ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

}  // namespace

FileStamp stamp_of_open_file(int fd, const fs::path& path) {
  const std::optional<Looked> looked = look_at(fd, "", AT_EMPTY_PATH);
  if (!looked) throw_io("cannot read", path, errno);
  return looked->stamp;
}

std::optional<FileStamp> stamp_of_folder(const fs::path& path) {
  const std::optional<Looked> looked = look_at(AT_FDCWD, path.c_str(), 0);
  if (!looked || !S_ISDIR(looked->mode)) return std::nullopt;
  return looked->stamp;
}

bool is_same_file(const FileStamp& recorded, const FileStamp& now) {
  return recorded.dev == now.dev && recorded.ino == now.ino && recorded.born_ns == now.born_ns &&
         recorded.size == now.size && recorded.modified_ns == now.modified_ns &&
         (recorded.handle.empty() || recorded.handle == now.handle);
}

bool proves_identity(const FileStamp& stamp) { return stamp.born_ns != 0 || !stamp.handle.empty(); }

namespace {

// The BLAKE3 of the bytes of the file open as `fd` (hex); nullopt where it cannot be read.
std::optional<std::string> content_of_open_file(int fd) {
  Blake3 hasher;
  std::vector<std::uint8_t> buffer(std::size_t{1} << 16);
  off_t at = 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    hasher.update(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    at += n;
  }
  return content_of_hash(hasher);
}

// The same for the regular file `name` of `dir_fd`, never through a link.
std::optional<std::string> content_of_file_in(int dir_fd, const std::string& name) {
  const int fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  const ScopeExit close_file([fd] { ::close(fd); });
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  return content_of_open_file(fd);
}

// Whether the folder open as `dir_fd` is on a drive of another identity than `recorded`
// (Placing::drive), both known: the drive that held it is away, and another one, or the mount
// point folder, shows in its place.
bool on_another_drive(int dir_fd, const std::string& recorded) {
  if (recorded.empty()) return false;
  const std::string now = drive_of(dir_fd);
  return !now.empty() && now != recorded;
}

// Whether the folder open as `dir_fd` may not be on the drive of a record, where nothing of the
// placing is seen there: on a drive of another identity than `recorded_drive`. Where either
// identity cannot be told (a stick of serial 0, a device this user may not read, a phone's FUSE
// drive, a record of an earlier program), it may be: another drive at the same place is at the
// same level of its file system as the record's drive (Placing::mount_depth), so the level
// tells nothing, and the record is never ended on a guess; it waits for its drive.
bool maybe_another_drive(int dir_fd, const std::string& recorded_drive) {
  if (recorded_drive.empty()) return true;
  const std::string now = drive_of(dir_fd);
  return now.empty() || now != recorded_drive;
}

// The steps of take_back_placing in the target's open folder.
bool take_back_in(int dir_fd, const std::string& target_name, const ReplacementFile::Placing& placing) {
  using Before = ReplacementFile::Placing::Before;
  const std::optional<Looked> there = look_at(dir_fd, target_name.c_str(), 0);
  // Only a name of this target's sibling form is ever touched, whatever the record says. What
  // stands under one that is not the placed file is what stood at the target, whatever it is (a
  // file, a link): the placed file is only ever a regular file.
  const std::string tag = target_tag(target_name);
  const auto look_at_sibling = [&](const std::string& name) -> std::optional<Looked> {
    if (!is_sibling_of(name, tag)) return std::nullopt;
    return look_at(dir_fd, name.c_str(), 0);
  };
  const std::optional<Looked> aside = look_at_sibling(placing.aside);
  const std::optional<Looked> set_aside = look_at_sibling(placing.set_aside);
  // Another drive in its place: what stands there is none of the placing's.
  if (on_another_drive(dir_fd, placing.drive)) return false;
  if (!there && !aside && !set_aside && maybe_another_drive(dir_fd, placing.drive)) {
    return false;  // the drive is away: nothing of it can be seen, so nothing is done yet
  }
  // Which name holds the placed file: the one its stamp matches, or where none does (the drive
  // was mounted again, or the file system changed the file's times since it was stamped) one
  // that holds its very bytes and is not, by its size and time, the file it replaced.
  enum class Where { Nowhere, Aside, SetAside, Target };
  struct Name {
    Where where;
    const std::string& name;
    const std::optional<Looked>& looked;
  };
  const Name names[] = {{Where::Aside, placing.aside, aside},
                        {Where::SetAside, placing.set_aside, set_aside},
                        {Where::Target, target_name, there}};
  const auto is_replaced_file = [&](const Looked& looked) {
    return placing.before == Before::File && looked.stamp.size == placing.before_size &&
           looked.stamp.modified_ns == placing.before_modified_ns;
  };
  Where placed = Where::Nowhere;
  bool by_stamp = false;
  for (const Name& n : names) {
    if (n.looked && S_ISREG(n.looked->mode) && is_same_file(placing.file, n.looked->stamp)) {
      placed = n.where;
      by_stamp = true;
      break;
    }
  }
  if (placed == Where::Nowhere && !placing.content.empty()) {
    // Where every name holding those bytes looks like the replaced file too, the first stands
    // for the placed one: the two are then alike in bytes and time, and either may stay.
    Where first = Where::Nowhere;
    for (const Name& n : names) {
      if (!n.looked || !S_ISREG(n.looked->mode) || n.looked->stamp.size != placing.file.size) continue;
      const std::optional<std::string> content = content_of_file_in(dir_fd, n.name);
      // Unsure which file is which: nothing is done until it can be read.
      if (!content) return false;
      if (*content != placing.content) continue;
      if (first == Where::Nowhere) first = n.where;
      if (!is_replaced_file(*n.looked)) {
        placed = n.where;
        break;
      }
    }
    if (placed == Where::Nowhere) placed = first;
  }
  // The file the placing replaced: set aside where names could not be swapped, else swapped
  // into the aside name (which held the new file until then).
  std::string old_name;
  if (set_aside && placed != Where::SetAside) {
    old_name = placing.set_aside;
  } else if (aside && placed != Where::Aside) {
    old_name = placing.aside;
  }
  // A target known by its bytes alone is the placed file only where the file it replaced is
  // seen elsewhere, or none was there: else it is the lawyer's file holding the same bytes (the
  // export noted before its file took a name, or a take-back that put the lawyer's file back).
  if (placed == Where::Target && !by_stamp && old_name.empty() && placing.before != Before::Nothing) {
    placed = Where::Nowhere;
  }
  const bool placed_there = placed == Where::Target;
  bool done = true;
  if (placed_there) {
    // The old file goes back over the new one, which is gone with it; a new target goes.
    if (!old_name.empty()) {
      done = rename_in(dir_fd, old_name, target_name, 0) == 0;
    } else {
      done = remove_in(dir_fd, target_name) == 0 || errno == ENOENT;
    }
  } else if (!old_name.empty()) {
    // The target is not provably the placed file, so it stays; the old file goes back where the
    // lawyer finds it: to the target's name where that is free, else to a plain name beside.
    // A target that is the old file itself (a kill between the two steps of a move that makes a
    // second name) loses the sibling name.
    const bool back = move_without_replacing(dir_fd, old_name, target_name) == 0;
    if (!back && errno != EEXIST) done = false;
    if (!back && done) done = move_to_plain_name_beside(dir_fd, old_name, target_name);
  }
  // The new file never placed.
  if (placed == Where::Aside && !remove_unused_sibling(dir_fd, placing.aside)) done = false;
  if (placed == Where::SetAside && !remove_unused_sibling(dir_fd, placing.set_aside)) done = false;
  ::fsync(dir_fd);
  return done;
}

// Whether the folder `dir`, which cannot be opened, is gone from a drive that is there: the
// nearest folder above it that is there, at most `recorded` levels up (Placing::mount_depth: its
// drive's root), is on the drive `recorded_drive` (Placing::drive). A drive away leaves nothing
// of it (the folders above are another file system's) or its mount point folder; where either
// identity cannot be told, nothing tells the drive there. `err` is the error the folder failed
// to open with.
bool gone_from_drive_there(const fs::path& dir, int recorded, const std::string& recorded_drive, int err) {
  if (err != ENOENT && err != ENOTDIR) return false;  // there, but not to be opened now
  if (recorded < 0 || !dir.is_absolute()) return false;
  fs::path above = dir.lexically_normal();
  for (int up = 1; up <= recorded && above.has_relative_path(); ++up) {
    above = above.parent_path();
    const int fd = ::open(above.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return false;
    }
    const ScopeExit close_above([fd] { ::close(fd); });
    // Where either identity cannot be told, the folders above may be another drive's.
    const std::string drive = drive_of(fd);
    return !recorded_drive.empty() && drive == recorded_drive;
  }
  return false;
}

}  // namespace

bool take_back_placing(const fs::path& target, const ReplacementFile::Placing& placing) {
  const int dir_fd = open_parent_of(target);
  // A folder gone from a drive that is there holds nothing of the placing's any more.
  if (dir_fd < 0) return gone_from_drive_there(target.parent_path(), placing.mount_depth, placing.drive, errno);
  const ScopeExit close_dir([dir_fd] { ::close(dir_fd); });
  return take_back_in(dir_fd, target.filename().string(), placing);
}

bool finish_placing(const fs::path& target, const ReplacementFile::Placing& placing) {
  const int dir_fd = open_parent_of(target);
  if (dir_fd < 0) return gone_from_drive_there(target.parent_path(), placing.mount_depth, placing.drive, errno);
  const ScopeExit close_dir([dir_fd] { ::close(dir_fd); });
  if (on_another_drive(dir_fd, placing.drive)) return false;
  const std::string tag = target_tag(target.filename().string());
  const auto seen = [&](const std::string& name) {
    struct stat info {};
    return !name.empty() && ::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0;
  };
  if (!seen(target.filename().string()) && !seen(placing.aside) && !seen(placing.set_aside) &&
      maybe_another_drive(dir_fd, placing.drive)) {
    return false;  // the drive is away
  }
  bool done = true;
  for (const std::string* name : {&placing.aside, &placing.set_aside}) {
    if (!is_sibling_of(*name, tag)) continue;
    const Removal removal = remove_sibling_if_ours(dir_fd, *name);
    if (removal == Removal::Failed) done = false;
    // What the placing replaced, where it is not plainly a file of the placing's own to remove (a
    // link, a file with a second name, one another program holds locked), is the lawyer's all the
    // same: it comes out beside the target under a plain name, never left hidden with no record
    // to find it by. The sibling of a file still being written never held anything of hers.
    if (removal == Removal::NotOurs && placing.written &&
        !move_to_plain_name_beside(dir_fd, *name, target.filename().string())) {
      done = false;
    }
  }
  ::fsync(dir_fd);
  return done;
}

namespace {

// Whether the folder `name` of `parent_fd` holds nothing but folders that hold nothing else.
bool holds_only_folders(int parent_fd, const std::string& name) {
  const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return false;
  }
  bool only_folders = true;
  std::vector<std::string> folders;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view child = entry->d_name;
    if (child == "." || child == "..") continue;
    struct stat info {};
    if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(info.st_mode)) {
      folders.emplace_back(child);
    } else {
      only_folders = false;
    }
  }
  for (const std::string& folder : folders) {
    if (only_folders && !holds_only_folders(::dirfd(dir), folder)) only_folders = false;
  }
  ::closedir(dir);
  return only_folders;
}

// The names of `relative` ('/' between folders); empty where one is no name a file or folder
// written there can have.
std::vector<std::string> parts_of(const std::string& relative) {
  std::vector<std::string> parts;
  for (std::size_t start = 0; start <= relative.size();) {
    std::size_t end = relative.find('/', start);
    if (end == std::string::npos) end = relative.size();
    parts.push_back(relative.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string& part : parts) {
    if (part.empty() || part == "." || part == "..") return {};
  }
  return parts;
}

// Opens the folder of `root_fd` named by the first `count` of `parts`, never through a link:
// the descriptor (root_fd itself for none), or -1 with errno.
int open_folder_within(int root_fd, const std::vector<std::string>& parts, std::size_t count) {
  int dir_fd = root_fd;
  for (std::size_t i = 0; i < count; ++i) {
    const int next = ::openat(dir_fd, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    if (dir_fd != root_fd) ::close(dir_fd);
    if (next < 0) {
      errno = err;
      return -1;
    }
    dir_fd = next;
  }
  return dir_fd;
}

// Removes the file `relative` under the folder `root_fd` where it is plausibly the one written
// there (see take_back_folder), with a leftover sibling of it: where its `content` is known,
// only where it holds those very bytes (else `changed` is set, and it stays). Answers false only
// where it should have gone and could not be removed or read.
bool remove_written_file(int root_fd, const std::string& relative, std::int64_t not_before_ns,
                         const std::vector<std::string>& spared, const std::string& content, bool& changed) {
  const std::vector<std::string> parts = parts_of(relative);
  if (parts.empty()) return true;
  const int dir_fd = open_folder_within(root_fd, parts, parts.size() - 1);
  if (dir_fd < 0) return errno == ENOENT || errno == ENOTDIR || errno == ELOOP;
  const ScopeExit close_dir([dir_fd, root_fd] {
    if (dir_fd != root_fd) ::close(dir_fd);
  });
  const std::string& name = parts.back();
  remove_leftover_siblings(dir_fd, name, spared, Known::ByRecord);
  struct stat info {};
  if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT;
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return true;
  if (!content.empty()) {
    // Known by its bytes, whatever owner the file system shows and whatever its time.
    const std::optional<std::string> now = content_of_file_in(dir_fd, name);
    if (!now) return false;
    if (*now != content) {
      changed = true;
      return true;
    }
  } else {
    if (info.st_uid != ::geteuid()) return true;
    const std::int64_t modified_ns =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
    if (modified_ns < not_before_ns) return true;  // older than the folder: put there since
  }
  return remove_in(dir_fd, name) == 0 || errno == ENOENT;
}

// Removes what a killed ReplacementFile left for the file `relative` (to the folder open as
// `root_fd`) under a sibling name, but none named in `spared`.
void remove_leftovers_of_written_file(int root_fd, const std::string& relative, const std::vector<std::string>& spared) {
  const std::vector<std::string> parts = parts_of(relative);
  if (parts.empty()) return;
  const int dir_fd = open_folder_within(root_fd, parts, parts.size() - 1);
  if (dir_fd < 0) return;
  remove_leftover_siblings(dir_fd, parts.back(), spared, Known::ByRecord);
  if (dir_fd != root_fd) ::close(dir_fd);
}

// Whether a file listed in `written` after the first, whose content `contents` knows, still
// holds those very bytes in the folder open as `root_fd`: by it a folder whose first file the
// lawyer changed is still known as the export's on a drive mounted again.
bool holds_written_bytes(int root_fd, const std::vector<std::string>& written, const std::vector<std::string>& contents) {
  for (std::size_t i = 1; i < written.size() && i < contents.size(); ++i) {
    if (contents[i].empty()) continue;
    const std::vector<std::string> parts = parts_of(written[i]);
    if (parts.empty()) continue;
    const int dir_fd = open_folder_within(root_fd, parts, parts.size() - 1);
    if (dir_fd < 0) continue;
    const std::optional<std::string> now = content_of_file_in(dir_fd, parts.back());
    if (dir_fd != root_fd) ::close(dir_fd);
    if (now == contents[i]) return true;
  }
  return false;
}

// Removes the folders that hold the files `written` lists, each where it is empty, the deepest
// first.
void remove_emptied_folders(int root_fd, const std::vector<std::string>& written) {
  std::vector<std::string> folders;
  for (const std::string& relative : written) {
    for (std::size_t slash = relative.rfind('/'); slash != std::string::npos && slash != 0;
         slash = relative.rfind('/', slash - 1)) {
      folders.push_back(relative.substr(0, slash));
    }
  }
  // A folder's name is longer than that of the folder holding it.
  std::sort(folders.begin(), folders.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const std::string& relative : folders) {
    const std::vector<std::string> parts = parts_of(relative);
    if (parts.empty()) continue;
    const int dir_fd = open_folder_within(root_fd, parts, parts.size() - 1);
    if (dir_fd < 0) continue;
    ::unlinkat(dir_fd, parts.back().c_str(), AT_REMOVEDIR);  // fails where anything is left
    if (dir_fd != root_fd) ::close(dir_fd);
  }
}

}  // namespace

int mount_depth_of(int dir_fd) {
  struct stat here {};
  if (::fstat(dir_fd, &here) != 0) return -1;
  int fd = ::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return -1;
  int depth = -1;
  // Bounded: a folder is never that deep, and a loop of mounts ends it.
  for (int up = 0; up < 4096; ++up) {
    const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parent < 0) break;
    ::close(fd);
    fd = parent;
    struct stat above {};
    if (::fstat(fd, &above) != 0) break;
    // Above a file system's root is another file system, or itself at the root of all.
    if (above.st_dev != here.st_dev || above.st_ino == here.st_ino) {
      depth = up;
      break;
    }
    here = above;
  }
  ::close(fd);
  return depth;
}

bool drive_away_from(const fs::path& folder, int mount_depth, const std::string& drive) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    // There, but not to be opened now: not a drive away.
    if (err != ENOENT && err != ENOTDIR) return false;
    return !gone_from_drive_there(folder, mount_depth, drive, err);
  }
  const ScopeExit close_folder([fd] { ::close(fd); });
  return maybe_another_drive(fd, drive);
}

int mount_depth_of(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int depth = mount_depth_of(fd);
  ::close(fd);
  return depth;
}

std::string content_of_bytes(std::string_view bytes) {
  Blake3 hasher;
  hasher.update(bytes);
  return content_of_hash(hasher);
}

bool take_back_folder(const fs::path& path, const std::optional<FileStamp>& stamp,
                      const std::optional<std::vector<std::string>>& written, const std::vector<std::string>& spared,
                      const std::string& first_content, const FolderTakeBack& more) {
  const int dir_fd = open_parent_of(path);
  if (dir_fd < 0) return gone_from_drive_there(path.parent_path(), more.mount_depth, more.drive, errno);
  const ScopeExit close_dir([dir_fd] { ::close(dir_fd); });
  // Another drive in its place: whatever stands at the path is none of the export's.
  if (on_another_drive(dir_fd, more.drive)) return false;
  const std::string name = path.filename().string();
  const std::optional<Looked> there = look_at(dir_fd, name.c_str(), 0);
  // Nothing of the export's is seen: done, unless its drive is away (the parent now a folder at
  // another level of its file system, a mount point left), when it waits for the drive.
  const auto nothing_seen = [&] { return !maybe_another_drive(dir_fd, more.drive); };
  // The first file's content is known by `first_content` too.
  const auto content_of = [&](std::size_t i) {
    std::string content = i < more.contents.size() ? more.contents[i] : std::string();
    return i == 0 && content.empty() ? first_content : content;
  };
  bool done = true;
  const auto remove_if_only_folders = [&] {
    if (holds_only_folders(dir_fd, name)) {
      std::error_code ec;
      fs::remove_all(path, ec);
      done = !ec;
    }
  };
  if (!there || !S_ISDIR(there->mode)) {
    // Gone, or something else now: nothing of the export's is there.
    return nothing_seen();
  } else if (stamp && !is_same_file(*stamp, there->stamp) &&
             (!written || written->empty() || first_content.empty() || parts_of(written->front()).size() != 1)) {
    // Another folder now.
    return nothing_seen();
  } else if (written) {
    const int folder_fd = ::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder_fd < 0) return false;
    const ScopeExit close_folder([folder_fd] { ::close(folder_fd); });
    if (stamp && !is_same_file(*stamp, there->stamp)) {
      // The drive was mounted again (a new device, new inode numbers), or this is another folder:
      // it is the export's where its first file, the first written and the last taken back,
      // holds the bytes written there. Where that file is not there, nothing else of the export's
      // is either: only a leftover of that first file goes, and the folder where it then holds
      // nothing but empty folders.
      const std::string& first = written->front();
      const std::optional<std::string> content = content_of_file_in(folder_fd, first);
      struct stat info {};
      if (!content && ::fstatat(folder_fd, first.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode)) {
        return false;  // a file there that cannot be read now: to be told later
      }
      // A first file there that the lawyer changed leaves the folder the export's where another
      // file it wrote still holds the bytes written there: those go, and the changed one stays
      // and is told, as where the drive was not mounted again.
      if (content != first_content && (!content || !holds_written_bytes(folder_fd, *written, more.contents))) {
        if (!content && !nothing_seen()) return false;
        // A first file of other bytes, with nothing else to know the folder by, stays: it is told
        // as changed all the same, being at the export's own name in the export's place.
        if (content && more.kept_changed != nullptr) more.kept_changed->push_back(path / first);
        // What a kill left under the sibling names of its files (of their names alone: never the
        // lawyer's) goes all the same.
        for (const std::string& relative : *written) remove_leftovers_of_written_file(folder_fd, relative, spared);
        remove_if_only_folders();
        ::fsync(dir_fd);
        return done;
      }
    }
    // Only the files written go, the first of them last: while it is there, a take-back after the
    // drive is mounted again knows the folder by it. A file system's times may lag its clock by
    // up to two seconds (FAT keeps modification times in steps of two).
    constexpr std::int64_t kTimeSteps = 2'000'000'000;
    const std::int64_t not_before_ns = stamp && stamp->born_ns != 0 ? stamp->born_ns - kTimeSteps : 0;
    std::vector<std::size_t> changed;
    const auto remove = [&](std::size_t i) {
      bool was_changed = false;
      if (!remove_written_file(folder_fd, (*written)[i], not_before_ns, spared, content_of(i), was_changed)) {
        done = false;
      }
      if (was_changed) changed.push_back(i);
    };
    for (std::size_t i = 1; i < written->size(); ++i) remove(i);
    if (done && !written->empty()) remove(0);
    if (more.kept_changed != nullptr) {
      for (const std::size_t i : changed) more.kept_changed->push_back(path / (*written)[i]);
    }
    remove_emptied_folders(folder_fd, *written);
    if (done) remove_if_only_folders();
  } else if (stamp && proves_identity(*stamp)) {
    std::error_code ec;
    fs::remove_all(path, ec);
    done = !ec;
  } else {
    // Perhaps the export's, perhaps a folder the lawyer made at its path since: it goes only
    // where it holds no file at all.
    remove_if_only_folders();
  }
  ::fsync(dir_fd);
  return done;
}
void set_replacement_probe_for_tests(std::function<void()> hook) { replacement_probe.set(std::move(hook)); }

void set_aside_probe_for_tests(std::function<void()> hook) { aside_probe.set(std::move(hook)); }

void set_flush_probe_for_tests(std::function<void()> hook) { flush_probe.set(std::move(hook)); }

void ignore_birth_times_for_tests(bool ignore) { birth_times_ignored.store(ignore); }

ReplacementFile::ReplacementFile(const fs::path& target, Temporary temporary, unsigned mode, Leftovers leftovers,
                                 Note note)
    : target_(target), tag_(target_tag(target.filename().string())), mode_(mode), note_(std::move(note)) {
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  dir_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd_ < 0) throw_io("cannot create a file in", dir, errno);
  open_file(temporary, leftovers);
}

ReplacementFile::ReplacementFile(int folder_fd, const fs::path& target, Temporary temporary, unsigned mode,
                                 Leftovers leftovers, Note note)
    : target_(target), tag_(target_tag(target.filename().string())), mode_(mode), note_(std::move(note)) {
  dir_fd_ = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (dir_fd_ < 0) {
    throw_io("cannot create a file in", target.parent_path().empty() ? fs::path(".") : target.parent_path(), errno);
  }
  open_file(temporary, leftovers);
}

void ReplacementFile::open_file(Temporary temporary, Leftovers leftovers) {
  const fs::path& target = target_;
  const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  if (leftovers == Leftovers::RemovedFirst) {
    remove_leftover_siblings(dir_fd_, target.filename().string());
    leftovers_removed_ = true;
  }
  if (temporary == Temporary::UnnamedWhereSupported) {
    // Readable too: where it cannot be linked in, its bytes are copied to a named file.
    fd_ = ::openat(dir_fd_, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateMode);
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
  if (fd_ < 0) {
    try {
      fd_ = open_named_sibling();
    } catch (...) {
      ::close(dir_fd_);
      throw;
    }
  }
  hold_sibling_lock(fd_);
}

int ReplacementFile::open_named_sibling(const std::string& name_given) {
  for (;;) {
    std::string name = name_given.empty() ? fresh_sibling_name(tag_) : name_given;
    if (name_given.empty() && note_) {
      // Noted before the name exists, so that a kill right after it leaves a noted sibling.
      before_file_change(dir_fd_);
      note_(writing_note(name));
    }
    before_file_change(dir_fd_);
    const int fd = ::openat(dir_fd_, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, kPrivateMode);
    if (fd >= 0) {
      name_ = std::move(name);
      return fd;
    }
    if (errno != EEXIST || !name_given.empty()) {
      throw_io("cannot create a file in", target_.parent_path().empty() ? fs::path(".") : target_.parent_path(),
               errno);
    }
  }
}

ReplacementFile::~ReplacementFile() {
  if (!placed_) {
    discard();
  } else if (!kept_) {
    take_back();
  }
  if (fd_ >= 0) ::close(fd_);
  if (dir_fd_ >= 0) ::close(dir_fd_);
}

void ReplacementFile::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);  // an unnamed file is gone with its last descriptor
  fd_ = -1;
  if (!name_.empty()) ::unlinkat(dir_fd_, name_.c_str(), 0);
  name_.clear();
  // An old file set aside by a placing that failed and could not be put back at once.
  if (!old_name_.empty()) take_back_in(dir_fd_, target_.filename().string(), Placing{FileStamp{}, old_name_, ""});
  old_name_.clear();
}

void ReplacementFile::take_back() noexcept {
  // The file's own lock goes first: the take-back removes only siblings that no one holds.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  take_back_in(dir_fd_, target_.filename().string(), Placing{placed_stamp_, old_name_, ""});
}

void ReplacementFile::write(std::string_view bytes) {
  flushed_ = false;
  content_.clear();
  before_file_change(dir_fd_);
  write_all(fd_, bytes, target_);
  // The bytes as handed to the file: a read back may not give them (a FAT driver once returned
  // fewer right after they were written).
  if (hashed_bytes_ >= 0) {
    hasher_.update(bytes);
    hashed_bytes_ += static_cast<std::int64_t>(bytes.size());
  }
}

void ReplacementFile::wrote_through_fd(std::string content) {
  content_ = std::move(content);
  hashed_bytes_ = -1;  // the hash given stands for the whole file
}

ReplacementFile::Placing ReplacementFile::writing_note(std::string aside) {
  if (mount_depth_ < 0) {
    mount_depth_ = mount_depth_of(dir_fd_);
    drive_ = drive_of(dir_fd_);
  }
  Placing placing{.file = {}, .aside = std::move(aside), .set_aside = {}, .written = false};
  placing.mount_depth = mount_depth_;
  placing.drive = drive_;
  return placing;
}

void ReplacementFile::flush_file() {
  flush_probe();
  before_file_change(dir_fd_);
  if (::fsync(fd_) != 0) throw_io("cannot flush", target_, errno);
  flushed_ = true;
}

void ReplacementFile::flush() { flush_file(); }

void ReplacementFile::take_content() {
  if (!content_.empty()) return;
  struct stat info {};
  if (hashed_bytes_ >= 0 && ::fstat(fd_, &info) == 0 && info.st_size == hashed_bytes_) {
    content_ = content_of_hash(hasher_);
    return;
  }
  // Written through fd() by a caller that gave no hash: the bytes are read back.
  std::optional<std::string> content = content_of_open_file(fd_);
  if (!content) throw_io("cannot read", target_, errno);
  content_ = std::move(*content);
}

fs::path ReplacementFile::current_target() const {
  const FolderNow folder = folder_now(dir_fd_);
  return folder.path ? *folder.path / target_.filename() : target_;
}

void ReplacementFile::commit() {
  place();
  keep();
}

void ReplacementFile::switch_to_named_copy(const std::string& name) {
  const int named = open_named_sibling(name);
  hold_sibling_lock(named);
  try {
    before_file_change(dir_fd_);
    Blake3 copied;
    copy_file_content(fd_, named, target_, [&](std::string_view bytes) { copied.update(bytes); });
    const std::string content = content_of_hash(copied);
    // The copy holds what was read back of the unnamed file: where that is not what was
    // written, it is no copy of it.
    if (!content_.empty() && content != content_) {
      throw AppError::io("cannot write " + target_.string() + ": the copy differs from the file written");
    }
    content_ = content;
    before_file_change(dir_fd_);
    if (::fsync(named) != 0) throw_io("cannot flush", target_, errno);
  } catch (...) {
    ::close(named);
    ::unlinkat(dir_fd_, name_.c_str(), 0);
    name_.clear();
    throw;
  }
  ::close(fd_);
  fd_ = named;
}

void ReplacementFile::set_old_file_aside(const std::string& target_name) {
  // The old file takes its sibling name first (recorded by prepare_placing), so that whatever a
  // kill leaves, the old file is still there to go back.
  struct stat taken {};
  if (::fstatat(dir_fd_, set_aside_.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0) {
    throw_io("cannot write", target_, EEXIST);
  }
  if (rename_in(dir_fd_, target_name, set_aside_, 0) != 0) throw_io("cannot write", target_, errno);
  old_name_ = set_aside_;
  aside_probe();
  if (rename_in(dir_fd_, name_, target_name, 0) != 0) {
    const int err = errno;
    if (rename_in(dir_fd_, old_name_, target_name, RENAME_NOREPLACE) == 0 ||
        rename_in(dir_fd_, old_name_, target_name, 0) == 0) {
      old_name_.clear();
    }
    throw_io("cannot write", target_, err);
  }
  name_.clear();
}

void ReplacementFile::give_asked_mode() {
  const mode_t mode = static_cast<mode_t>(mode_) & ~process_umask();
  if (mode == kPrivateMode) return;
  before_file_change(dir_fd_);
  // Where the file system keeps no modes (FAT), the call fails and nothing is lost.
  ::fchmod(fd_, mode);
}

void ReplacementFile::place() {
  if (!flushed_) flush_file();
  give_asked_mode();
  const std::string target_name = target_.filename().string();
  if (name_.empty()) {
    // A new target gets the file in one step, never seen under another name. An existing one
    // cannot be replaced by a link: the file takes a short name first and is swapped in.
    before_file_change(dir_fd_);
    if (link_unnamed_file(fd_, dir_fd_, target_name.c_str()) == 0) {
      placed_ = true;
    } else if (errno == EEXIST) {
      for (;;) {
        std::string name = fresh_sibling_name(tag_);
        before_file_change(dir_fd_);
        if (link_unnamed_file(fd_, dir_fd_, name.c_str()) == 0) {
          name_ = std::move(name);
          break;
        }
        if (errno == EEXIST) continue;
        if (!refuses_linking(errno)) throw_io("cannot write", target_, errno);
        switch_to_named_copy();
        give_asked_mode();
        break;
      }
    } else if (refuses_linking(errno)) {
      switch_to_named_copy();
      give_asked_mode();
    } else {
      throw_io("cannot write", target_, errno);
    }
  }
  placed_stamp_ = stamp_of_open_file(fd_, target_);
  if (!placed_) {
    // A target that exists is swapped with the new file, so that it can be put back until
    // keep(); where the file system cannot swap names, it is set aside first.
    if (rename_in(dir_fd_, name_, target_name, RENAME_NOREPLACE) == 0) {
      name_.clear();
    } else if (errno == EEXIST || refuses_rename_flags(errno)) {
      struct stat there {};
      const bool exists = ::fstatat(dir_fd_, target_name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0;
      if (exists && S_ISDIR(there.st_mode)) throw_io("cannot write", target_, EISDIR);
      if (exists) replacement_probe();
      if (!exists) {
        // Names cannot be kept from replacing here: the target was free a moment ago.
        if (rename_in(dir_fd_, name_, target_name, 0) != 0) throw_io("cannot write", target_, errno);
        name_.clear();
      } else if (rename_in(dir_fd_, name_, target_name, RENAME_EXCHANGE) == 0) {
        old_name_ = name_;
        name_.clear();
      } else if (refuses_rename_flags(errno) && set_aside_.empty()) {
        // No record names a sibling for the old file (a file of the data folder, replaced
        // whole): it is replaced at once, never missing from its name.
        if (rename_in(dir_fd_, name_, target_name, 0) != 0) throw_io("cannot write", target_, errno);
        name_.clear();
      } else if (refuses_rename_flags(errno)) {
        set_old_file_aside(target_name);
      } else {
        throw_io("cannot write", target_, errno);
      }
    } else {
      throw_io("cannot write", target_, errno);  // the sibling is removed with the object
    }
    placed_ = true;
  }
  // A failure here leaves a complete file either way.
  before_file_change(dir_fd_);
  ::fsync(dir_fd_);
}

void ReplacementFile::prepare_placing(const Note& note, const std::vector<std::string>& spared) {
  if (!leftovers_removed_) {
    // This file's own sibling, if it has one, is locked and stays.
    remove_leftover_siblings(dir_fd_, target_.filename().string(), spared);
    leftovers_removed_ = true;
  }
  if (!flushed_) flush_file();
  take_content();
  set_aside_ = fresh_sibling_name(tag_);
  Placing common = writing_note({});
  common.written = true;
  common.set_aside = set_aside_;
  // What stands at the target now: the file the placing will replace, or none.
  const std::string target_name = target_.filename().string();
  if (const std::optional<Looked> there = look_at(dir_fd_, target_name.c_str(), 0); !there) {
    common.before = Placing::Before::Nothing;
  } else if (S_ISREG(there->mode)) {
    common.before = Placing::Before::File;
    common.before_size = there->stamp.size;
    common.before_modified_ns = there->stamp.modified_ns;
  }
  const auto placing_as = [&](std::string name) {
    Placing placing = common;
    placing.file = stamp_of_open_file(fd_, target_);
    placing.aside = std::move(name);
    placing.content = content_;
    return placing;
  };
  bool noted = false;
  while (name_.empty()) {
    // Noted before the name exists, so that a kill right after the link leaves a noted sibling.
    std::string name = fresh_sibling_name(tag_);
    before_file_change(dir_fd_);
    note(placing_as(name));
    before_file_change(dir_fd_);
    if (link_unnamed_file(fd_, dir_fd_, name.c_str()) == 0) {
      name_ = std::move(name);
      noted = true;  // a link leaves the file as noted
    } else if (errno != EEXIST) {
      if (!refuses_linking(errno)) throw_io("cannot write", target_, errno);
      // The copy is another file, made under the name just noted: noted first as a file still
      // being written (whatever a kill leaves of it goes whole), and again below once complete.
      before_file_change(dir_fd_);
      note(writing_note(name));
      switch_to_named_copy(name);
    }
  }
  if (!noted) {
    before_file_change(dir_fd_);
    note(placing_as(name_));
  }
}

bool ReplacementFile::keep() noexcept {
  bool gone = true;
  if (!old_name_.empty()) {
    // The removal is on the drive before the caller forgets the placing: a stick pulled out
    // right after would otherwise still hold the old file under its hidden name, with no record
    // left to find it by.
    if (remove_in(dir_fd_, old_name_) != 0 && errno != ENOENT) gone = false;
    if (gone && ::fsync(dir_fd_) != 0) gone = false;
  }
  old_name_.clear();
  name_.clear();
  kept_ = true;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  return gone;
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

}  // namespace pendrel::util
