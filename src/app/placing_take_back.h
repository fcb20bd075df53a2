// The take-back, at an opening of the data, of what exports of an earlier run put into the
// lawyer's folders without committing their entries. It reads whole files (to know a file on a
// drive mounted again), so it runs beside the commands, on a connection of its own, without the
// state lock; what it finds stays here for the window to ask for. No placing may start while it
// runs (an export could write where it removes): each one starts from open data through
// lock_for_placing, which waits for it. It never takes the state lock, so a holder of the state
// may wait for it (a lock of the data does, before the data is closed).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app_state.h"
#include "app/services.h"

namespace pendrel::app {

// What a take-back left: the chosen folders of exports still waiting to be tidied, their drive
// not attached (`waiting`) or attached but refusing a change (`refused`: write-protected, a
// removal or rename refused), and the files it kept because the lawyer had changed them.
struct TakeBackFindings {
  std::vector<std::filesystem::path> waiting;
  std::vector<std::filesystem::path> refused;
  std::vector<std::filesystem::path> kept_changed;
};

class PlacingTakeBack {
 public:
  // Ends the take-back: `left` are the ids of the records still waiting.
  void end(std::vector<std::int64_t> left, TakeBackFindings found);
  // Returns once it has ended.
  void wait() const;
  bool ended() const;
  // The records still waiting and the findings: empty until it has ended.
  std::vector<std::int64_t> left() const;
  TakeBackFindings findings() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_cv_;
  bool ended_ = false;
  std::vector<std::int64_t> left_;
  TakeBackFindings found_;
};

// The event that carries a take-back's findings to the window when it ends
// (take_back_findings_to_json of it).
inline constexpr char kUntidiedExportsEvent[] = "untidied-exports";

// Called by a job that has just opened the data, under the state lock it holds (`record`). The
// take-back of the opening before has ended by now (a lock waits for it): the records it left
// become record.placings_left. Then, at the run's first opening (`first`), the take-back of
// every record is started; at a later one, of the records left (those of the earlier run only:
// a placing of this run may still be on its way), where there are any. Neither is waited for:
// the job answers at once. A take-back that ends tells its findings by kUntidiedExportsEvent.
// It is background work of the Services: a shutdown waits for it.
void start_placing_take_back(const Services& services, StateRecord& record, bool first);

// Waits, with the state held (`record`), for the take-back started at the latest opening: before
// the data is closed, so that no connection of the take-back outlives the lock.
void await_take_back(const StateRecord& record);

// {"pending", "waiting": [folder, ...], "refused": [folder, ...], "kept_changed": [file, ...]}:
// what the take-back started at the latest opening found, "pending" while it still runs (the
// lists then empty); empty lists where none was started. Paths as text, each byte that is not
// UTF-8 shown as U+FFFD.
nlohmann::ordered_json take_back_findings_to_json(const PlacingTakeBack* take_back);

// Called, where set, on the take-back's thread before it touches a file: for tests that hold
// a take-back under way.
void set_take_back_probe_for_tests(std::function<void()> hook);

// The state held, with no take-back of placings under way: what every export and import takes
// first, before it reads what it places. Waits, the state let go of meanwhile, for a take-back
// that runs.
AppState::Guard lock_for_placing(const AppState& state);

// Called, where set, when lock_for_placing meets a take-back under way and begins to wait: for
// tests that show a placing waiting.
void set_placing_wait_probe_for_tests(std::function<void()> hook);

}  // namespace pendrel::app
