#include "cloud/sync_pass.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <set>
#include <system_error>

#include "app/document_upkeep.h"
#include "cloud/status.h"
#include "core/sync/blobs.h"
#include "core/sync/build.h"
#include "core/sync/import.h"
#include "core/util/time_text.h"
#include "cloud/transfer.h"
#include "cloud/work_folder.h"
#include "core/util/files.h"
#include "core/util/scope_exit.h"

namespace pendrel::cloud {

namespace {

namespace fs = std::filesystem;

// The pass's working context. It holds this computer's sync position as read when the pass
// began: the imports move the cursor on in device.json and here alike, so nothing needs
// reading again until the pass records its end.
struct Pass {
  app::Services& services;
  const ServiceClient& client;
  CancelFlag& cancel;
  Progress progress;
  fs::path work;
  std::string device_id;
  std::optional<std::string> token;
  std::int64_t cursor = 0;
  bool full_pushed = false;
  std::vector<MergedBatch> merged = {};
  std::uint64_t skipped_records = 0;
  std::uint64_t dropped_fields = 0;
  // A change set merged rows: bodies among them have lost what is kept of them.
  bool changed = false;
  // Where the activity log stood at the last merge before this pass, read at its first import:
  // what this computer logged after it is its work since the last merge.
  std::optional<std::optional<std::int64_t>> merged_until = {};
  // Set once the pass's success is in device.json, which it is at the step that ends it.
  bool recorded = false;

  void check_cancel() const {
    if (cancel.raised()) throw AppError::cancelled();
  }

  // Runs `job` under the state's lock on unlocked data; AppError locked otherwise.
  template <typename F>
  auto with_unlocked(F&& job) {
    auto guard = services.state.lock();
    if (!guard->open_db) throw AppError::locked();
    return job(*guard);
  }

  // device.json is shared with the settings and the backups, which may change it while the
  // pass runs: the pass reads the file again and writes back only its own fields, changed by
  // `change`, together with the success of the pass. AppError not_found "device" without a
  // readable file.
  void record_success(app::StateRecord& state, const std::function<void(device::CloudPrefs&)>& change) {
    auto current = device::read_device_file(state.data_dir);
    if (!current) throw AppError::not_found("device");
    change(current->cloud);
    current->cloud.last_sync = util::format_rfc3339(state.now());
    current->cloud.sync_error.reset();
    current->cloud.sync_error_detail.reset();
    device::write_device_file(state.data_dir, *current);
    recorded = true;
  }

  void add_merged(const std::string& device, std::uint64_t changes, std::vector<sync::DeletedArchiveWork> deleted) {
    if (changes == 0) return;
    auto batch = std::find_if(merged.begin(), merged.end(), [&](const MergedBatch& b) { return b.device == device; });
    if (batch == merged.end()) batch = merged.insert(merged.end(), MergedBatch{device});
    batch->changes += changes;
    std::move(deleted.begin(), deleted.end(), std::back_inserter(batch->deleted_with_work));
  }

  // Keeps a change set the import refused for the status: a refusal that comes back at every
  // pass, as opposed to a state of this computer (locked, a work session open) that passes.
  void note_refusal(const SyncChange& change, const sync::ChangeSetOrigin& origin) {
    std::optional<AppError> error = app::as_app_error(std::current_exception());
    if (!error) return;
    SyncRefusal refusal;
    switch (error->kind()) {
      case AppError::Kind::DatabaseNewerThanApp: refusal.reason = "newer"; break;
      case AppError::Kind::SyncOtherData: refusal.reason = "other_data"; break;
      case AppError::Kind::Crypto:
      case AppError::Kind::Io: refusal.reason = "damaged"; break;
      case AppError::Kind::Validation:
      case AppError::Kind::Serialization:
      case AppError::Kind::Database: refusal.reason = "refused"; break;
      default: return;
    }
    if (origin.newer) {
      refusal.reason = "newer";
    } else if (!origin.read) {
      refusal.reason = "damaged";  // not even its header reads
    }
    refusal.seq = change.seq;
    refusal.device = change.device_name;
    refusal.this_device = change.this_device;
    refusal.created_at = origin.created_at;
    refusal.code = std::string(error_code(*error));
    cloud_state(services).set_sync_refusal(std::move(refusal));
  }

