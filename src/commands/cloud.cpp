// The cloud commands: sync now, the sync switch, the final push before the window closes, the
// cloud status and the cancel of the running transfer.
#include "cloud/backup_run.h"
#include "cloud/status.h"
#include "cloud/sync_pass.h"
#include "commands/command_table.h"
#include "core/device/device.h"
#include "core/sync/build.h"
#include "core/util/valid_utf8.h"
#include "cloud/client.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::ordered_json;

// Whether a push before closing has anything to carry.
bool something_to_send(app::Services& services) {
  auto guard = services.state.lock();
  try {
    db::Db* db = guard->open_db ? &guard->open_db->db : nullptr;
    if (db == nullptr) return false;
    if (sync::has_open_session(*db)) return false;
    auto device = keys::read_device_file(guard->data_dir);
    if (!device) return false;
    if (!device->cloud.sync_full_pushed) return true;
    return cloud_backup::has_unsent_changes(db);
  } catch (...) {
    return false;
  }
}

// The device token; AppError cloud_unavailable on a computer without a device record (the
// service cannot be used from it), before any request.
std::string device_token(app::Services& services) {
  auto guard = services.state.lock();
  auto device = keys::read_device_file(guard->data_dir);
  if (!device) throw AppError::cloud_unavailable();
  return device->token;
}

json backups_to_json(const server::CloudBackups& list) {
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
    return [&s] { return cloud_sync::sync_outcome_to_json(cloud_sync::run_sync_and_notify(s, true, true)); };
  });

  table.add_job("cloud_sync_set", [](app::Services& s, const Args& args) -> Job {
    auto on = args.get<bool>("on");
    return [&s, on] {
      {
        auto guard = s.state.lock();
        auto device = keys::read_device_file(guard->data_dir);
        if (!device) throw AppError::cloud_unavailable();
        device->cloud.sync = on;
        keys::write_device_file(guard->data_dir, *device);
      }
      cloud_backup::emit_cloud_status(s, true);
      if (on) cloud_backup::cloud_state(s).spawn([&s] { cloud_sync::run_sync_and_notify(s, true, true); });
      return cloud_backup::cloud_status_json(cloud_backup::cloud_status(s));
    };
  });

  table.add_job("cloud_sync_before_close", [](app::Services& s, const Args&) -> Job {
    return [&s] {
      std::optional<keys::Device> device;
      try {
        device = cloud_sync::read_sync_device(s);
      } catch (...) {
      }
      if (!device) return json(false);
      // One step on the slot: the push claims an empty slot at once, or a running backup or
      // fetch hands its slot to the push when it ends, so closing never leaves changes behind.
      auto step = cloud_backup::cloud_state(s).prepare_close(something_to_send(s));
      if (step.push) {
        cloud_backup::emit_cloud_status(s, true);
        cloud_backup::cloud_state(s).spawn([&s, push = step.push] { cloud_sync::run_sync_and_notify(s, false, true, push); });
      }
      return json(step.wait);
    };
  });

  table.add_job("cloud_backup_state", [](app::Services& s, const Args&) -> Job {
    return [&s] { return cloud_backup::cloud_status_json(cloud_backup::cloud_status(s)); };
  });

  table.add_job("cloud_backups", [](app::Services& s, const Args&) -> Job {
    return [&s] {
      std::string token = device_token(s);
      const auto& client = cloud_backup::cloud_state(s).client();
      auto answer = server::call_service(client, server::Method::Get, "/v1/backups", token, std::nullopt);
      // Texts of the service are shown as they came, made valid UTF-8 for the answer.
      return util::with_valid_utf8(backups_to_json(server::read_answer<server::CloudBackups>(answer)));
    };
  });

  table.add_job("cloud_backup_delete", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [&s, id] {
      std::string token = device_token(s);
      server::check_id(id);
      server::call_service(cloud_backup::cloud_state(s).client(), server::Method::Delete, "/v1/backups/" + id, token, std::nullopt);
      return json(nullptr);
    };
  });

  table.add_job("cloud_backup_set_auto", [](app::Services& s, const Args& args) -> Job {
    auto on = args.get<bool>("on");
    return [&s, on] {
      {
        auto guard = s.state.lock();
        auto device = keys::read_device_file(guard->data_dir);
        if (!device) throw AppError::cloud_unavailable();
        device->cloud.auto_backup = on;
        keys::write_device_file(guard->data_dir, *device);
      }
      if (on) cloud_backup::auto_backup_due(s);
      return cloud_backup::cloud_status_json(cloud_backup::cloud_status(s));
    };
  });

  table.add_job("cloud_backup_now", [](app::Services& s, const Args&) -> Job {
    return [&s] {
      cloud_backup::start_cloud_backup(s);
      return cloud_backup::cloud_status_json(cloud_backup::cloud_status(s));
    };
  });

  table.add_job("cloud_backup_fetch", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    return [&s, id] { return cloud_backup::cloud_backup_fetch(s, id); };
  });

  table.add_immediate("cloud_backup_cancel", [](app::Services& s, const Args&) -> json {
    cloud_backup::cloud_state(s).cancel_transfer();
    return json(nullptr);
  });
}

}  // namespace pendrel::commands
