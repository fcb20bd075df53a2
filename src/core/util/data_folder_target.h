// The one check that every writer to a place the lawyer picks makes before it writes: the
// program's own data folder is never a target. A plain file there, beside the sealed vault and
// the encrypted database, would leave client data in clear; one written over the database, the
// key file or a sealed file would lose the data for good.
//
// The data folder is known by its path and identity, by the mount table (a bind mount of any
// folder in it), and by a mark it carries: a file of random content made once in it (and in
// its folder of sealed files), which every view of the folder shows, also a view through
// another file system (FUSE) that has a device and inodes of its own. The mark is never synced or put in a
// backup, and a restore leaves it where it is; a copy of the whole folder carries it too, and
// is refused as well.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

namespace pendrel::util {

// The path made absolute, with its existing parts resolved (links, ".", "..") and the rest
// made plain.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, name by name (neither is resolved).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// A file's identity on this machine: its device and inode.
struct FileIdentity {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Whether a symbolic link at the end of the path is followed to its file or taken itself.
enum class LastLink { Followed, Taken };

// The identity of what `path` names; none when it does not exist or cannot be looked at.
std::optional<FileIdentity> identity_of(const std::filesystem::path& path, LastLink last);

// The mark's file name, in the data folder and in each of its marked folders.
inline constexpr std::string_view kDataFolderMarkName = "folder-mark";

// Gives the data folder its mark when it has none or an unusable one (random, made once), and
// copies the mark into its folder of sealed files (made when missing) when that one lacks it or
// holds another (a restore brings in a vault without it). Whatever is in the mark's place and
// is not the mark (a pipe, a link, a file too large, a folder) gives way to it; a folder with
// anything in it is set aside beside it, never removed. The process keeps the mark from then
// on, and marks the folder again with that one. Run at set-up, at every start and after a
// restore. Throws AppError io when the folder cannot be written.
void mark_data_folder(const std::filesystem::path& data_dir);

// True when writing to `target` (a file to be made or replaced, or a folder to write into)
// would write inside the data folder `data_dir` or over one of its files:
// - the target lies inside the data folder, or is the folder itself, once its existing parts
//   are resolved (a folder reached through a symbolic link, "..", a bind mount of the data
//   folder, which is told by its device and inode);
// - the target lies in a bind mount of the data folder or of a folder in it, as the mount
//   table (/proc/self/mountinfo, read once) names the folders it shows;
// - the target's folder, or a folder above it, carries the data folder's mark (a view of the
//   data folder or of its vault/ of any kind, a copy of the data folder). The mark is the one
//   this process kept since mark_data_folder; where the data folder or its vault no longer
//   shows it (removed, edited, replaced), it is placed there again first;
// - the target is a symbolic link, or a chain of them, that points into the data folder
//   (also a link whose file does not exist yet);
// - the target is an existing file with more than one name on the data folder's device, and
//   one of them is a file of the data folder (a hard link).
// A folder held open may be named as /proc/self/fd/N. Where the system's mount table cannot be
// read (no /proc), every target is refused. Looks at the disk (on a slow or hung share, for as
// long as it takes): call it without the program's state.
bool is_data_folder_target(const std::filesystem::path& target, const std::filesystem::path& data_dir);

// The refusal of a target where the mount table cannot be read (no /proc).
inline constexpr std::string_view kDataFolderUncheckable =
    "cannot tell that the place is outside the data folder: the system's process files (/proc) cannot be read";

// Throws AppError validation "cannot save inside the data folder" when is_data_folder_target;
// kDataFolderUncheckable instead for a target outside it by path where that is all that can be
// told (no /proc).
void refuse_data_folder_target(const std::filesystem::path& target, const std::filesystem::path& data_dir);

// Called before each folder of the target is looked at: a test holds the check there as a
// slow disk would. Empty: nothing.
void set_data_folder_check_probe_for_tests(std::function<void()> probe);

}  // namespace pendrel::util
