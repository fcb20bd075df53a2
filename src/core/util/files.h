// Files of the data folder: private folders and whole-file replacement.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::util {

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

// The same for a target in a folder the user chose: the sibling gets a fresh unique name
// (".<name>.XXXXXX"), so that no file of the user's is overwritten on the way, and it is
// removed again when the write fails. Throws AppError io.
void replace_via_unique_tmp(const std::filesystem::path& target, std::string_view bytes);

// The same with the bytes handed over in pieces: `fill` is called once with a sink that
// appends each piece to the sibling, and the target is replaced only when `fill` returns.
// What `fill` throws is passed on, with the sibling removed. Throws AppError io.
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

}  // namespace pendrel::util
