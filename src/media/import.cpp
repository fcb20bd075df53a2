#include "media/import.h"

#include "app/access.h"
#include "app/placing_take_back.h"
#include "core/attachments/add.h"
#include "core/cases/access.h"
#include "core/util/scope_exit.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/put_file.h"
#include "core/vault/removal_hold.h"

namespace pendrel::media {

std::vector<attachments::Attachment> import_files(const app::AppState& state, const std::string& archive_id,
                                                  const std::optional<std::string>& case_id,
                                                  const std::vector<std::filesystem::path>& paths) {
  std::optional<attachments::ImportContext> context;
  {
    // No import reads the lawyer's files while a take-back may remove one of them.
    auto guard = app::lock_for_placing(state, paths);
    if (guard->is_locked()) throw AppError::locked();
    context = attachments::prepare_attachment_import(app::access_of(*guard), guard->data_dir, guard->open_db->key.span(),
                                                     archive_id, case_id);
  }

  // Each file's bytes are flushed before it gets its name (on the batch's thread, while the next
  // files are sealed; the names once all are flushed); the folders' new entries are flushed once
  // for the whole batch, after its last name. The rows are written while the batch's last files
  // are flushed and named (at most PutBatch::kPendingFiles wait then, so the state's lock waits
  // for no more than their flushes) and committed only once every file and folder is durable:
  // no committed row names a file a crash could lose.
  std::vector<vault::StoredFile> stored;
  stored.reserve(paths.size());
  std::vector<std::string> blobs;  // the sealed files made, kept past the rows' taking `stored`
  blobs.reserve(paths.size());
  // No sealed file outlives a failed import: none of them has a row.
  util::OnFailure remove_sealed([&] {
    for (const std::string& blob : blobs) vault::remove_sealed_file(context->vault_dir, blob);
  });
  // Declared after remove_sealed: a failed batch's thread has stopped, and its waiting
  // temporary files are gone, before the sealed files are removed.
  vault::PutBatch batch;
  for (const auto& path : paths) {
    stored.push_back(vault::vault_put_file(context->vault_dir, path, batch));
    blobs.push_back(stored.back().blob);
  }
  batch.no_more_files();  // the last flushes and the names go on while the rows are written

  auto guard = state.lock();
  std::vector<attachments::Attachment> added = attachments::add_attachment(
      app::access_of(*guard), *context, std::move(stored), [&batch] { batch.finish(); });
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
