// Files of the data folder: private folders and whole-file replacement.
#pragma once

#include <filesystem>
#include <string_view>

namespace pendrel::util {

// Creates the folder and its missing parents. Folders this call creates get mode 0700 (the
// data folder holds client secrets). Throws AppError io.
void create_private_dir(const std::filesystem::path& dir);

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

}  // namespace pendrel::util
