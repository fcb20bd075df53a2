// The activity-log commands: verifying the whole chain and listing an archive's activity.
// Both only read, holding the state lock for their whole work.
#include "commands/command_table.h"
#include "core/eventlog/activity.h"
#include "core/eventlog/verify.h"
#include "core/util/app_error.h"

namespace pendrel::commands {

void register_eventlog_commands(CommandTable& table) {
  // No arguments. {"ok", "entries", "first_invalid_seq"}.
  table.add_job("verify_log", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      return eventlog::log_check_json(eventlog::verify_log(guard->open_db->db));
    };
  });

  // archiveId (text): the archive's newest entries by time, at most 200, each with "ref_name"
  // (the file's name for an attachment's entry, else null).
  table.add_job("archive_activity", [](app::Services& services, const Args& args) -> Job {
    auto archive_id = args.get<std::string>("archiveId");
    return [state = services.state, archive_id = std::move(archive_id)] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      auto entries = eventlog::event_entries_json(eventlog::list_archive_activity(guard->open_db->db, archive_id));
      eventlog::name_attachment_entries(guard->open_db->db, entries);
      return entries;
    };
  });
}

}  // namespace pendrel::commands
