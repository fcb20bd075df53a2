// Files of the data folder: private folders and whole-file replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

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
// Whether `err`, from opening an unnamed file, says that the file system refuses unnamed files
// (where a named file may still be made) rather than any other failure.
bool refuses_unnamed_files(int err);

// A new file that takes the place of `target` only when committed, for a target in a folder
// the user chose: no file of the user's is overwritten on the way, a name of up to 255 bytes
// fits, and a failure or a killed process leaves nothing beside the target. The file is
// written unnamed (O_TMPFILE) where the file system allows it; elsewhere under a short fresh
// sibling name (".pendrel-XXXXXX"), which only a killed process can leave behind.
class ReplacementFile {
 public:
  enum class Temporary {
    UnnamedWhereSupported,
    Named,  // the fallback itself, for file systems that refuse unnamed files and for tests
  };
  // Creates the temporary file in the target's folder with `mode` (less the umask): 0600 for
  // what holds client data, 0666 for a copy that becomes the user's own file. Throws AppError io.
  explicit ReplacementFile(const std::filesystem::path& target,
                           Temporary temporary = Temporary::UnnamedWhereSupported, unsigned mode = 0600);
  ReplacementFile(const ReplacementFile&) = delete;
  ReplacementFile& operator=(const ReplacementFile&) = delete;
  // Drops the file unless it was committed; the target stays as it was.
  ~ReplacementFile();

  // The open file, for writes of the caller's own (at any offset); stays the object's.
  int fd() const { return fd_; }
  // Whether the file has no name until commit().
  bool unnamed() const { return name_.empty(); }
  // Appends all of `bytes`. Throws AppError io.
  void write(std::string_view bytes);
  // Flushes the file to the device, puts it at the target's name (replacing what is there,
  // never a folder) and syncs the folder. Throws AppError io; the target is then unchanged.
  void commit();

 private:
  void discard() noexcept;

  std::filesystem::path target_;
  int dir_fd_ = -1;   // the target's folder, held so that every step works in one folder
  int fd_ = -1;
  std::string name_;  // the named temporary's file name; empty for an unnamed file
  bool committed_ = false;
};

// Writes `bytes` through a ReplacementFile. Throws AppError io.
void replace_via_unique_tmp(const std::filesystem::path& target, std::string_view bytes);

// The same with the bytes handed over in pieces: `fill` is called once with a sink that
// appends each piece, and the target is replaced only when `fill` returns. What `fill` throws
// is passed on, with nothing left behind. Throws AppError io.
using PieceFiller = std::function<void(const std::function<void(std::string_view bytes)>& sink)>;
void replace_via_unique_tmp_in_pieces(const std::filesystem::path& target, const PieceFiller& fill);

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

}  // namespace pendrel::util
