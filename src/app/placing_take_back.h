// The take-back, at an opening of the data, of what exports of an earlier run put into the
// lawyer's folders without committing their entries. It reads whole files (to know a file on a
// drive mounted again), so it runs beside the commands, without the state lock: a thread of the
// blocking pool reads the records on a connection of its own, and the work on the drives is done
// by threads of their own, one per drive (by the mount that shows the record's folder), which
// hold nothing of the data folder: no connection, no lock, no pass of the Services' work. A drive
// that does not answer (a share whose server went away) thus holds up only what would write
// there: its worker waits for it, detached (the process may end meanwhile), and its records wait
// for it as for a drive away. What the take-back finds stays here for the window to ask for.
// No placing may start on a drive while the take-back works there (an export could write where
// it removes): each one starts from open data through lock_for_placing, which waits until the
// records are read and no worker is on the drive of any of its places. The take-back never takes
// the state lock, so a holder of the state may wait for it (a lock of the data does, before the
// data is closed: it stops the waiting for drives first).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "app/app_state.h"
#include "app/services.h"
#include "core/eventlog/pending_placing.h"

namespace pendrel::app {

// What a take-back left: the records of exports still waiting to be tidied, their drive not
// attached (or not told, or not answering) or attached but refusing a change (write-protected,
// a removal or rename refused), and the files it kept because the lawyer had changed them.
struct TakeBackFindings {
  std::vector<eventlog::WaitingPlacing> records;
  std::vector<std::filesystem::path> kept_changed;
};

class PlacingTakeBack {
 public:
  // The records are read: placings may start on the drives that no worker is on.
  void read();
  // Ends the take-back: `left` are the ids of the records still waiting.
  void end(std::vector<std::int64_t> left, TakeBackFindings found);
  // Asks the take-back to stop waiting for the drives: what is not known by then waits.
  void stop();
  // Returns once the records are read (or it has ended).
  void wait_read() const;
  // Returns once it has ended.
  void wait() const;
  bool ended() const;
  bool read_done() const;
  bool stopped() const;
  // The records `ended` by the lawyer are no longer told as waiting.
  void forget(const std::vector<std::int64_t>& ended);
  // The records still waiting and the findings: empty until it has ended.
  std::vector<std::int64_t> left() const;
  TakeBackFindings findings() const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool read_ = false;
  bool ended_ = false;
  bool stopped_ = false;
  std::vector<std::int64_t> left_;
  TakeBackFindings found_;
};

// How long the take-back waits for a drive to answer (a record taken back, after the one
// before) before its records wait for it as for a drive away and the findings are told.
inline constexpr std::chrono::seconds kDriveAnswerBound{10};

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

// Stops, with the state held (`record`), the waiting for drives of the take-back started at the
// latest opening, and waits for it to end (the outcomes known so far written, the rest left
// waiting): before the data is closed, so that no connection of the take-back outlives the lock.
// A drive that does not answer holds it up no longer than that.
void await_take_back(const StateRecord& record);

// {"pending", "waiting": [folder, ...], "refused": [folder, ...], "kept_changed": [file, ...],
// "records": [{"id", "folder", "name", "why": "waiting"|"refused"}, ...]}: what the take-back
// started at the latest opening found, "pending" while it still runs (the lists then empty); empty
// lists where none was started. Each record names the file or folder its export left in
// `folder` (`name`): what the lawyer can look for on that drive. Paths as text, each byte that is not
// UTF-8 shown as U+FFFD.
nlohmann::ordered_json take_back_findings_to_json(const PlacingTakeBack* take_back);

// Called, where set, on the take-back's thread before it reads the records: for tests that hold
// a take-back under way.
void set_take_back_probe_for_tests(std::function<void()> hook);

// The state held, with no take-back of placings under way on the drive of any of `places` (the
// files or folders an export writes or an import reads, as absolute paths): what every export and
// import takes before it reads what it places. Waits, the state let go of meanwhile, for a
// take-back that still reads its records, and for the workers on those drives (also those of an
// earlier opening, still waiting for a drive that does not answer). A place is known by the
// mount that shows it by its name; where the mount table cannot be read, every take-back is
// waited for. Looks at no drive.
AppState::Guard lock_for_placing(const AppState& state, std::span<const std::filesystem::path> places);
AppState::Guard lock_for_placing(const AppState& state, const std::filesystem::path& place);

// Called, where set, when lock_for_placing meets a take-back under way and begins to wait: for
// tests that show a placing waiting.
void set_placing_wait_probe_for_tests(std::function<void()> hook);

}  // namespace pendrel::app
