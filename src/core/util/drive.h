// Which drive a folder is on, told by the drive itself rather than by where it is mounted: a
// stick pulled out and put back comes under another device number and often another device
// name, and another stick may be mounted at the very same place meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pendrel::util {

// The identity of the drive that holds the folder open as `dir_fd`, as the system reads it for
// the folder's mount (/proc/self/mountinfo): for a file system on a block device (a disk, a
// stick, whatever driver mounts it), "uuid:" and its file system's UUID or serial number, the
// same on any device it is attached to; for one of no device (an office share, a FUSE folder,
// a memory file system), its type and source ("cifs://server/share"). Empty where it cannot be
// told: the mount table cannot be read, a block device's file system shows no UUID here (no
// /dev/disk/by-uuid and the device not readable by this user, or a file system of serial 0),
// or a FUSE file system's source names nothing of its own (a phone's shows the driver's name,
// the same for every phone). The system's own root file system, which no drive can take the
// place of, is "root:" and its type where its UUID cannot be read.
std::string drive_of(int dir_fd);
// The same for the folder `folder`; empty where it cannot be opened.
std::string drive_of(const std::filesystem::path& folder);

// The identity of the drive of the mount `mount_id` in the text of a mountinfo table, as
// drive_of tells it: `uuid_of` gives the UUID of the file system on a block device named by its
// path (empty where it cannot be told). Empty where the table has no such mount.
std::string drive_in_mountinfo(std::string_view mountinfo, long mount_id,
                               const std::function<std::string(const std::string& device)>& uuid_of);

// A mount as this process's mount table (/proc/self/mountinfo) shows it.
struct MountEntry {
  long id = 0;
  std::string device;           // its file system's device number, "major:minor"
  std::filesystem::path root;   // the folder of its file system it shows ("/" unless a bind mount shows one inside)
  std::filesystem::path point;  // where it is mounted
  std::string type;             // empty where the line names none
  std::string source;           // empty where the line names none
};

// The mounts of the text of a mountinfo table, in the order they were made (a later one on the
// same place hides the earlier); lines that do not read as mounts are left out.
std::vector<MountEntry> mounts_in(std::string_view mountinfo);

// This process's mounts: one read of a file the kernel makes, never of a mounted drive (a share
// that does not answer holds up no reader of it). nullopt where it cannot be read (no /proc).
std::optional<std::vector<MountEntry>> read_mount_table();

// The mount that shows the absolute `path` by its name alone (nothing on the way is looked at):
// the one of the deepest mount point above it, of two at one place the later. Null where none.
const MountEntry* mount_holding(const std::filesystem::path& path, const std::vector<MountEntry>& mounts);

// A field of /proc/self/mountinfo as it reads, its spaces, tabs, newlines and backslashes
// written in octal (\040) there.
std::string unescaped_mount_field(std::string_view field);

}  // namespace pendrel::util
