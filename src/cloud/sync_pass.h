// One sync pass with the cloud service: receive (the change sets stored after this computer's
// cursor, merged one by one, then the attachment files merged rows refer to), then send (this
// computer's change set with the attachment files the service lacks). The pass claims the
// cloud transfer slot, records its result in device.json, and reports through the
// "cloud-backup" and "sync-merged" events. It blocks: run it off the runtime threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/services.h"
#include "core/device/device.h"
#include "core/sync/merge.h"
#include "cloud/client.h"

namespace pendrel::cloud {

struct MergedBatch {
  std::string device;
  std::uint64_t changes = 0;
  // Clients this computer had worked in that the other computer's changes deleted.
  std::vector<sync::DeletedArchiveWork> deleted_with_work = {};
};

struct SyncOutcome {
  enum class Kind { Off, Done, Failed };
  Kind kind = Kind::Off;
  std::vector<MergedBatch> merged;
  bool sent = false;
  std::string code;
  std::optional<std::string> detail;  // the failure's fixed detail ("disk_full"), if any
  // What merged change sets carried that this program does not know (a newer program's
  // tables and columns): skipped, counted here, never an error.
  std::uint64_t skipped_records = 0;
  std::uint64_t dropped_fields = 0;
};

// {"id", "name", "sessions", "billed_minutes", "notes", "documents"}.
nlohmann::ordered_json deleted_work_to_json(const sync::DeletedArchiveWork& work);
nlohmann::ordered_json merged_list_to_json(const std::vector<MergedBatch>& merged);
nlohmann::ordered_json sync_outcome_to_json(const SyncOutcome& outcome);

// The device record when sync is on and the data unlocked; nullopt otherwise. Never fails: a
// missing or unreadable device.json is no device.
std::optional<device::Device> read_sync_device(app::Services& services);

// Turns sync on or off in device.json, sends the status and, when on, starts a pass in the
// background. AppError cloud_unavailable without a device record.
void set_sync(app::Services& services, bool on);

// Before the window closes: when sync is on and this computer has changes to send, a push
// claims the empty slot at once, or a running backup or fetch hands its slot to the push when
// it ends. Answers whether the window waits for a transfer.
bool push_before_close(app::Services& services);

// What one pass does; the default is the whole pass.
struct SyncOptions {
  bool fetch = true;  // receive the other computers' change sets, then the files they name
  bool send = true;   // send this computer's change set
  // The cancel flag of a slot already claimed for this pass (handed over by the transfer
  // before it); without it the pass claims the slot itself.
  std::shared_ptr<CancelFlag> claimed;

  // Sending only, on the slot handed over: the push that closing the window asked for.
  static SyncOptions push(std::shared_ptr<CancelFlag> claimed) {
    return {.fetch = false, .send = true, .claimed = std::move(claimed)};
  }
};

// The whole pass. Never throws: every failure is the Failed outcome. What it merged is in the
// outcome and, when anything was, in the "sync-merged" event.
SyncOutcome run_sync_and_notify(app::Services& services, const SyncOptions& options = {});

// Runs `call`, again after the service's Retry-After (1 to 60 s, 10 when it gives none) while
// it answers rate_limited, at most 4 attempts. The wait ends with cancelled when `cancel` is
// raised.
template <typename F>
auto retry_when_rate_limited(const ServiceClient& client, CancelFlag& cancel, F&& call) {
  for (int retries = 0;; ++retries) {
    try {
      return call();
    } catch (const AppError& e) {
      if (e.kind() != AppError::Kind::RateLimited || retries >= 3) throw;
      std::uint64_t seconds = std::clamp<std::uint64_t>(e.retry_after().value_or(10), 1, 60);
      if (!cancel.wait_for(client.seconds(seconds))) throw AppError::cancelled();
    }
  }
}

}  // namespace pendrel::cloud
