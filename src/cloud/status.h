// The cloud status that the cloud commands answer and the "cloud-backup" event carries: the
// device file's cloud preferences, whether changes wait to be sent, the transfer slot, and the
// change set that receiving is stopped at (cloud_state.h), if any.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "cloud/cloud_state.h"
#include "cloud/transfer.h"

namespace pendrel::cloud {

struct CloudStatus {
  bool activated = false;
  std::optional<BusyView> busy;
  bool auto_backup = false;
  std::optional<std::string> last_success;
  std::optional<std::string> last_error;
  std::optional<std::string> last_error_detail;  // the fixed detail of last_error ("disk_full")
  bool sync = false;
  std::optional<std::string> last_sync;
  std::optional<std::string> sync_error;
  std::optional<std::string> sync_error_detail;  // as last_error_detail
  std::optional<SyncRefusal> sync_refused;
  bool unsent = false;
  // Which status of this run it is: each one built takes the next number, before it reads
  // anything. An answer and the events reach the window by different ways, so an answer built
  // before a transfer's last event may arrive after it: the window keeps the higher number.
  std::uint64_t serial = 0;
};

// Never fails.
CloudStatus cloud_status(app::Services& services);
nlohmann::ordered_json cloud_status_json(const CloudStatus& status);

// Sends "cloud-backup" with the current status; unless forced at most once per 250 ms.
void emit_cloud_status(app::Services& services, bool force);

// The progress callback of a transfer: stores the counters and emits (throttled).
Progress progress_reporter(app::Services& services);

// <data folder>/cloud (nothing is created).
std::filesystem::path cloud_work_folder(app::Services& services);

}  // namespace pendrel::cloud