  // The change sets after the cursor, page by page. Answers false when a work session of this
  // run stopped the receiving phase.
  bool receive_changes() {
    std::optional<std::int64_t> previous_last;
    for (;;) {
      auto page = retry_when_rate_limited(client, cancel, [&] { return fetch_changes(client, token, cursor); });
      if (page.changes.empty()) return true;
      for (const auto& change : page.changes) {
        check_cancel();
        {
          auto guard = services.state.lock();
          if (guard->open_session_id) return false;
        }
        create_work_folder(work);
        const fs::path incoming = work / std::string(sync::kIncomingName);
        download_object(client, token, change.id, ObjectLink{change.url, change.size_bytes}, incoming,
                                cancel, progress);
        sync::ChangeSetOrigin origin;
        sync::ImportReport report;
        try {
          report = with_unlocked([&](app::StateRecord& state) {
            sync::ImportContext context;
            context.db = &state.open_db->db;
            context.database_key = keys::database_key(*state.open_db);
            context.data_dir = state.data_dir;
            context.now = util::format_rfc3339(state.now());
            context.session_open = state.open_session_id.has_value();
            if (!merged_until) merged_until = sync::last_merged_log_entry(state.open_db->db);
            context.merged_until = *merged_until;
            if (!change.this_device) context.sender = change.device_name;
            return sync::import_change_set(incoming, context, change.seq, &origin);
          });
        } catch (...) {
          note_refusal(change, origin);
          throw;
        }
        cursor = std::max(cursor, change.seq);  // as the import has just written it
        changed = changed || report.inserted + report.updated + report.deleted > 0;
        if (auto refused = cloud_state(services).sync_refusal(); refused && refused->seq <= change.seq) {
          cloud_state(services).set_sync_refusal(std::nullopt);
        }
        if (!change.this_device) {
          add_merged(change.device_name, report.inserted + report.updated + report.deleted,
                     std::move(report.deleted_with_work));
        }
        skipped_records += report.skipped_records;
        dropped_fields += report.dropped_fields;
      }
      // The feed ends at its last sequence number; a page that brings nothing new ends it too,
      // so a service that repeats itself cannot keep the pass paging.
      const std::int64_t last = page.changes.back().seq;
      if (last >= page.last_seq) return true;
      if (previous_last && last <= *previous_last) return true;
      previous_last = last;
    }
  }

  // The attachment files that merged rows name and this computer lacks.
  void fetch_blobs() {
    std::vector<std::string> missing = with_unlocked([](app::StateRecord& state) {
      return sync::missing_wanted_blobs(state.open_db->db, state.data_dir);
    });
    if (missing.empty()) return;
    auto blobs = retry_when_rate_limited(client, cancel, [&] { return lookup_blobs(client, token, missing); });
    // Only names this computer asked for, each once, ever become file names.
    std::set<std::string> asked(missing.begin(), missing.end());
    for (const auto& blob : blobs) {
      if (!asked.contains(blob.name)) throw AppError::server("unexpected blob name");
    }
    create_work_folder(work);
    for (const auto& blob : blobs) {
      if (!asked.erase(blob.name)) continue;  // a name given twice: the first copy was enough
      check_cancel();
      const fs::path downloaded = work / (blob.name + ".blob");
      // Gone already once it entered the vault.
      const util::ScopeExit remove_after([&downloaded] { util::remove_all_quietly(downloaded); });
      download_object(client, token, blob.id, ObjectLink{blob.url, blob.size_bytes}, downloaded, cancel,
                              progress);
      with_unlocked([&](app::StateRecord& state) {
        sync::admit_wanted_blob(state.open_db->db, keys::database_key(*state.open_db), state.data_dir, blob.name,
                                downloaded);
      });
    }
  }

