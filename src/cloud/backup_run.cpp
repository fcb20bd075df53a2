#include "cloud/backup_run.h"

#include <array>
#include <cstdint>
#include <system_error>

#include "cloud/status.h"
#include "cloud/sync_pass.h"
#include "cloud/backup_archive.h"
#include "core/backup/reader.h"
#include "core/device/device.h"
#include "core/util/crypto.h"
#include "core/util/encoding.h"
#include "core/util/scope_exit.h"
#include "core/util/secret.h"
#include "core/util/time_text.h"
#include "cloud/transfer.h"
#include "cloud/work_folder.h"
#include "core/util/files.h"

namespace pendrel::cloud {

namespace {

namespace fs = std::filesystem;

void recreate(const fs::path& folder) {
  util::remove_all_quietly(folder);
  create_work_folder(folder);
}

util::SecretBytes device_token(app::Services& services) {
  auto guard = services.state.lock();
  auto device = device::read_device_file(guard->data_dir);
  if (!device) throw AppError::cloud_unavailable();
  return util::take_secret(device->token);
}

AppError as_error(std::exception_ptr failure) {
  if (auto error = app::as_app_error(failure)) return *error;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return AppError::io(e.what());
  } catch (...) {
    return AppError::io("unknown failure");
  }
}

// Empties the slot at the end of a backup or a fetch, or, when the window asked to close
// meanwhile, hands it straight to a push of this computer's changes.
void end_transfer(app::Services& services) {
  auto push = cloud_state(services).end_transfer();
  emit_cloud_status(services, true);
  if (push) cloud_state(services).spawn([&services, push] { run_sync_and_notify(services, SyncOptions::push(push)); });
}

}  // namespace

void start_cloud_backup(app::Services& services) {
  device_token(services);
  {
    auto guard = services.state.lock();
    if (guard->is_locked()) throw AppError::locked();
  }
  auto cancel = cloud_state(services).claim(Phase::Preparing);
  emit_cloud_status(services, true);
  cloud_state(services).spawn([&services, cancel] { backup_upload_task(services, cancel); });
}

void backup_upload_task(app::Services& services, std::shared_ptr<CancelFlag> cancel) {
  std::optional<AppError> failure;
  const fs::path work = cloud_work_folder(services);
  try {
    const util::SecretBytes token = device_token(services);
    recreate(work);
    const fs::path upload = work / "upload.pendrel";
    cloud_backup_archive_job(services.state, upload);
    if (cancel->raised()) {
      util::remove_all_quietly(work);
      throw AppError::cancelled();
    }
    cloud_state(services).set_phase(Phase::Uploading);
    emit_cloud_status(services, true);
    {
      const util::ScopeExit remove_work([&work] { util::remove_all_quietly(work); });
      auto outcome = upload_object<CloudBackup>(cloud_state(services).client(), token.view(),
                                                                UploadKind::backup(), upload,
                                                                progress_reporter(services), *cancel);
      if (std::holds_alternative<AlreadyStored>(outcome)) {
        throw AppError::server("backup refused as a duplicate");
      }
    }
  } catch (...) {
    failure = as_error(std::current_exception());
  }

  // Kept in memory first: the status tells the failure from there when the file cannot take it.
  const bool cancelled = failure && failure->kind() == AppError::Kind::Cancelled;
  if (!cancelled) {
    cloud_state(services).set_failure(Transfer::Backup,
                                      failure ? std::optional(TransferFailure::of(*failure)) : std::nullopt);
  }
  try {
    auto guard = services.state.lock();
    if (auto device = device::read_device_file(guard->data_dir)) {
      const std::string now = util::format_rfc3339(std::chrono::system_clock::now());
      device->cloud.last_attempt = now;
      if (!failure) {
        device->cloud.last_success = now;
        device->cloud.last_error.reset();
        device->cloud.last_error_detail.reset();
      } else if (!cancelled) {
        const TransferFailure failed = TransferFailure::of(*failure);
        device->cloud.last_error = failed.code;
        device->cloud.last_error_detail = failed.detail;
      }
      device::write_device_file(guard->data_dir, *device);
    }
  } catch (...) {
    // The record is lost; the slot is still emptied below.
  }
  end_transfer(services);
}

