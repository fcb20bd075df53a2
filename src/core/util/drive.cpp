#include "core/util/drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <blkid/blkid.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"
#include "core/util/files.h"
#include "core/util/proc_files.h"

namespace pendrel::util {

namespace fs = std::filesystem;

namespace {

// Where the system names block devices by their file systems' UUIDs (udev keeps it).
constexpr char kByUuid[] = "/dev/disk/by-uuid";
// A mount table longer than this is none a desktop has.
constexpr std::size_t kMountTableLimit = std::size_t{8} << 20;

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  while (!line.empty()) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string_view::npos) break;
    line.remove_prefix(start);
    const std::size_t end = std::min(line.find(' '), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
  return fields;
}

// The UUID of the file system on the block device `device`: by the system's names where it
// keeps them (readable by every user), else read from the device where this user may.
std::string uuid_of_device(const std::string& device) {
  struct stat named {};
  if (::stat(device.c_str(), &named) != 0 || !S_ISBLK(named.st_mode)) return {};
  if (DIR* dir = ::opendir(kByUuid); dir != nullptr) {
    std::string uuid;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      struct stat linked {};
      if (::fstatat(::dirfd(dir), entry->d_name, &linked, 0) == 0 && S_ISBLK(linked.st_mode) &&
          linked.st_rdev == named.st_rdev) {
        uuid = name;
        break;
      }
    }
    ::closedir(dir);
    if (!uuid.empty()) return uuid;
  }
  blkid_probe probe = blkid_new_probe_from_filename(device.c_str());
  if (probe == nullptr) return {};
  std::string uuid;
  blkid_probe_enable_superblocks(probe, 1);
  blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID);
  const char* value = nullptr;
  if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, "UUID", &value, nullptr) == 0 &&
      value != nullptr) {
    uuid = value;
  }
  blkid_free_probe(probe);
  return uuid;
}

// The mount of the folder open as `dir_fd`, as the mount table numbers it; nullopt where it
// cannot be read.
std::optional<long> mount_id_of(int dir_fd) {
  try {
    const std::optional<std::string> info = read_small_file(proc_file("self/fdinfo/" + std::to_string(dir_fd)));
    if (!info) return std::nullopt;
    constexpr std::string_view kField = "mnt_id:";
    std::size_t at = info->find(kField);
    if (at == std::string::npos || (at != 0 && (*info)[at - 1] != '\n')) return std::nullopt;
    at += kField.size();
    char* end = nullptr;
    const long id = std::strtol(info->c_str() + at, &end, 10);
    if (end == info->c_str() + at) return std::nullopt;
    return id;
  } catch (const AppError&) {
    return std::nullopt;
  }
}

}  // namespace

std::string unescaped_mount_field(std::string_view field) {
  auto octal = [](char c) { return c >= '0' && c <= '7'; };
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) && octal(field[i + 3])) {
      out += static_cast<char>(((field[i + 1] - '0') << 6) | ((field[i + 2] - '0') << 3) | (field[i + 3] - '0'));
      i += 3;
    } else {
      out += field[i];
    }
  }
  return out;
}

std::vector<MountEntry> mounts_in(std::string_view mountinfo) {
  std::vector<MountEntry> mounts;
  while (!mountinfo.empty()) {
    const std::size_t end = std::min(mountinfo.find('\n'), mountinfo.size());
    const std::vector<std::string_view> fields = fields_of(mountinfo.substr(0, end));
    mountinfo.remove_prefix(std::min(end + 1, mountinfo.size()));
    if (fields.size() < 5) continue;
    MountEntry mount;
    const std::string id(fields[0]);
    char* id_end = nullptr;
    mount.id = std::strtol(id.c_str(), &id_end, 10);
    if (id_end == id.c_str() || *id_end != '\0') continue;
    mount.device = fields[2];
    mount.root = unescaped_mount_field(fields[3]);
    mount.point = unescaped_mount_field(fields[4]);
    // The mount's own fields, then optional ones, then "-", its type, its source.
    std::size_t dash = 6;
    while (dash < fields.size() && fields[dash] != "-") ++dash;
    if (dash + 2 < fields.size()) {
      mount.type = unescaped_mount_field(fields[dash + 1]);
      mount.source = unescaped_mount_field(fields[dash + 2]);
    }
    mounts.push_back(std::move(mount));
  }
  return mounts;
}

std::optional<std::vector<MountEntry>> read_mount_table() {
  try {
    const std::optional<std::string> table = read_small_file(proc_file("self/mountinfo"), kMountTableLimit);
    if (!table) return std::nullopt;
    return mounts_in(*table);
  } catch (const AppError&) {
    return std::nullopt;
  }
}

const MountEntry* mount_holding(const fs::path& path, const std::vector<MountEntry>& mounts) {
  const MountEntry* best = nullptr;
  std::ptrdiff_t depth = -1;
  for (const MountEntry& mount : mounts) {
    if (!lies_within(path, mount.point)) continue;
    const std::ptrdiff_t parts = std::distance(mount.point.begin(), mount.point.end());
    if (parts >= depth) {
      best = &mount;
      depth = parts;
    }
  }
  return best;
}

namespace {

// The identity of the drive of `mount`, as drive_of tells it.
std::string drive_of_mount(const MountEntry& mount, const std::vector<MountEntry>& mounts,
                           const std::function<std::string(const std::string& device)>& uuid_of) {
  if (mount.type.empty() || mount.source.empty()) return {};
  // A device's name may be another drive's once this one is pulled out: only its file
  // system's UUID tells it, and where that cannot be read, nothing does. A serial of zeros is
  // that of every stick formatted without one.
  if (mount.source.starts_with("/dev/")) {
    const std::string uuid = uuid_of(mount.source);
    if (uuid.find_first_not_of("0-") != std::string::npos) return "uuid:" + uuid;
    // The file system the system runs from, wherever it shows (a bind mount of a folder of it
    // too), is never another drive put in its place.
    const MountEntry* root = mount_holding("/", mounts);
    return root != nullptr && root->device == mount.device ? "root:" + mount.type : std::string();
  }
  // A FUSE file system of no device tells itself by its source only where the source names a
  // folder or a server ("/home/ana/Fuente", "ana@host:/docs"); a phone's driver names itself.
  if (mount.type.starts_with("fuse") && mount.source.find_first_of("/:") == std::string::npos) return {};
  return mount.type + ":" + mount.source;
}

std::string drive_of_mount_id(const std::vector<MountEntry>& mounts, long mount_id,
                              const std::function<std::string(const std::string& device)>& uuid_of) {
  const auto mount = std::find_if(mounts.begin(), mounts.end(), [&](const MountEntry& m) { return m.id == mount_id; });
  return mount == mounts.end() ? std::string() : drive_of_mount(*mount, mounts, uuid_of);
}

}  // namespace

std::string drive_in_mountinfo(std::string_view mountinfo, long mount_id,
                               const std::function<std::string(const std::string& device)>& uuid_of) {
  return drive_of_mount_id(mounts_in(mountinfo), mount_id, uuid_of);
}

std::string drive_of(int dir_fd) {
  const std::optional<long> mount = mount_id_of(dir_fd);
  if (!mount) return {};
  const std::optional<std::vector<MountEntry>> mounts = read_mount_table();
  return mounts ? drive_of_mount_id(*mounts, *mount, uuid_of_device) : std::string();
}

std::string drive_of(const fs::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string drive = drive_of(fd);
  ::close(fd);
  return drive;
}

}  // namespace pendrel::util
