// The cloud state shared by every cloud task for the whole run: the service client, the one
// transfer slot (which transfer runs, how far it is, its cancel flag), the time of the last
// "cloud-backup" event, and the background tasks (the two loops and the detached passes),
// which the backend stops and joins when it shuts down.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "app/services.h"
#include "cloud/client.h"
#include "core/util/app_error.h"

namespace pendrel::cloud {

enum class Phase { Preparing, Uploading, Downloading, Syncing };
std::string_view phase_text(Phase phase);

struct BusyView {
  Phase phase;
  std::uint64_t done = 0;
  std::uint64_t total = 0;
};

// A change set of the sync feed that could not be merged. Receiving stops at it (the cursor
// stays before it, so nothing after it is skipped) and every pass tries it again; until one
// merges it, the status names it.
struct SyncRefusal {
  std::int64_t seq = 0;
  std::string device;      // the sending computer's name, as the service lists it
  bool this_device = false;
  std::string created_at;  // as its header says (display text); empty when no header read
  // Why, as the panel explains it: "newer" (made by a newer program), "other_data" (data set
  // up separately), "damaged" (the file does not read or open), "refused" (it carries what
  // this program does not accept).
  std::string reason;
  std::string code;  // the error code of the refusal

  bool operator==(const SyncRefusal&) const = default;
};

// A failed sync pass or cloud backup as this run saw it end: its error code and fixed detail
// ("disk_full"), or none.
struct TransferFailure {
  std::string code;
  std::optional<std::string> detail;

  static TransferFailure of(const AppError& error);
  bool operator==(const TransferFailure&) const = default;
};

enum class Transfer { Sync, Backup };

class Cloud final : public app::FeatureState {
 public:
  explicit Cloud(ServiceClient client) : client_(std::move(client)) {}
  ~Cloud() override { shutdown(); }
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  const ServiceClient& client() const { return client_; }

  // Fills the empty slot and answers the new transfer's cancel flag; AppError cloud_busy when
  // a transfer runs.
  std::shared_ptr<CancelFlag> claim(Phase phase);
  // A new phase with done at 0, when a transfer runs.
  void set_phase(Phase phase);
  // Both counters, when a transfer runs.
  void store_progress(std::uint64_t done, std::uint64_t total);
  // Empties the slot.
  void clear();

  // What closing the window does about the slot, in one step under the slot's lock.
  struct CloseStep {
    bool wait = false;  // a transfer runs (or was just claimed): the window waits for it
    // The claim of a push this close started on an empty slot (phase syncing); the caller runs
    // the push with it. Null otherwise.
    std::shared_ptr<CancelFlag> push;
  };
  // `push_needed`: this computer has changes to send. An empty slot is claimed for the push
  // when one is needed; a running backup or fetch is asked to hand its slot straight to the
  // push when it ends; a running sync pass is waited for.
  CloseStep prepare_close(bool push_needed);
  // Ends a backup or a fetch: empties the slot, or, when a close asked for a push meanwhile,
  // keeps it claimed for the push (phase syncing, counters 0, a fresh cancel flag) and answers
  // the push's flag.
  std::shared_ptr<CancelFlag> end_transfer();
  std::optional<BusyView> busy() const;
  // Raises the running transfer's cancel flag; false when none runs.
  bool cancel_transfer();

  // The change set the last passes could not merge, if any.
  std::optional<SyncRefusal> sync_refusal() const;
  void set_sync_refusal(std::optional<SyncRefusal> refusal);

  // How the last sync pass or cloud backup of this run failed; none before any did, and again
  // once one succeeds. Kept here as well as in device.json, which a full disk refuses: the
  // status tells the failure from here at once, whatever became of the file.
  std::optional<TransferFailure> failure(Transfer transfer) const;
  void set_failure(Transfer transfer, std::optional<TransferFailure> failure);

  // The 250 ms throttle of the status event: true when an event may go out now (and notes it).
  bool may_emit(bool force);

  // Runs `task` on its own thread; it should end soon after stopping() is raised.
  void spawn(std::function<void()> task);
  // Raised at shutdown: the loops' waits end at once.
  CancelFlag& stopping() { return stopping_; }
  // Raises stopping() and the running transfer's cancel flag, then joins every task.
  void shutdown();

 private:
  struct Slot {
    Phase phase;
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    std::shared_ptr<CancelFlag> cancel;
  };
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  ServiceClient client_;
  mutable std::mutex slot_mutex_;
  std::optional<Slot> slot_;
  mutable std::mutex refusal_mutex_;
  std::optional<SyncRefusal> refusal_;
  std::optional<TransferFailure> sync_failure_;    // under refusal_mutex_
  std::optional<TransferFailure> backup_failure_;  // under refusal_mutex_
  std::mutex emit_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_emit_;
  std::mutex tasks_mutex_;
  std::list<Task> tasks_;
  CancelFlag stopping_;
  bool push_after_transfer_ = false;  // under slot_mutex_
};

// The run's cloud state that the backend put in `services`.
inline Cloud& cloud_state(const app::Services& services) { return dynamic_cast<Cloud&>(*services.cloud_state); }

}  // namespace pendrel::cloud
