// Cloud backups: the run that writes a full backup archive and uploads it, its start (which
// claims the transfer slot), the fetch of a stored backup into the pending restore, and the
// automatic check (90 s after start, then every 600 s after the end of the previous check).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "cloud/client.h"

namespace pendrel::cloud {

// Claims the slot ("preparing"), sends the status and starts the run in the background.
// AppError cloud_unavailable without a device record, locked unless unlocked, cloud_busy.
void start_cloud_backup(app::Services& services);

// The run itself (blocking); records its outcome in device.json and empties the slot.
void backup_upload_task(app::Services& services, std::shared_ptr<CancelFlag> cancel);

// Whether an automatic backup is due at `now`: auto on, unlocked, the last success at least a
// day old and a failed attempt at least an hour old. A stored time that lies in the future (a
// clock set back) does not hold backups off.
bool backup_due(const std::optional<std::string>& last_success, const std::optional<std::string>& last_attempt,
                const std::optional<std::string>& last_error, std::chrono::system_clock::time_point now);

// The due-check: starts a backup when one is due and no transfer runs. Never fails.
void auto_backup_due(app::Services& services);

void spawn_auto_cloud_backup_loop(app::Services& services);

// Turns the automatic backup on or off in device.json; when on, runs the due-check at once.
// AppError cloud_unavailable without a device record.
void set_auto_backup(app::Services& services, bool on);

// The stored backups as the service lists them. AppError cloud_unavailable without a device
// record, before any request.
CloudBackups list_backups(app::Services& services);

// Deletes stored backup `id` (validation of the id first). AppError cloud_unavailable without a
// device record, before any request.
void delete_backup(app::Services& services, const std::string& id);

// Downloads backup `id`, checks it as a restore would, and holds it as the pending restore in
// a folder of its own (no other cloud transfer clears it). Answers {token, summary}. The
// transfer's cancel stops the download and the check, PendingRestore::cancel_jobs the check
// (AppError cancelled, the download removed).
nlohmann::ordered_json cloud_backup_fetch(app::Services& services, const std::string& id);

}  // namespace pendrel::cloud
