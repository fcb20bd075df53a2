#include "core/util/data_folder_target.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/crypto.h"
#include "core/util/drive.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/proc_files.h"
#include "core/util/test_probe.h"

namespace pendrel::util {

namespace fs = std::filesystem;

namespace {

// As many links as the system itself follows in one path.
constexpr int kMaxLinks = 40;

// The folder of sealed files, marked too: a view of it alone shows no folder above it.
constexpr std::string_view kMarkedFolder = "vault";

// The mark: this many random bytes, in hex.
constexpr std::size_t kMarkBytes = 32;

TestProbe probe;

// The mark in `folder`, when it holds one of the mark's form. One open and one read; never a
// link, and never anything but a plain file (a pipe planted there would block the read).
std::optional<std::string> mark_in(const fs::path& folder) {
  const fs::path path = folder / kDataFolderMarkName;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, kMarkBytes * 2 + 1> buffer{};
  struct stat info {};
  ssize_t got = -1;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) got = ::read(fd, buffer.data(), buffer.size());
  ::close(fd);
  if (got != static_cast<ssize_t>(kMarkBytes * 2)) return std::nullopt;
  std::string mark(buffer.data(), kMarkBytes * 2);
  for (const char c : mark) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return mark;
}

std::optional<FileIdentity> followed(const fs::path& path) { return identity_of(path, LastLink::Followed); }

// The marks this process read or made, by the data folder's resolved path: what a view of the
// folder is known by, whatever becomes of the file meanwhile.
std::mutex kept_mutex;
std::map<std::string, std::string>& kept_marks() {
  static auto* kept = new std::map<std::string, std::string>();
  return *kept;
}

std::optional<std::string> kept_mark(const fs::path& resolved) {
  std::lock_guard lock(kept_mutex);
  const auto& kept = kept_marks();
  if (auto it = kept.find(resolved.string()); it != kept.end()) return it->second;
  return std::nullopt;
}

// Places `mark` as the mark of `folder`, whatever is there: a file or a link is replaced, an
// empty folder removed, a folder with anything in it set aside under a name of its own (never
// removed: its files are not the program's).
void place_mark(const fs::path& folder, const std::string& mark) {
  const fs::path path = folder / kDataFolderMarkName;
  std::error_code ec;
  if (fs::is_directory(fs::symlink_status(path, ec)) && !fs::remove(path, ec)) {
    std::array<std::uint8_t, 6> bytes{};
    random_fill(bytes);
    const fs::path aside = folder / (std::string(kDataFolderMarkName) + ".set-aside-" + to_hex(bytes));
    if (::rename(path.c_str(), aside.c_str()) != 0) throw_io("cannot replace", path, errno);
  }
  replace_via_tmp(path, mark);
}

// The data folder's mark and its vault's, placed again where either is gone or unusable (removed,
// edited, a pipe, a link, a folder in its place): so that every view of the folder shows it.
// Best effort: a folder that cannot be written keeps what it has.
void keep_mark_in_place(const fs::path& data_dir, const std::string& mark) {
  for (const fs::path& folder : {data_dir, data_dir / kMarkedFolder}) {
    if (mark_in(folder) == mark) continue;
    try {
      place_mark(folder, mark);
    } catch (const std::exception&) {
    }
  }
}

// Where the absolute `path` lies on its file system: the device and the path from the file
// system's own root. A bind mount shows a folder under another path; this names it alike.
struct Placed {
  std::string device;
  fs::path within;
};
std::optional<Placed> placed(const fs::path& path, const std::vector<MountEntry>& mounts) {
  const MountEntry* best = mount_holding(path, mounts);
  if (best == nullptr) return std::nullopt;
  const fs::path rest = path.lexically_relative(best->point);
  return Placed{best->device, rest.empty() || rest == "." ? best->root : (best->root / rest).lexically_normal()};
}

struct DataFolder {
  fs::path path;                        // resolved
  std::optional<FileIdentity> identity; // none while it does not exist
  std::optional<std::string> mark;      // the mark kept since the start, else the one it has; none while none
  std::optional<std::string> found;     // another mark the folder or its vault shows now, where it could not be mended
  std::vector<MountEntry> mounts;
  std::optional<Placed> placed;         // on its file system
};

// The path with its folder resolved and its last name as it stands: what a write that
// replaces the name (renames over it) reaches, a link there included.
fs::path named(const fs::path& path) {
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return resolved_path(path);
  return resolved_path(path.parent_path()) / name;
}

bool inside(const fs::path& path, const DataFolder& data) {
  const fs::path real = named(path);
  if (lies_within(real, data.path)) return true;
  // A folder of the data folder mounted elsewhere (a bind mount of it or of any folder in it).
  if (data.placed) {
    const std::optional<Placed> at = placed(real, data.mounts);
    if (at && at->device == data.placed->device && lies_within(at->within, data.placed->within)) return true;
  }
  // The data folder under another name that no link explains: each existing folder on the
  // way up is compared with it by identity (a bind mount of it), and looked into for its mark
  // (any view of it or of its vault/).
  for (fs::path at = real;; at = at.parent_path()) {
    probe();
    if (data.identity && followed(at) == data.identity) return true;
    if (const std::optional<std::string> mark = mark_in(at); mark && (mark == data.mark || mark == data.found)) {
      return true;
    }
    if (at == at.parent_path()) return false;
  }
}

// Whether the existing file `target` is also one of the data folder's files under another
// name. Only a file with more than one name on the data folder's device can be, so the data
// folder is read only then.
bool is_hard_link_into(const fs::path& target, const DataFolder& data) {
  struct stat info {};
  if (!data.identity || ::stat(target.c_str(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode) || info.st_nlink < 2 || info.st_dev != data.identity->dev) return false;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(data.path, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    struct stat entry {};
    if (::lstat(it->path().c_str(), &entry) == 0 && S_ISREG(entry.st_mode) && entry.st_dev == info.st_dev &&
        entry.st_ino == info.st_ino) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::optional<FileIdentity> identity_of(const fs::path& path, LastLink last) {
  struct stat info {};
  const int status = last == LastLink::Followed ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info);
  if (status != 0) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
}

void mark_data_folder(const fs::path& data_dir) {
  const fs::path resolved = resolved_path(data_dir);
  // Kept from an earlier start in this process (a restore marks the folder again), else the
  // one the folder has, else a new one.
  std::optional<std::string> mark = kept_mark(resolved);
  if (!mark) mark = mark_in(data_dir);
  if (!mark) {
    std::array<std::uint8_t, kMarkBytes> bytes{};
    random_fill(bytes);
    mark = to_hex(bytes);
  }
  if (mark_in(data_dir) != mark) place_mark(data_dir, *mark);
  const fs::path folder = data_dir / kMarkedFolder;
  create_private_dir(folder);
  if (mark_in(folder) != mark) place_mark(folder, *mark);
  std::lock_guard lock(kept_mutex);
  kept_marks()[resolved.string()] = *mark;
}

fs::path resolved_path(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) absolute = path;
  fs::path real = fs::weakly_canonical(absolute, ec);
  return ec ? absolute.lexically_normal() : real;
}

bool lies_within(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing separator
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

bool is_data_folder_target(const fs::path& target, const fs::path& data_dir) {
  // Without the mount table a bind mount of a folder in the data folder cannot be told: every
  // target is refused.
  if (!proc_files_readable()) return true;
  DataFolder data{resolved_path(data_dir), followed(data_dir), std::nullopt, std::nullopt,
                  read_mount_table().value_or(std::vector<MountEntry>{}), std::nullopt};
  data.mark = kept_mark(data.path);
  if (data.mark) {
    keep_mark_in_place(data_dir, *data.mark);
    // What a view shows where the mark could not be placed again (a folder that refuses changes).
    for (const fs::path& folder : {data_dir, data_dir / kMarkedFolder}) {
      if (const std::optional<std::string> found = mark_in(folder); found && found != data.mark) data.found = found;
    }
  } else {
    data.mark = mark_in(data_dir);
  }
  if (data.identity) data.placed = placed(data.path, data.mounts);
  // The target as named, then each link it is, on the way to a name that is no link.
  std::error_code ec;
  fs::path at = fs::absolute(target, ec);
  if (ec) at = target;
  for (int links = 0; links <= kMaxLinks; ++links) {
    if (inside(at, data)) return true;
    if (!fs::is_symlink(fs::symlink_status(at, ec))) break;
    const fs::path link = fs::read_symlink(at, ec);
    if (ec) break;
    at = link.is_absolute() ? link : at.parent_path() / link;
  }
  return is_hard_link_into(target, data);
}

void refuse_data_folder_target(const fs::path& target, const fs::path& data_dir) {
  if (!is_data_folder_target(target, data_dir)) return;
  // Refused for want of the mount table, not for being inside: said as such, so that the
  // lawyer is not sent looking for the data folder in a plain folder.
  if (!proc_files_readable() && !lies_within(resolved_path(target), resolved_path(data_dir))) {
    throw AppError::validation(std::string(kDataFolderUncheckable));
  }
  throw AppError::validation("cannot save inside the data folder");
}

void set_data_folder_check_probe_for_tests(std::function<void()> hook) { probe.set(std::move(hook)); }

}  // namespace pendrel::util
