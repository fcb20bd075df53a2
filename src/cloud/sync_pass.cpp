#include "cloud/sync_pass.h"

#include <algorithm>
#include <set>
#include <system_error>

#include "cloud/status.h"
#include "core/sync/build.h"
#include "core/sync/import.h"
#include "core/util/time_text.h"
#include "core/vault/attachment_blob.h"
#include "core/vault/sealed_file.h"
#include "cloud/transfer.h"

namespace pendrel::cloud {

namespace {

namespace fs = std::filesystem;

void remove_all_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove_all(path, ignored);
}

bool is_hex32(std::string_view name) {
  return name.size() == 32 && std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isxdigit(c); });
}

void create_folder(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw AppError::io("cannot create the cloud work folder: " + ec.message());
}

// The pass's working context.
struct Pass {
  app::Services& services;
  const ServiceClient& client;
  std::optional<std::string> token;
  CancelFlag& cancel;
  Progress progress;
  fs::path work;
  std::vector<MergedBatch> merged;
  std::uint64_t skipped_records = 0;
  std::uint64_t dropped_fields = 0;

  void check_cancel() const {
    if (cancel.raised()) throw AppError::cancelled();
  }

  void add_merged(const std::string& device, std::uint64_t changes) {
    if (changes == 0) return;
    for (auto& batch : merged) {
      if (batch.device == device) {
        batch.changes += changes;
        return;
      }
    }
    merged.push_back({device, changes});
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
      std::int64_t after = 0;
      {
        auto guard = services.state.lock();
        if (auto device = device::read_device_file(guard->data_dir)) after = device->cloud.sync_cursor;
      }
      auto page = retry_when_rate_limited(client, cancel, [&] { return fetch_changes(client, token, after); });
      if (page.changes.empty()) return true;
      for (const auto& change : page.changes) {
        check_cancel();
        {
          auto guard = services.state.lock();
          if (guard->open_session_id) return false;
        }
        create_folder(work);
        const fs::path incoming = work / std::string(sync::kIncomingName);
        download_object(client, token, change.id, ObjectLink{change.url, change.size_bytes}, incoming,
                                cancel, progress);
        sync::ChangeSetOrigin origin;
        sync::ImportReport report;
        try {
          auto guard = services.state.lock();
          if (!guard->open_db) throw AppError::locked();
          sync::ImportContext context;
          context.db = &guard->open_db->db;
          context.database_key = keys::database_key(*guard->open_db);
          context.data_dir = guard->data_dir;
          context.now = util::format_rfc3339(guard->now());
          context.session_open = guard->open_session_id.has_value();
          report = sync::import_change_set(incoming, context, change.seq, &origin);
        } catch (...) {
          note_refusal(change, origin);
          throw;
        }
        if (auto refused = cloud_state(services).sync_refusal(); refused && refused->seq <= change.seq) {
          cloud_state(services).set_sync_refusal(std::nullopt);
        }
        if (!change.this_device) add_merged(change.device_name, report.inserted + report.updated + report.deleted);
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

  void fetch_blobs() {
    std::vector<std::string> missing;
    {
      auto guard = services.state.lock();
      if (!guard->open_db) throw AppError::locked();
      db::Db& db = guard->open_db->db;
      std::vector<std::string> wanted;
      {
        auto stmt = db.prepare("SELECT blob FROM sync_blob_wanted ORDER BY blob");
        while (stmt.step()) wanted.push_back(stmt.column_text(0));
      }
      for (const auto& name : wanted) {
        std::error_code ec;
        bool present = is_hex32(name) && fs::exists(sync::checked_vault_blob_path(guard->data_dir, name), ec);
        if (is_hex32(name) && !present) {
          missing.push_back(name);
        } else {
          db.prepare("DELETE FROM sync_blob_wanted WHERE blob = ?1").bind(1, name).step();
        }
      }
    }
    if (missing.empty()) return;
    auto blobs = retry_when_rate_limited(client, cancel, [&] { return lookup_blobs(client, token, missing); });
    // Only names this computer asked for, each once, ever become file names.
    std::set<std::string> asked(missing.begin(), missing.end());
    for (const auto& blob : blobs) {
      if (!is_hex32(blob.name) || !asked.contains(blob.name)) throw AppError::server("unexpected blob name");
    }
    create_folder(work);
    for (const auto& blob : blobs) {
      if (!asked.erase(blob.name)) continue;  // a name given twice: the first copy was enough
      check_cancel();
      const fs::path downloaded = work / (blob.name + ".blob");
      download_object(client, token, blob.id, ObjectLink{blob.url, blob.size_bytes}, downloaded, cancel,
                              progress);
      try {
        auto guard = services.state.lock();
        fs::path vault_path = sync::checked_vault_blob_path(guard->data_dir, blob.name);
        if (!guard->open_db) throw AppError::locked();
        db::Db& db = guard->open_db->db;
        std::optional<std::string> wrapped;
        {
          auto stmt = db.prepare("SELECT wrapped_key FROM attachment WHERE blob = ?1 LIMIT 1");
          stmt.bind(1, blob.name);
          if (stmt.step()) wrapped = stmt.column_text(0);
        }
        if (!wrapped) throw AppError::not_found("attachment");
        {
          // The header, the exact size and every segment are checked before it may enter the
          // vault: a file that fails stays wanted and is fetched again by a later pass.
          auto file = vault::open_sealed_file(downloaded, vault::unwrap_file_key(*wrapped, keys::database_key(*guard->open_db)));
          vault::authenticate_sealed_file(file);
        }
        std::error_code ec;
        fs::create_directories(vault_path.parent_path(), ec);
        if (ec) throw AppError::io("cannot create the vault folder: " + ec.message());
        fs::rename(downloaded, vault_path, ec);
        if (ec) throw AppError::io("cannot move the file into the vault: " + ec.message());
        db.prepare("DELETE FROM sync_blob_wanted WHERE blob = ?1").bind(1, blob.name).step();
      } catch (...) {
        std::error_code ignored;
        fs::remove(downloaded, ignored);
        throw;
      }
      std::error_code ignored;
      fs::remove(downloaded, ignored);
    }
  }

  bool send(const device::Device& device) {
    sync::BuildOutcome built = [&] {
      auto guard = services.state.lock();
      if (!guard->open_db) throw AppError::locked();
      sync::BuildRequest request;
      request.work_dir = work;
      request.data_dir = guard->data_dir;
      request.device = device.device_id;
      request.full = !device.cloud.sync_full_pushed;
      request.app_version = guard->version;
      request.created_at = util::format_rfc3339(guard->now());
      return sync::build_change_set_task(&guard->open_db->db, keys::database_key(*guard->open_db), request);
    }();
    if (built.kind == sync::BuildOutcome::Kind::SessionOpen) return false;
    if (built.kind == sync::BuildOutcome::Kind::NothingToSend) {
      if (!device.cloud.sync_full_pushed) {
        auto guard = services.state.lock();
        auto current = device::read_device_file(guard->data_dir);
        if (!current) throw AppError::not_found("device");
        current->cloud.sync_full_pushed = true;
        device::write_device_file(guard->data_dir, *current);
      }
      return false;
    }
    const sync::BuiltChangeSet& change_set = *built.built;
    struct RemoveAfter {
      fs::path path;
      ~RemoveAfter() {
        std::error_code ignored;
        fs::remove(path, ignored);
      }
    } remove_after{change_set.path};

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
      auto guard = services.state.lock();
      sync::finish_change_set_upload(guard->open_db ? &guard->open_db->db : nullptr, change_set.upto);
      auto current = device::read_device_file(guard->data_dir);
      if (!current) throw AppError::not_found("device");
      current->cloud.sync_full_pushed = true;
      if (uploaded.seq && current->cloud.sync_cursor < INT64_MAX && *uploaded.seq == current->cloud.sync_cursor + 1) {
        current->cloud.sync_cursor = *uploaded.seq;
      }
      device::write_device_file(guard->data_dir, *current);
    }
    return true;
  }
};

}  // namespace

