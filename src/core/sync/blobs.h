// Attachment files on their way between computers. A merged row that names a file this
// computer lacks leaves the name in sync_blob_wanted (merge.h); the sync pass asks which wanted
// files are still missing, downloads them, and hands each download to admit_wanted_blob, which
// alone decides whether it enters the vault. Every call runs under the application state's lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace pendrel::sync {

// A name of the form the vault writes: exactly 32 hexadecimal digits. Names arrive in rows of
// other computers; only such a name ever becomes part of a path.
bool is_blob_name(std::string_view name);

// <data folder>/vault/<first two>/<name> for a blob name; AppError validation "invalid file
// name" for any other name.
std::filesystem::path checked_vault_blob_path(const std::filesystem::path& data_dir, std::string_view name);

// The wanted names whose file is not in the vault yet, ascending. A wanted name whose file has
// arrived meanwhile, or that is no blob name, is forgotten on the way. Throws db::Error.
std::vector<std::string> missing_wanted_blobs(db::Db& db, const std::filesystem::path& data_dir);

// Lets the downloaded file `downloaded` into the vault as blob `name`: its header, exact size
// and every segment must open under the file key of an attachment row that names it; then it
// is moved into place and the name is no longer wanted. A file that fails is left where it is
// for the caller to remove, and the name stays wanted for a later pass. Throws AppError
// validation (not a blob name), not_found "attachment" (no row names it), crypto (the key does
// not unwrap or the file does not authenticate), io (the vault folder or the move), or
// db::Error.
void admit_wanted_blob(db::Db& db, std::span<const std::uint8_t, 32> database_key,
                       const std::filesystem::path& data_dir, std::string_view name,
                       const std::filesystem::path& downloaded);

}  // namespace pendrel::sync
