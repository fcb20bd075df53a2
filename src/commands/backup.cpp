// The commands of local backups and restores: a full backup archive through the save dialog, a
// quick database copy into the backups folder, choosing an archive to restore (verified whole,
// held under a token), the restore itself, and giving a restore up. A full backup holds the state
// lock only for its snapshot; the archive is written without it. A check or a restore reads the
// whole archive: each runs as a job of the pending restore, which cancel_restore and the
// program's end stop.
#include <optional>

#include "app/placing_take_back.h"
#include "cloud/backup_archive.h"
#include "commands/command_table.h"
#include "commands/secret_arg.h"
#include "core/backup/db_copy.h"
#include "core/backup/reader.h"
#include "core/backup_jobs/restore.h"
#include "core/backup_jobs/snapshot.h"
#include "core/keys/database.h"
#include "core/util/app_error.h"
#include "core/util/chosen_folder.h"
#include "core/util/time_text.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;
namespace fs = std::filesystem;

const std::vector<ports::FileFilter> kBackupFilters = {{"Pendrel", {std::string(backup::kBackupExtension)}}};

}  // namespace

void register_backup_commands(CommandTable& table) {
  // No arguments: null when the save dialog was cancelled, else {"path", "summary"}.
  table.add_job("create_backup", [](app::Services& services, const Args& args) -> Job {
    return [state = services.state, host = &services.host, running = &services.running_exports, stop = args.stop()] {
      const std::string suggested = "Pendrel-respaldo-" + util::local_date_text(state.lock()->now()) + "." +
                                    std::string(backup::kBackupExtension);
      const std::optional<fs::path> destination = host->save_dialog(suggested, kBackupFilters);
      if (!destination) return json(nullptr);
      // The check looks at the disk (a slow share, a hung one): never under the state. Not
      // begun while a take-back may remove a file where it writes.
      const fs::path data_dir = app::lock_for_placing(state, *destination)->data_dir;
      // Checked as opened, and written through what was opened: a folder put at its path later
      // gets nothing.
      const util::ChosenFileFolder chosen(*destination, data_dir);
      // Listed while it writes, so that closing the window can wait for it or stop it.
      app::RunningExports::Export listed = running->track("backup", stop);
      listed.writing(*destination);
      const backup::BackupSummary summary =
          cloud::cloud_backup_archive_job(state, chosen.target(), listed.stop(), chosen.fd());
      json answer = json::object();
      answer["path"] = destination->string();
      answer["summary"] = backup::backup_summary_to_json(summary);
      return answer;
    };
  });

  // No arguments: the path of a verified copy of the database in the backups folder.
  table.add_job("backup_now", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      const std::string path = backup::backup_database_copy(
          guard->open_db->db, keys::database_key(*guard->open_db), guard->data_dir / keys::kBackupsFolderName, "manual");
      return json(path);
    };
  });

  // No arguments: null when nothing was chosen, else {"token", "summary"} of a verified archive.
  // Needs no unlocked data and never touches the database.
  table.add_job("choose_backup", [](app::Services& services, const Args&) -> Job {
    return [services = &services] {
      const auto chosen = services->host.open_dialog(false, kBackupFilters);
      if (!chosen || chosen->empty()) return json(nullptr);
      const fs::path path = chosen->front();
      const app::PendingRestore::Job job(services->pending_restore);
      const backup::Manifest manifest = backup::open_backup_archive(path, [&job] { return job.cancelled(); });
      const std::uint64_t token = services->pending_restore.store(path);
      return cloud::pending_restore_to_json(token, backup::backup_summary_from_manifest(manifest));
    };
  });

  // token, password: the folder that keeps the replaced data, or null when there was none. The
  // application is locked afterwards; the same password then unlocks the restored data.
  table.add_job("restore_backup", [](app::Services& services, const Args& args) -> Job {
    const auto token = args.get<std::uint64_t>("token");
    SecretArg password = args.get<SecretArg>("password");
    return [services = &services, token, password] {
      const std::optional<fs::path> archive = services->pending_restore.path_for(token);
      if (!archive) throw AppError::validation("backup selection expired");
      std::optional<fs::path> previous;
      {
        const app::PendingRestore::Job job(services->pending_restore);
        auto guard = services->state.lock();
        app::await_take_back(*guard);
        keys::KeyState keys = guard->key_state();
        previous = backup::restore_backup_job(keys, *archive, password.view(), [&job] { return job.cancelled(); });
      }
      // A backup fetched from the cloud for this restore is removed with the choice.
      services->pending_restore.clear(token);
      return previous ? json(previous->string()) : json(nullptr);
    };
  });

  // token (optional): the restore is given up. Cancels the check or restore of a backup that
  // runs (one cancelled before the data is switched answers cancelled and changes nothing; a
  // switch already under way is finished) and forgets the choice of `token`, removing a backup
  // fetched from the cloud for it. Answers whether a check or restore was running.
  table.add_immediate("cancel_restore", [](app::Services& services, const Args& args) -> json {
    const auto token = args.get_optional<std::uint64_t>("token");
    const bool running = services.pending_restore.cancel_jobs();
    if (token) services.pending_restore.clear(*token);
    return json(running);
  });
}

}  // namespace pendrel::commands