nlohmann::ordered_json merged_list_to_json(const std::vector<MergedBatch>& merged) {
  auto out = nlohmann::ordered_json::array();
  for (const auto& batch : merged) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["device"] = batch.device;
    item["changes"] = batch.changes;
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

// Whether a push before closing has anything to carry.
bool something_to_send(app::Services& services) {
  auto guard = services.state.lock();
  try {
    db::Db* db = guard->open_db ? &guard->open_db->db : nullptr;
    if (db == nullptr) return false;
    if (sync::has_open_session(*db)) return false;
    auto device = device::read_device_file(guard->data_dir);
    if (!device) return false;
    if (!device->cloud.sync_full_pushed) return true;
    return has_unsent_changes(db);
  } catch (...) {
    return false;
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
  if (on) cloud_state(services).spawn([&services] { run_sync_and_notify(services, true, true); });
}

bool push_before_close(app::Services& services) {
  if (!read_sync_device(services)) return false;
  // One step on the slot, so that closing never leaves changes behind.
  auto step = cloud_state(services).prepare_close(something_to_send(services));
  if (step.push) {
    emit_cloud_status(services, true);
    cloud_state(services).spawn([&services, push = step.push] { run_sync_and_notify(services, false, true, push); });
  }
  return step.wait;
}

SyncOutcome run_sync_and_notify(app::Services& services, bool fetch, bool send,
                                std::shared_ptr<CancelFlag> claimed) {
  SyncOutcome outcome;
  std::optional<device::Device> device = read_sync_device(services);
  auto& cloud = cloud_state(services);
  if (!device) {
    if (claimed) {
      cloud.clear();
      emit_cloud_status(services, true);
    }
    return outcome;  // off
  }

  std::shared_ptr<CancelFlag> cancel = claimed;
  try {
    if (!cancel) cancel = cloud.claim(Phase::Syncing);
  } catch (const AppError& e) {
    outcome.kind = SyncOutcome::Kind::Failed;
    outcome.code = std::string(error_code(e));
    return outcome;
  }
  emit_cloud_status(services, true);

  Pass pass{services, cloud.client(), device->token, *cancel, progress_reporter(services),
            cloud_work_folder(services), {}};
  std::optional<AppError> failure;
  try {
    bool received_all = true;
    if (fetch) {
      received_all = pass.receive_changes();
      // The whole feed merged: whatever a pass refused before is merged or gone from it.
      if (received_all) cloud.set_sync_refusal(std::nullopt);
      if (received_all) pass.fetch_blobs();
    }
    if (send) outcome.sent = pass.send(*device);
  } catch (const AppError& e) {
    failure = e;
  } catch (const std::exception& e) {
    if (auto as_error = app::as_app_error(std::current_exception())) {
      failure = *as_error;
    } else {
      failure = AppError::io(e.what());
    }
  }
  remove_all_quietly(pass.work);

  if (!failure || failure->kind() != AppError::Kind::Cancelled) {
    try {
      auto guard = services.state.lock();
      if (auto current = device::read_device_file(guard->data_dir)) {
        if (failure) {
          current->cloud.sync_error = std::string(error_code(*failure));
        } else {
          current->cloud.last_sync = util::format_rfc3339(guard->now());
          current->cloud.sync_error.reset();
        }
        device::write_device_file(guard->data_dir, *current);
      }
    } catch (...) {
      // The pass's own outcome stands.
    }
  }
  cloud.clear();
  emit_cloud_status(services, true);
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
    outcome.code = std::string(error_code(*failure));
    outcome.sent = false;
  } else {
    outcome.kind = SyncOutcome::Kind::Done;
  }
  return outcome;
}

}  // namespace pendrel::cloud
