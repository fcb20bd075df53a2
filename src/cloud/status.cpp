/*
 * Gathers the status from two sources in turn: the device file, read under the state lock, and the
 * in-memory cloud state, asked after that lock is released. Failures held in memory replace those
 * from the file. The result is turned into JSON and sent as an event, and a running transfer
 * reaches the same path through its progress callback, where throttling decides whether a status
 * is built at all.
 */
#include "cloud/status.h"

#include <atomic>

#include "core/device/device.h"
#include "core/sync/build.h"
#include "core/util/json_null.h"

namespace pendrel::cloud {

CloudStatus cloud_status(app::Services& services) {
  // Every change of the status is followed by an event built after it: the status numbered
  // highest read everything after the last change.
  static std::atomic<std::uint64_t> last_serial{0};
  CloudStatus status;
  {
    auto guard = services.state.lock();
    // Numbered under the same lock that covers the file read, so a higher number never belongs to
    // an older reading of the file. fetch_add returns the value before the addition, so the first
    // status gets 1, not the default 0.
    status.serial = last_serial.fetch_add(1) + 1;
    if (auto device = device::read_device_file(guard->data_dir)) {
      const auto& prefs = device->cloud;
      status.activated = true;
      status.auto_backup = prefs.auto_backup;
      status.last_success = prefs.last_success;
      status.last_error = prefs.last_error;
      status.last_error_detail = prefs.last_error_detail;
      status.sync = prefs.sync;
      status.last_sync = prefs.last_sync;
      status.sync_error = prefs.sync_error;
      status.sync_error_detail = prefs.sync_error_detail;
      if (prefs.sync) {
        // Until the first full push is recorded everything counts as unsent, so the database is
        // not asked; this also gives an answer while no database is open.
        if (!prefs.sync_full_pushed) {
          status.unsent = true;
        } else {
          try {
            status.unsent = sync::has_unsent_changes(guard->open_db ? &guard->open_db->db : nullptr);
          } catch (...) {
            status.unsent = false;
          }
        }
      }
    }
  }
  // A failure of this run is told as it ended, though device.json could not take it.
  if (status.activated) {
    if (auto failed = cloud_state(services).failure(Transfer::Sync)) {
      status.sync_error = failed->code;
      status.sync_error_detail = failed->detail;
    }
    if (auto failed = cloud_state(services).failure(Transfer::Backup)) {
      status.last_error = failed->code;
      status.last_error_detail = failed->detail;
    }
  }
  status.busy = cloud_state(services).busy();
  status.sync_refused = cloud_state(services).sync_refusal();
  return status;
}

nlohmann::ordered_json cloud_status_json(const CloudStatus& s) {
  using json = nlohmann::ordered_json;
  json busy = nullptr;
  if (s.busy) busy = json{{"phase", std::string(phase_text(s.busy->phase))}, {"done", s.busy->done}, {"total", s.busy->total}};
  json out = json::object();
  out["activated"] = s.activated;
  out["busy"] = busy;
  out["auto"] = s.auto_backup;
  out["last_success"] = util::json_or_null(s.last_success);
  out["last_error"] = util::json_or_null(s.last_error);
  out["sync"] = s.sync;
  out["last_sync"] = util::json_or_null(s.last_sync);
  out["sync_error"] = util::json_or_null(s.sync_error);
  json refused = nullptr;
  if (s.sync_refused) {
    const SyncRefusal& r = *s.sync_refused;
    refused = json::object();
    refused["device"] = r.device;
    refused["this_device"] = r.this_device;
    // An empty time means that none was read from the refused change set; readers get null rather
    // than an empty string.
    refused["created_at"] = r.created_at.empty() ? json(nullptr) : json(r.created_at);
    refused["reason"] = r.reason;
    refused["code"] = r.code;
  }
  out["sync_refused"] = std::move(refused);
  out["unsent"] = s.unsent;
  // The details follow the members every reader knows.
  out["last_error_detail"] = util::json_or_null(s.last_error_detail);
  out["sync_error_detail"] = util::json_or_null(s.sync_error_detail);
  out["serial"] = s.serial;
  return out;
}

void emit_cloud_status(app::Services& services, bool force) {
  // Asked before building, so a throttled call does not read the device file.
  if (!cloud_state(services).may_emit(force)) return;
  try {
    services.host.emit_event("cloud-backup", nlohmann::json(cloud_status_json(cloud_status(services))));
  } catch (...) {
    // An event that cannot be delivered is dropped.
  }
}

Progress progress_reporter(app::Services& services) {
  // Holds services by reference, so the callback must not outlive it. The counters are stored even
  // when the event is throttled, so the next status sent shows the latest numbers.
  return [&services](std::uint64_t done, std::uint64_t total) {
    cloud_state(services).store_progress(done, total);
    emit_cloud_status(services, false);
  };
}

std::filesystem::path cloud_work_folder(app::Services& services) {
  auto guard = services.state.lock();
  return guard->data_dir / "cloud";
}

}  // namespace pendrel::cloud
