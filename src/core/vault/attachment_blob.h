// Finding the sealed file and key of an attachment for serving or copying it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/util/secret.h"

namespace pendrel::vault {

// The data folder's folder of sealed files.
inline constexpr std::string_view kVaultFolderName = "vault";

// What serving or copying an attachment needs, taken from its row. The key is the unwrapped
// file key; it wipes itself when the value is dropped.
struct AttachmentBlobRef {
  std::filesystem::path path;
  std::string mime;
  std::string blake3;
  std::string filename;
  util::SecretBytes key;
  std::int64_t size = 0;
};

// Looks up the live (not soft-deleted) attachment `id` on the unlocked connection and unwraps
// its file key with the database key. The caller holds the application state's lock around
// this call only, and checks itself that the data is unlocked (AppError locked otherwise).
// Throws not_found "attachment" (no live row, or a stored blob name that is not of the exact
// form the vault writes), database (any failure of the query, a column of another type) or
// crypto (the key does not unwrap).
AttachmentBlobRef lookup_attachment_blob(db::Db& db, std::span<const std::uint8_t, 32> database_key,
                                         const std::filesystem::path& vault_dir, std::string_view id);

}  // namespace pendrel::vault
