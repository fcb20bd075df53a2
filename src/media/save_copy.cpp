#include "media/save_copy.h"

#include "app/placing_take_back.h"
#include "core/db/db.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/logged_file.h"
#include "core/util/app_error.h"
#include "core/util/chosen_folder.h"
#include "core/util/files.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/sealed_file.h"

namespace pendrel::media {

namespace fs = std::filesystem;

std::optional<fs::path> save_attachment_copy(const app::AppState& state, ports::Host& host, const std::string& id,
                                             app::RunningExports::Export* listed) {
  vault::AttachmentBlobRef blob;
  fs::path data_dir;
  {
    auto guard = state.lock();
    if (guard->is_locked()) throw AppError::locked();
    app::OpenDatabase& open = *guard->open_db;
    data_dir = guard->data_dir;
    blob = vault::lookup_attachment_blob(open.db, keys::database_key(open),
                                         data_dir / std::string(vault::kVaultFolderName), id);
  }

  std::optional<fs::path> destination = host.save_dialog(blob.filename, {});
  if (!destination || destination->empty()) return std::nullopt;
  // Checked as opened, and written through what was opened: a folder put at its path later gets
  // nothing.
  const util::ChosenFileFolder chosen(*destination, data_dir);
  if (listed != nullptr) listed->writing(*destination);
  {
    // Not begun while a take-back may remove a file on that drive.
    auto guard = app::lock_for_placing(state, *destination);
    if (guard->is_locked()) throw AppError::locked();
  }

  const fs::path target = chosen.target();
  util::ReplacementFile copy(chosen.fd(), target, util::ReplacementFile::Temporary::UnnamedWhereSupported, 0666,
                             util::ReplacementFile::Leftovers::RemovedWhenPrepared,
                             eventlog::record_sibling(target, [&state](const std::function<void(db::Db&)>& use) {
                               auto guard = state.lock();
                               if (guard->is_locked()) throw AppError::locked();
                               use(guard->open_db->db);
                             }));
  {
    vault::SealedFile file = vault::open_sealed_file(blob.path, std::move(blob.key));
    // Stopped between its pieces too: a large attachment does not keep a stop waiting.
    vault::decrypt_sealed_into(file, copy, blob.blake3, listed != nullptr ? listed->stop() : std::stop_token());
  }
  // On the device before the state is taken: a slow drive keeps no other command waiting.
  copy.flush();

  // The copy is at the destination exactly when it is logged: also when the attachment was
  // deleted meanwhile, under the archive its row names.
  auto guard = state.lock();
  if (listed != nullptr) listed->throw_if_stopped();
  if (guard->is_locked()) throw AppError::locked();
  db::Db& db = guard->open_db->db;
  eventlog::place_with_entry(db, copy, [&] {
    db::Stmt row = db.prepare("SELECT archive_id FROM attachment WHERE id = ?1");
    row.bind(1, id);
    if (!row.step()) throw AppError::not_found("attachment");
    eventlog::log_event_now(&db, guard->clock,
                            {.kind = std::string(eventlog::kinds::attachment_exported),
                             .archive_id = row.column_text(0),
                             .session_id = guard->open_session_id,
                             .ref_id = id});
  });
  // Where it is now, also when its folder was moved meanwhile.
  return copy.current_target();
}

}  // namespace pendrel::media