  bool send() {
    sync::BuildOutcome built = with_unlocked([&](app::StateRecord& state) {
      sync::BuildRequest request;
      request.work_dir = work;
      request.data_dir = state.data_dir;
      request.device = device_id;
      request.full = !full_pushed;
      request.app_version = state.version;
      request.created_at = util::format_rfc3339(state.now());
      request.base_seq = cursor;
      return sync::build_change_set_task(&state.open_db->db, keys::database_key(*state.open_db), request);
    });
    if (built.kind == sync::BuildOutcome::Kind::SessionOpen) return false;
    if (built.kind == sync::BuildOutcome::Kind::NothingToSend) {
      if (!full_pushed) {
        auto guard = services.state.lock();
        record_success(*guard, [](device::CloudPrefs& prefs) { prefs.sync_full_pushed = true; });
      }
      return false;
    }
    const sync::BuiltChangeSet& change_set = *built.built;
    const util::ScopeExit remove_after([&change_set] { util::remove_all_quietly(change_set.path); });

    // Asks for the change sets after the largest sequence number, so none come back: the answer
    // is not wanted, only that the service takes this computer's token and is reachable. A
    // pass that cannot reach it ends here, before any attachment file goes up for a change set
    // that could then not follow it.
    retry_when_rate_limited(client, cancel, [&] { return fetch_changes(client, token, INT64_MAX); });
    std::set<std::string> held;
    if (!change_set.files.empty()) {
      std::vector<std::string> names;
      for (const auto& file : change_set.files) names.push_back(file.first);
      for (const auto& blob : retry_when_rate_limited(client, cancel, [&] { return lookup_blobs(client, token, names); })) {
        held.insert(blob.name);
      }
    }
    for (const auto& file : change_set.files) {
      // Named here rather than bound: the lambda below captures them.
      const std::string& name = file.first;
      const fs::path& path = file.second;
      if (held.contains(name)) continue;
      std::error_code ec;
      if (!fs::exists(path, ec)) continue;  // a file gone from the vault is not offered
      check_cancel();
      retry_when_rate_limited(client, cancel, [&] {
        return upload_object<Uploaded>(client, token, UploadKind::blob(name), path, progress, cancel);
      });
    }
    check_cancel();
    auto outcome = retry_when_rate_limited(client, cancel, [&] {
      return upload_object<Uploaded>(client, token, UploadKind::change(), change_set.path,
                                                     progress, cancel);
    });
    if (std::holds_alternative<AlreadyStored>(outcome)) throw AppError::server("change set refused");
    const auto& uploaded = std::get<Uploaded>(outcome);
    {
      // The queue is marked as sent and the upload recorded under one lock, at once: the service
      // holds the change set now.
      auto guard = services.state.lock();
      sync::finish_change_set_upload(guard->open_db ? &guard->open_db->db : nullptr, change_set.upto);
      record_success(*guard, [&](device::CloudPrefs& prefs) {
        prefs.sync_full_pushed = true;
        if (uploaded.seq && prefs.sync_cursor < INT64_MAX && *uploaded.seq == prefs.sync_cursor + 1) {
          prefs.sync_cursor = *uploaded.seq;
        }
      });
    }
    return true;
  }
};

}  // namespace

nlohmann::ordered_json deleted_work_to_json(const sync::DeletedArchiveWork& work) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = work.archive_id;
  out["name"] = work.name;
  out["sessions"] = work.sessions;
  out["billed_minutes"] = work.billed_minutes;
  out["notes"] = work.notes;
  out["documents"] = work.documents;
  return out;
}

nlohmann::ordered_json merged_list_to_json(const std::vector<MergedBatch>& merged) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& batch : merged) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["device"] = batch.device;
    item["changes"] = batch.changes;
    // Said only when there is any, after the batch's other keys.
    if (!batch.deleted_with_work.empty()) {
      auto deleted = nlohmann::ordered_json::array();
      for (const auto& work : batch.deleted_with_work) deleted.push_back(deleted_work_to_json(work));
      item["deleted_with_work"] = std::move(deleted);
    }
    out.push_back(std::move(item));
  }
  return out;
}

namespace {

// Said only when something was skipped, after the outcome's other keys.
void put_skipped(nlohmann::ordered_json& out, const SyncOutcome& outcome) {
  if (outcome.skipped_records == 0 && outcome.dropped_fields == 0) return;
  nlohmann::ordered_json skipped = nlohmann::ordered_json::object();
  skipped["records"] = outcome.skipped_records;
  skipped["fields"] = outcome.dropped_fields;
  out["skipped"] = std::move(skipped);
}

}  // namespace

nlohmann::ordered_json sync_outcome_to_json(const SyncOutcome& outcome) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  switch (outcome.kind) {
    case SyncOutcome::Kind::Off:
      out["outcome"] = "off";
      break;
    case SyncOutcome::Kind::Done:
      out["outcome"] = "done";
      out["merged"] = merged_list_to_json(outcome.merged);
      out["sent"] = outcome.sent;
      put_skipped(out, outcome);
      break;
    case SyncOutcome::Kind::Failed:
      out["outcome"] = "failed";
      out["code"] = outcome.code;
      if (outcome.detail) out["detail"] = *outcome.detail;
      // What a failed pass had already merged stays merged: say so.
      if (!outcome.merged.empty()) out["merged"] = merged_list_to_json(outcome.merged);
      put_skipped(out, outcome);
      break;
  }
  return out;
}

std::optional<device::Device> read_sync_device(app::Services& services) {
  auto guard = services.state.lock();
  auto device = device::read_device_file(guard->data_dir);
  if (!device || !device->cloud.sync) return std::nullopt;
  if (guard->is_locked()) return std::nullopt;
  return device;
}

