// The cloud commands: sync now, the sync switch, the final push before the window closes, the
// cloud status, the cancel of the running transfer, and the kept warnings of work done here that
// deletions on another computer hid.
#include "cloud/backup_run.h"
#include "cloud/status.h"
#include "cloud/sync_pass.h"
#include "commands/command_table.h"
#include "cloud/cloud_state.h"
#include "core/sync/lost_work.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;

json backups_to_json(const cloud::CloudBackups& list) {
  json backups = json::array();
  for (const auto& b : list.backups) {
    json item = json::object();
    item["id"] = b.id;
    item["device_name"] = b.device_name;
    item["this_device"] = b.this_device;
    item["created_at"] = b.created_at;
    item["size_bytes"] = b.size_bytes;
    backups.push_back(std::move(item));
  }
  json out = json::object();
  out["backups"] = std::move(backups);
  out["used_bytes"] = list.used_bytes;
  out["quota_bytes"] = list.quota_bytes;
  out["max_bytes"] = list.max_bytes;
  out["keep"] = list.keep;
  return out;
}

}  // namespace

void register_cloud_commands(CommandTable& table) {
  table.add_job("cloud_sync_now", [](app::Services& s, const Args&) -> Job {
    return [&s] { return cloud::sync_outcome_to_json(cloud::run_sync_and_notify(s)); };
  });

  // No arguments: the kept warnings, oldest first, each {"device", "id", "name", "sessions",
  // "billed_minutes", "notes", "documents"}, as the merged list's deleted_with_work tells them.
  table.add_job("sync_lost_work", [](app::Services& s, const Args&) -> Job {
    return [state = s.state] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      json out = json::array();
      for (const sync::LostWork& lost : sync::kept_lost_work(guard->open_db->db)) {
        json item = cloud::deleted_work_to_json(lost.work);
        item["device"] = lost.device;
        out.push_back(std::move(item));
      }
      return out;
    };
  });

  // device, id: the lawyer dismissed that warning. Answers whether it was kept.
  table.add_job("sync_dismiss_lost_work", [](app::Services& s, const Args& args) -> Job {
    auto device = args.get<std::string>("device");
    auto id = args.get<std::string>("id");
    return [state = s.state, device = std::move(device), id = std::move(id)] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      return json(sync::dismiss_lost_work(guard->open_db->db, device, id));
    };
  });

  table.add_job("cloud_sync_set", [](app::Services& s, const Args& args) -> Job {
    auto on = args.get<bool>("on");
    return [&s, on] {
      cloud::set_sync(s, on);
      return cloud::cloud_status_json(cloud::cloud_status(s));
    };
  });

  table.add_job("cloud_sync_before_close", [](app::Services& s, const Args&) -> Job {
    return [&s] { return json(cloud::push_before_close(s)); };
  });

  table.add_job("cloud_backup_state", [](app::Services& s, const Args&) -> Job {
    return [&s] { return cloud::cloud_status_json(cloud::cloud_status(s)); };
  });

  table.add_job("cloud_backups", [](app::Services& s, const Args&) -> Job {
    return [&s] {
      // Texts of the service are shown as they came, made valid UTF-8 for the answer.
      return backups_to_json(cloud::list_backups(s));
    };
  });

  table.add_job("cloud_backup_delete", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [&s, id] {
      cloud::delete_backup(s, id);
      return json(nullptr);
    };
  });

  table.add_job("cloud_backup_set_auto", [](app::Services& s, const Args& args) -> Job {
    auto on = args.get<bool>("on");
    return [&s, on] {
      cloud::set_auto_backup(s, on);
      return cloud::cloud_status_json(cloud::cloud_status(s));
    };
  });

  table.add_job("cloud_backup_now", [](app::Services& s, const Args&) -> Job {
    return [&s] {
      cloud::start_cloud_backup(s);
      return cloud::cloud_status_json(cloud::cloud_status(s));
    };
  });

  table.add_job("cloud_backup_fetch", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [&s, id] { return cloud::cloud_backup_fetch(s, id); };
  });

  table.add_immediate("cloud_backup_cancel", [](app::Services& s, const Args&) -> json {
    cloud::cloud_state(s).cancel_transfer();
    return json(nullptr);
  });
}

}  // namespace pendrel::commands
