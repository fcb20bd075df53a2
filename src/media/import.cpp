#include "media/import.h"

#include "app/access.h"
#include "core/attachments/add.h"
#include "core/cases/access.h"
#include "core/util/scope_exit.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/put_file.h"
#include "core/vault/sealed_file.h"

namespace pendrel::media {

std::vector<attachments::Attachment> import_files(const app::AppState& state, const std::string& archive_id,
                                                  const std::optional<std::string>& case_id,
                                                  const std::vector<std::filesystem::path>& paths) {
  std::optional<attachments::ImportContext> context;
  {
    auto guard = state.lock();
    if (guard->is_locked()) throw AppError::locked();
    context = attachments::prepare_attachment_import(app::access_of(*guard), guard->data_dir, guard->open_db->key.span(),
                                                     archive_id, case_id);
  }

  // Each file's bytes are flushed before its rename (on the batch's thread, while the next files
  // are sealed); the folders' new entries are flushed once for the whole batch, after its last
  // rename and before any row names them.
  std::vector<vault::StoredFile> stored;
  stored.reserve(paths.size());
  {
    // No sealed file outlives a failed import: none of them has a row.
    util::OnFailure remove_sealed([&] {
      for (const auto& file : stored) {
        std::error_code ignored;
        std::filesystem::remove(vault::vault_blob_path(context->vault_dir, file.blob), ignored);
      }
    });
    vault::PutBatch batch;  // declared after remove_sealed: its waiting temporary files go first
    for (const auto& path : paths) stored.push_back(vault::vault_put_file(context->vault_dir, path, batch));
    batch.finish();
  }

  auto guard = state.lock();
  std::vector<attachments::Attachment> added =
      attachments::add_attachment(app::access_of(*guard), *context, std::move(stored));
  context.reset();  // its copy of the database key is wiped under the lock
  return added;
}

attachments::Attachment attach_file(const app::AppState& state, const std::string& archive_id,
                                    const std::optional<std::string>& case_id, const std::filesystem::path& path) {
  std::vector<attachments::Attachment> added = import_files(state, archive_id, case_id, {path});
  if (added.empty()) throw AppError::not_found("attachment");
  return std::move(added.front());
}

}  // namespace pendrel::media
