// The cloud commands: sync now, the sync switch, the final push before the window closes, the
// cloud status and the cancel of the running transfer.
#include <chrono>
#include <thread>

#include "cloud_backup/status.h"
#include "cloud_sync/sync_pass.h"
#include "commands/command_table.h"
#include "core/keys/device.h"
#include "core/sync/build.h"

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
        if (!device) throw AppError::not_found("device");
        device->cloud.sync = on;
        keys::write_device_file(guard->data_dir, *device);
      }
      cloud_backup::emit_cloud_status(s, true);
      if (on) s.cloud_state->spawn([&s] { cloud_sync::run_sync_and_notify(s, true, true); });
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
      if (s.cloud_state->busy()) return json(true);
      if (!something_to_send(s)) return json(false);
      s.cloud_state->spawn([&s] { cloud_sync::run_sync_and_notify(s, false, true); });
      for (int checks = 0; checks < 20; ++checks) {
        if (s.cloud_state->busy()) return json(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
      return json(s.cloud_state->busy().has_value());
    };
  });

  table.add_job("cloud_backup_state", [](app::Services& s, const Args&) -> Job {
    return [&s] { return cloud_backup::cloud_status_json(cloud_backup::cloud_status(s)); };
  });

  table.add_immediate("cloud_backup_cancel", [](app::Services& s, const Args&) -> json {
    s.cloud_state->cancel_transfer();
    return json(nullptr);
  });
}

}  // namespace pendrel::commands
