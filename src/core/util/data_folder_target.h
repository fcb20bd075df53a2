// The one check that every writer to a place the lawyer picks makes before it writes: the
// program's own data folder is never a target. A plain file there, beside the sealed vault and
// the encrypted database, would leave client data in clear; one written over the database, the
// key file or a sealed file would lose the data for good.
#pragma once

#include <filesystem>

namespace pendrel::util {

// The path made absolute, with its existing parts resolved (links, ".", "..") and the rest
// made plain.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// Whether `path` is `folder` or lies below it, name by name (neither is resolved).
bool lies_within(const std::filesystem::path& path, const std::filesystem::path& folder);

// True when writing to `target` (a file to be made or replaced, or a folder to write into)
// would write inside the data folder `data_dir` or over one of its files:
// - the target lies inside the data folder, or is the folder itself, once its existing parts
//   are resolved (a folder reached through a symbolic link, "..", a bind mount of the data
//   folder, which is told by its device and inode);
// - the target is a symbolic link, or a chain of them, that points into the data folder
//   (also a link whose file does not exist yet);
// - the target is an existing file with more than one name on the data folder's device, and
//   one of them is a file of the data folder (a hard link).
bool is_data_folder_target(const std::filesystem::path& target, const std::filesystem::path& data_dir);

// Throws AppError validation "cannot save inside the data folder" when is_data_folder_target.
void refuse_data_folder_target(const std::filesystem::path& target, const std::filesystem::path& data_dir);

}  // namespace pendrel::util
