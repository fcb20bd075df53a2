// Plain file helpers: private folders, whole-file replacement in the data folder, unnamed files
// and bounded reads. Placing a file in a folder of the lawyer's is in placing.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Placing files in folders of the lawyer's, reached through this header by callers of old.
#include "core/util/placing.h"

namespace pendrel::util {

// AppError io "<what> <path>: <system reason of err>", the one form of a failed file call.
[[noreturn]] void throw_io(const std::string& what, const std::filesystem::path& path, int err);

// Writes all of `bytes` to `fd`, retrying interrupted and short writes; the descriptor stays
// open. AppError io naming `path`.
void write_all(int fd, std::string_view bytes, const std::filesystem::path& path);

// Creates the folder and its missing parents. Folders this call creates get mode 0700 (the
// data folder holds client secrets). Throws AppError io.
void create_private_dir(const std::filesystem::path& dir);

// An existing folder of this user that others may enter or read (a data folder made by hand,
// or unpacked with looser modes) is set to 0700. A missing folder is left missing; failures
// are ignored (the folder works as before).
void tighten_private_dir(const std::filesystem::path& dir);

// The temporary sibling of a target: its extension replaced by "tmp", or ".tmp" appended when
// the name has none (config.json -> config.tmp, last_active -> last_active.tmp).
std::filesystem::path tmp_sibling(const std::filesystem::path& target);

// Writes `bytes` to the temporary sibling (mode 0600), flushes it to the device, renames it
// over the target and syncs the folder, so the target is never half-written. On failure the
// target keeps its old content and the sibling is left behind. Throws AppError io.
void replace_via_tmp(const std::filesystem::path& target, std::string_view bytes);

// The path through which an unnamed file (O_TMPFILE) can be given a name: linkat(2) with
// AT_EMPTY_PATH needs a privilege that a user's program lacks, the descriptor's entry in /proc
// does not (linkat with AT_SYMLINK_FOLLOW).
std::string proc_path_of(int fd);
// Where a folder held open through `dir_fd` is now: its path as the system names it, or that it
// was removed. Neither where the system cannot tell (no descriptor, the process files unreadable).
struct FolderNow {
  bool removed = false;
  std::optional<std::filesystem::path> path;
};
FolderNow folder_now(int dir_fd);
// Whether `err`, from opening an unnamed file, says that the file system refuses unnamed files
// (where a named file may still be made) rather than any other failure.
bool refuses_unnamed_files(int err);
// Links the unnamed file `fd` in as `name` of the folder `dir_fd` through proc_path_of: 0, or
// -1 with errno as linkat's.
int link_unnamed_file(int fd, int dir_fd, const char* name);
// Tests only: every link_unnamed_file fails with `err` until called again with 0, as on a file
// system that cannot link unnamed files in.
void fail_unnamed_links_for_tests(int err);
// Whether `err`, from link_unnamed_file, says that it cannot be
// given a name this way (another file system behind /proc, a link the system forbids) while a
// named file may still be made and renamed in.
bool refuses_linking(int err);
// renameat2(2) of `from` in the folder `from_dir` to `to` in `to_dir` with `flags`, and
// unlinkat(2) of the file `name` in `dir_fd`, with the test faults below: 0, or -1 with errno.
int rename_at(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
int remove_at(int dir_fd, const char* name);
// Whether `err` from renameat2 says that the file system does not take the flags asked for.
bool refuses_rename_flags(int err);
// Gives `from` (of the folder `from_dir`) the name `to` (of `to_dir`) only where `to` is free: 0,
// or -1 with errno (EEXIST where `to` is taken). Where the file system cannot rename without
// replacing (FUSE folders, network shares), a file gets `to` as a second name and then loses
// `from` (the second name undone where `from` cannot be removed); a kill in between leaves both,
// so a `to` found to be the same file as `from` counts as free, and `from` is dropped. Where the
// file system makes no second names either (FAT; a folder), or without `second_name_first` (for
// a folder no other program writes in, whose recovery goes by what lies under each name), `to` is
// looked at just before a plain rename.
int rename_without_replacing(int from_dir, const char* from, int to_dir, const char* to,
                             bool second_name_first = true);
// Tests only: every rename that asks for any of `flags` (RENAME_NOREPLACE, RENAME_EXCHANGE)
// fails with EINVAL until called again with 0, as in a folder of a file system that refuses them
// (a FUSE folder, a network share).
void refuse_rename_flags_for_tests(unsigned flags);
// Tests only: every rename, removal and second name made through the calls above fails with
// `err` until called again with 0, as in a read-only folder.
void refuse_folder_changes_for_tests(int err);
// Tests only: `hook` is called before every call by which the calls above, and the placing of a
// file and its take-backs, change a file or a folder: each point where a kill may come (empty:
// nothing is called). The second form is told the folder changed (open as `dir_fd`; AT_FDCWD
// where the change names its files by full paths): for a test that counts the changes of some
// folders only.
void set_change_probe_for_tests(std::function<void()> hook);
void set_folder_change_probe_for_tests(std::function<void(int dir_fd)> hook);
// Calls the hook of set_change_probe_for_tests, where one is set, for a change in the folder
// open as `dir_fd`.
void before_file_change(int dir_fd);
// Copies everything of the file open as `from` (for reading, from its start) to `to` at its
// current offset, handing each piece written to `each` where given. AppError io naming `path`.
void copy_file_content(int from, int to, const std::filesystem::path& path,
                       const std::function<void(std::string_view bytes)>& each = {});

// How much of a small file of the data folder (keys.json, config.json, the device file) is
// ever read.
inline constexpr std::size_t kSmallFileLimit = 64 * 1024;

// Opens `path` for reading only when it is a regular file: the open never waits (O_NONBLOCK,
// so a pipe put in its place cannot hang the caller) and the opened file is checked (fstat)
// before anything is read. Throws AppError io when it is missing, not a regular file or cannot
// be opened. The descriptor is the caller's to close.
int open_regular_file(const std::filesystem::path& path);

// The whole content of a small regular file, read through open_regular_file; nullopt when the
// file does not exist. Throws AppError io when it is not a regular file, is larger than `limit`
// bytes (checked while reading too: a file may grow) or cannot be read.
std::optional<std::string> read_small_file(const std::filesystem::path& path,
                                           std::size_t limit = kSmallFileLimit);

// Removes a file, or a folder with all it holds, ignoring every failure: for what a step made
// and no longer needs, where nothing is lost when the removal fails (the next run looks again).
void remove_all_quietly(const std::filesystem::path& path);

// The names in the folder open as `dir_fd` ("." and ".." left out), read through a descriptor of
// its own; empty when the folder cannot be read.
std::vector<std::string> names_in_folder(int dir_fd);

}  // namespace pendrel::util