namespace {

// Whether a push before closing has anything to carry for `device`.
bool something_to_send(app::Services& services, const device::Device& device) {
  auto guard = services.state.lock();
  try {
    db::Db* db = guard->open_db ? &guard->open_db->db : nullptr;
    if (db == nullptr) return false;
    if (sync::has_open_session(*db)) return false;
    if (!device.cloud.sync_full_pushed) return true;
    return sync::has_unsent_changes(db);
  } catch (...) {
    return false;
  }
}

// A pass that failed, or whose success no step has recorded yet, says so in device.json; a
// cancelled pass leaves it as it was. Never fails: the pass's own outcome stands. The outcome is
// kept in memory first: the status tells it from there when the file cannot take it (a full
// disk).
void record_end(Pass& pass, const std::optional<AppError>& failure) {
  if (failure && failure->kind() == AppError::Kind::Cancelled) return;
  cloud_state(pass.services)
      .set_failure(Transfer::Sync, failure ? std::optional(TransferFailure::of(*failure)) : std::nullopt);
  if (!failure && pass.recorded) return;
  try {
    auto guard = pass.services.state.lock();
    if (failure) {
      auto current = device::read_device_file(guard->data_dir);
      if (!current) return;
      const TransferFailure failed = TransferFailure::of(*failure);
      current->cloud.sync_error = failed.code;
      current->cloud.sync_error_detail = failed.detail;
      device::write_device_file(guard->data_dir, *current);
    } else {
      pass.record_success(*guard, [](device::CloudPrefs&) {});
    }
  } catch (...) {
  }
}

}  // namespace

void set_sync(app::Services& services, bool on) {
  {
    auto guard = services.state.lock();
    auto device = device::read_device_file(guard->data_dir);
    if (!device) throw AppError::cloud_unavailable();
    device->cloud.sync = on;
    device::write_device_file(guard->data_dir, *device);
  }
  emit_cloud_status(services, true);
  if (on) cloud_state(services).spawn([&services] { run_sync_and_notify(services); });
}

bool push_before_close(app::Services& services) {
  std::optional<device::Device> device = read_sync_device(services);
  if (!device) return false;
  // One step on the slot, so that closing never leaves changes behind.
  auto step = cloud_state(services).prepare_close(something_to_send(services, *device));
  if (step.push) {
    emit_cloud_status(services, true);
    cloud_state(services).spawn([&services, push = step.push] { run_sync_and_notify(services, SyncOptions::push(push)); });
  }
  return step.wait;
}

SyncOutcome run_sync_and_notify(app::Services& services, const SyncOptions& options) {
  SyncOutcome outcome;
  std::optional<device::Device> device = read_sync_device(services);
  auto& cloud = cloud_state(services);
  if (!device) {
    if (options.claimed) {
      cloud.clear();
      emit_cloud_status(services, true);
    }
    return outcome;  // off
  }

  std::shared_ptr<CancelFlag> cancel = options.claimed;
  try {
    if (!cancel) cancel = cloud.claim(Phase::Syncing);
  } catch (const AppError& e) {
    outcome.kind = SyncOutcome::Kind::Failed;
    outcome.code = std::string(error_code(e));
    return outcome;
  }
  emit_cloud_status(services, true);

  Pass pass{.services = services,
            .client = cloud.client(),
            .cancel = *cancel,
            .progress = progress_reporter(services),
            .work = cloud_work_folder(services),
            .device_id = device->device_id,
            .token = device->token,
            .cursor = device->cloud.sync_cursor,
            .full_pushed = device->cloud.sync_full_pushed};
  std::optional<AppError> failure;
  try {
    bool received_all = true;
    if (options.fetch) {
      received_all = pass.receive_changes();
      // The whole feed merged: whatever a pass refused before is merged or gone from it.
      if (received_all) cloud.set_sync_refusal(std::nullopt);
      if (received_all) pass.fetch_blobs();
    }
    if (options.send) outcome.sent = pass.send();
  } catch (const AppError& e) {
    failure = e;
  } catch (const std::exception& e) {
    if (auto as_error = app::as_app_error(std::current_exception())) {
      failure = *as_error;
    } else {
      failure = AppError::io(e.what());
    }
  }
  util::remove_all_quietly(pass.work);
  record_end(pass, failure);
  // What a pass merged stays merged, failed or not: the documents' upkeep brings the bodies it
  // wrote in step now, not at the next unlock.
  if (pass.changed) {
    auto guard = services.state.lock();
    app::start_document_upkeep(services, *guard, app::UpkeepStart::Changed);
  }
  cloud.clear();
  emit_cloud_status(services, true);
  // What was merged goes out as the event, whoever started the pass: the frame listens to it
  // for every pass, also for one whose answer it awaits.
  if (!pass.merged.empty()) {
    try {
      services.host.emit_event("sync-merged", nlohmann::json(merged_list_to_json(pass.merged)));
    } catch (...) {
    }
  }
  outcome.merged = std::move(pass.merged);
  outcome.skipped_records = pass.skipped_records;
  outcome.dropped_fields = pass.dropped_fields;
  if (failure) {
    outcome.kind = SyncOutcome::Kind::Failed;
    const TransferFailure failed = TransferFailure::of(*failure);
    outcome.code = failed.code;
    outcome.detail = failed.detail;
    outcome.sent = false;
  } else {
    outcome.kind = SyncOutcome::Kind::Done;
  }
  return outcome;
}

}  // namespace pendrel::cloud