bool backup_due(const std::optional<std::string>& last_success, const std::optional<std::string>& last_attempt,
                const std::optional<std::string>& last_error, std::chrono::system_clock::time_point now) {
  // A time in the future (the clock was set back, or another computer's clock ran ahead)
  // counts as old: otherwise backups would stop until the clock caught up.
  auto old_enough = [&](const std::optional<std::string>& text, std::chrono::seconds age) {
    if (!text) return true;
    auto at = util::parse_rfc3339(*text);
    if (!at) return true;
    return *at > now || now - *at >= age;
  };
  if (!old_enough(last_success, std::chrono::hours(24))) return false;
  if (last_error && !old_enough(last_attempt, std::chrono::hours(1))) return false;
  return true;
}

void auto_backup_due(app::Services& services) {
  try {
    {
      auto guard = services.state.lock();
      auto device = device::read_device_file(guard->data_dir);
      if (!device || guard->is_locked() || !device->cloud.auto_backup) return;
      const auto& prefs = device->cloud;
      if (!backup_due(prefs.last_success, prefs.last_attempt, prefs.last_error, std::chrono::system_clock::now())) {
        return;
      }
    }
    if (cloud_state(services).busy()) return;
    start_cloud_backup(services);
  } catch (...) {
    // A start that fails now is tried again at the next check.
  }
}

void spawn_auto_cloud_backup_loop(app::Services& services) {
  cloud_state(services).spawn([&services] {
    auto& cloud = cloud_state(services);
    if (!cloud.stopping().wait_for(cloud.client().seconds(90))) return;
    for (;;) {
      auto_backup_due(services);
      if (!cloud.stopping().wait_for(cloud.client().seconds(600))) return;
    }
  });
}

void set_auto_backup(app::Services& services, bool on) {
  {
    auto guard = services.state.lock();
    auto device = device::read_device_file(guard->data_dir);
    if (!device) throw AppError::cloud_unavailable();
    device->cloud.auto_backup = on;
    device::write_device_file(guard->data_dir, *device);
  }
  if (on) auto_backup_due(services);
}

CloudBackups list_backups(app::Services& services) {
  const util::SecretBytes token = device_token(services);
  auto answer = call_service(cloud_state(services).client(), Method::Get, "/v1/backups", token.view(), std::nullopt);
  return read_answer<CloudBackups>(answer);
}

void delete_backup(app::Services& services, const std::string& id) {
  const util::SecretBytes token = device_token(services);
  check_id(id);
  call_service(cloud_state(services).client(), Method::Delete, "/v1/backups/" + id, token.view(), std::nullopt);
}

nlohmann::ordered_json cloud_backup_fetch(app::Services& services, const std::string& id) {
  const util::SecretBytes token = device_token(services);
  auto cancel = cloud_state(services).claim(Phase::Downloading);
  emit_cloud_status(services, true);
  fs::path restore_root;
  {
    auto guard = services.state.lock();
    restore_root = guard->data_dir / "cloud-restore";
  }
  // Each fetch lands in a folder of its own under the pending restore's folder, so a failed
  // fetch leaves an earlier pending choice intact and no sync pass or backup run removes it.
  std::array<std::uint8_t, 8> random{};
  util::random_fill(random);
  const fs::path folder = restore_root / util::to_hex(random);
  const fs::path target = folder / "download.pendrel";
  try {
    recreate(folder);
    download_object(cloud_state(services).client(), token.view(), id, std::nullopt, target, *cancel,
                            progress_reporter(services));
    // Checked as a restore would check it: stopped by the transfer's cancel (the program's
    // end raises it too) and by a restore given up.
    const app::PendingRestore::Job job(services.pending_restore);
    const backup::Manifest manifest =
        backup::open_backup_archive(target, [&] { return cancel->raised() || job.cancelled(); });
    // The folder goes with the choice: removed when a restore consumes it or another choice
    // replaces it.
    const std::uint64_t restore_token = services.pending_restore.store(target, folder);
    // Earlier fetched backups are no longer reachable: drop them.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(restore_root, ec)) {
      if (entry.path() != folder) util::remove_all_quietly(entry.path());
    }
    end_transfer(services);
    return pending_restore_to_json(restore_token, backup::backup_summary_from_manifest(manifest));
  } catch (...) {
    util::remove_all_quietly(folder);
    end_transfer(services);
    throw;
  }
}

}  // namespace pendrel::cloud
