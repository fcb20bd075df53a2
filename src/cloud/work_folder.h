// The folder a cloud backup, restore or sync pass works in: made when the pass needs it and
// removed, with whatever the pass left in it, when the pass ends.
#pragma once

#include <filesystem>

namespace pendrel::cloud {

// Creates `folder` and its missing parents. Throws AppError io.
void create_work_folder(const std::filesystem::path& folder);

// A work folder is removed with util::remove_all_quietly: what a failed removal leaves is
// removed by the next pass that uses the folder, which starts from an empty one.

}  // namespace pendrel::cloud
