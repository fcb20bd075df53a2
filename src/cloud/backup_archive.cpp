// The full backup archive and the answer of a chosen backup, shared by the local backup
// commands and the cloud backups.
#include "cloud/backup_archive.h"

#include <optional>

#include "core/backup_jobs/snapshot.h"
#include "core/util/app_error.h"

namespace pendrel::cloud {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

}  // namespace

backup::BackupSummary cloud_backup_archive_job(const app::AppState& state, const fs::path& destination,
                                               std::stop_token stop, int folder_fd) {
  std::optional<backup::BackupSnapshot> snapshot;
  {
    auto guard = state.lock();
    if (guard->is_locked()) throw AppError::locked();
    snapshot.emplace(backup::create_backup_snapshot(
        {guard->data_dir, guard->open_db->db, keys::database_key(*guard->open_db), guard->version}));
  }
  return backup::write_backup_archive(std::move(*snapshot), destination, std::move(stop), folder_fd);
}

nlohmann::ordered_json pending_restore_to_json(std::uint64_t token, const backup::BackupSummary& summary) {
  json answer = json::object();
  answer["token"] = token;
  answer["summary"] = backup::backup_summary_to_json(summary);
  return answer;
}

}  // namespace pendrel::cloud
