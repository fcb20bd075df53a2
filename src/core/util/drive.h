// Which drive a folder is on, told by the drive itself rather than by where it is mounted: a
// stick pulled out and put back comes under another device number and often another device
// name, and another stick may be mounted at the very same place meanwhile.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pendrel::util {

// The identity of the drive that holds the folder open as `dir_fd`, as the system reads it for
// the folder's mount (/proc/self/mountinfo): for a file system on a block device (a disk, a
// stick, whatever driver mounts it), "uuid:" and its file system's UUID or serial number, the
// same on any device it is attached to; for one of no device (an office share, a FUSE folder,
// a memory file system), its type and source ("cifs://server/share"). Empty where it cannot be
// told: the mount table cannot be read, or a block device's file system shows no UUID here (no
// /dev/disk/by-uuid and the device not readable by this user).
std::string drive_of(int dir_fd);
// The same for the folder `folder`; empty where it cannot be opened.
std::string drive_of(const std::filesystem::path& folder);

// The identity of the drive of the mount `mount_id` in the text of a mountinfo table, as
// drive_of tells it: `uuid_of` gives the UUID of the file system on a block device named by its
// path (empty where it cannot be told). Empty where the table has no such mount.
std::string drive_in_mountinfo(std::string_view mountinfo, long mount_id,
                               const std::function<std::string(const std::string& device)>& uuid_of);

// A field of /proc/self/mountinfo as it reads, its spaces, tabs, newlines and backslashes
// written in octal (\040) there.
std::string unescaped_mount_field(std::string_view field);

}  // namespace pendrel::util
