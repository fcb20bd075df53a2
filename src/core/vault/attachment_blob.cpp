#include "core/vault/attachment_blob.h"

#include "core/util/app_error.h"
#include "core/vault/sealed_file.h"

namespace pendrel::vault {

AttachmentBlobRef lookup_attachment_blob(db::Db& db, std::span<const std::uint8_t, 32> database_key,
                                         const std::filesystem::path& vault_dir, std::string_view id) {
  std::string blob;
  std::string wrapped;
  AttachmentBlobRef ref;
  {
    db::Stmt stmt = db.prepare(
        "SELECT blob, wrapped_key, mime, size, blake3, filename FROM attachment "
        "WHERE id = ?1 AND deleted_at IS NULL");
    stmt.bind(1, id);
    if (!stmt.step()) throw AppError::not_found("attachment");
    blob = stmt.column_text(0);
    wrapped = stmt.column_text(1);
    ref.mime = stmt.column_text(2);
    ref.size = stmt.column_int64(3);
    ref.blake3 = stmt.column_text(4);
    ref.filename = stmt.column_text(5);
  }
  // Rows can come from another computer: only a name the vault itself would write becomes a
  // path, so a stored "../../x" or an absolute path never reaches the file system.
  if (!is_valid_blob_name(blob)) throw AppError::not_found("attachment");
  ref.path = vault_blob_path(vault_dir, blob);
  ref.key = unwrap_file_key(wrapped, database_key);
  return ref;
}

}  // namespace pendrel::vault
