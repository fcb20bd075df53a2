#include "app/placing_take_back.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/runtime.h"
#include "core/db/keyed.h"
#include "core/eventlog/pending_placing.h"
#include "core/keys/database.h"
#include "core/util/drive.h"
#include "core/util/test_probe.h"
#include "core/util/valid_utf8.h"

namespace pendrel::app {

namespace {

namespace fs = std::filesystem;

util::TestProbe wait_probe;
util::TestProbe take_back_probe;

// The drives that workers of take-backs are on, by the place of the mount that shows them ("":
// the mount table could not be read, every drive), with how many workers each: one table for the
// process, since a worker that waits for a drive that does not answer outlives the take-back that
// started it (and the Services). Never destroyed: a detached worker may use it until the
// process ends.
struct DrivesAtWork {
  std::mutex mutex;
  std::condition_variable changed;
  std::map<std::string, int> busy;
};
DrivesAtWork& drives_at_work() {
  static auto* drives = new DrivesAtWork();
  return *drives;
}

// Two drives that may be one: the same place, or either not known.
bool may_be_one(const std::string& a, const std::string& b) { return a.empty() || b.empty() || a == b; }

// The place of the mount that shows `path` by its name ("" where not known).
std::string drive_place_of(const fs::path& path, const std::optional<std::vector<util::MountEntry>>& mounts) {
  if (!mounts || !path.is_absolute()) return {};
  const util::MountEntry* mount = util::mount_holding(path.lexically_normal(), *mounts);
  return mount == nullptr ? std::string() : mount->point.string();
}

// What the workers of one take-back tell it, and whether it still listens.
struct Answers {
  std::mutex mutex;
  std::condition_variable told;
  std::vector<eventlog::TakeBackResult> results;
  std::size_t working = 0;  // workers not ended
  std::uint64_t answers = 0;  // results told so far, by every worker
};

// The work of a worker on one drive (start_worker), on a thread of its own that holds nothing of
// the data folder.
void worker_on_drive(const std::shared_ptr<Answers>& answers, const std::vector<eventlog::UnloggedPlacing>& records,
                     const std::vector<std::string>& spared, const std::string& place) {
  try {
    eventlog::take_back_on_drives(records, spared, [&](eventlog::TakeBackResult result) {
      std::lock_guard lock(answers->mutex);
      answers->results.push_back(std::move(result));
      ++answers->answers;
      answers->told.notify_all();
    });
  } catch (const std::exception& e) {
    // Its records not told wait for a later opening.
    std::cerr << "pendrel: exports left without their entries were not taken back: " << e.what() << "\n";
  } catch (...) {
    std::cerr << "pendrel: exports left without their entries were not taken back\n";
  }
  {
    std::lock_guard lock(answers->mutex);
    --answers->working;
    answers->told.notify_all();
  }
  DrivesAtWork& drives = drives_at_work();
  std::lock_guard lock(drives.mutex);
  if (--drives.busy[place] == 0) drives.busy.erase(place);
  drives.changed.notify_all();
}

// A worker on one drive: the records of that drive, its place in DrivesAtWork, and where to tell.
// Called with the DrivesAtWork's mutex held, the worker counted there and in `answers`: where no
// thread can be made, the counts are taken back and the failure passed on.
void start_worker(std::shared_ptr<Answers> answers, std::vector<eventlog::UnloggedPlacing> records,
                  std::vector<std::string> spared, const std::string& place) {
  const auto uncount = [&] {
    {
      std::lock_guard lock(answers->mutex);
      --answers->working;
    }
    DrivesAtWork& drives = drives_at_work();
    if (--drives.busy[place] == 0) drives.busy.erase(place);
  };
  try {
    std::thread(worker_on_drive, answers, std::move(records), std::move(spared), place).detach();
  } catch (...) {
    uncount();
    throw;
  }
}

// What the take-back's thread takes with it.
struct TakeBackRun {
  std::shared_ptr<PlacingTakeBack> take_back;
  std::shared_ptr<WorkGate> background;
  ports::Host* host;
  std::filesystem::path database;
  util::SecretBytes key;
  std::optional<std::vector<std::int64_t>> only;
};

// Reads the records, hands them to a worker per drive (records of a drive that a worker of an
// earlier take-back still waits for are not tried), and collects what the workers tell until all
// have ended, the take-back is stopped, or no drive has answered for kDriveAnswerBound: what is
// not known by then waits as for a drive away. Answers each record's outcome.
std::vector<std::pair<std::int64_t, eventlog::TakeBackOutcome>> take_back_records(
    TakeBackRun& run, db::Db& db, std::vector<fs::path>* kept_changed) {
  eventlog::UnloggedPlacings read = eventlog::read_unlogged_placings(db, run.only ? &*run.only : nullptr);
  const std::optional<std::vector<util::MountEntry>> mounts = util::read_mount_table();
  // By drive, each in the order read (a target's records are all on one drive).
  std::map<std::string, std::vector<eventlog::UnloggedPlacing>> by_drive;
  for (eventlog::UnloggedPlacing& record : read.records) {
    by_drive[drive_place_of(record.target.parent_path(), mounts)].push_back(std::move(record));
  }
  std::vector<std::pair<std::int64_t, eventlog::TakeBackOutcome>> outcomes;
  std::vector<std::int64_t> asked;
  auto answers = std::make_shared<Answers>();
  {
    DrivesAtWork& drives = drives_at_work();
    std::lock_guard lock(drives.mutex);
    // Those of earlier take-backs: the drives of this one are told apart by their places.
    const std::map<std::string, int> busy_before = drives.busy;
    for (auto& [place, records] : by_drive) {
      const bool busy = std::any_of(busy_before.begin(), busy_before.end(),
                                    [&](const auto& entry) { return may_be_one(entry.first, place); });
      for (const eventlog::UnloggedPlacing& record : records) {
        if (busy) {
          outcomes.emplace_back(record.id, eventlog::TakeBackOutcome::DriveAway);
        } else {
          asked.push_back(record.id);
        }
      }
      if (busy) continue;
      ++drives.busy[place];
      {
        std::lock_guard told(answers->mutex);
        ++answers->working;
      }
      start_worker(answers, std::move(records), read.spared, place);
    }
  }
  run.take_back->read();
  // Stopped by a lock of the data, and by the Services' shutdown.
  const std::stop_callback on_close(run.background->closing(), [take_back = run.take_back] { take_back->stop(); });
  std::vector<eventlog::TakeBackResult> results;
  {
    std::unique_lock lock(answers->mutex);
    std::uint64_t seen = answers->answers;
    auto until = std::chrono::steady_clock::now() + kDriveAnswerBound;
    while (answers->working != 0 && !run.take_back->stopped()) {
      const auto now = std::chrono::steady_clock::now();
      if (answers->answers != seen) {
        seen = answers->answers;
        until = now + kDriveAnswerBound;
      } else if (now >= until) {
        break;
      }
      // Woken in steps, to see a stop that comes meanwhile.
      answers->told.wait_for(lock, std::chrono::milliseconds(50));
    }
    results = std::move(answers->results);
    answers->results.clear();
  }
  for (eventlog::TakeBackResult& result : results) {
    outcomes.emplace_back(result.id, result.outcome);
    if (kept_changed != nullptr) {
      kept_changed->insert(kept_changed->end(), result.kept_changed.begin(), result.kept_changed.end());
    }
    asked.erase(std::remove(asked.begin(), asked.end(), result.id), asked.end());
  }
  // Not answered: waiting for its drive, as for one away.
  for (const std::int64_t id : asked) outcomes.emplace_back(id, eventlog::TakeBackOutcome::DriveAway);
  return outcomes;
}

nlohmann::ordered_json findings_json(bool pending, const TakeBackFindings& found) {
  const auto text = [](const std::filesystem::path& path) { return util::valid_utf8_text(path.string()); };
  const auto paths_json = [&](const std::vector<std::filesystem::path>& paths) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::filesystem::path& path : paths) out.push_back(text(path));
    return out;
  };
  nlohmann::ordered_json records = nlohmann::ordered_json::array();
  for (const eventlog::WaitingPlacing& record : found.records) {
    records.push_back({{"id", record.id},
                       {"folder", text(record.target.parent_path())},
                       {"name", text(record.target.filename())},
                       {"why", record.drive_away ? "waiting" : "refused"}});
  }
  return {{"pending", pending},
          {"waiting", paths_json(eventlog::folders_of(found.records, true))},
          {"refused", paths_json(eventlog::folders_of(found.records, false))},
          {"kept_changed", paths_json(found.kept_changed)},
          {"records", std::move(records)}};
}

void take_back(TakeBackRun& run) {
  // Where nothing could be tried, every record tried stays.
  std::vector<std::int64_t> left = run.only.value_or(std::vector<std::int64_t>{});
  TakeBackFindings found;
  // Declared first, so that it is left only once the connection is closed.
  std::optional<WorkGate::Pass> pass = run.background->enter();
  if (pass) {
    try {
      take_back_probe();
      // Its own connection: the state's is the commands', used under the state lock only.
      db::Db db = db::open_existing_with_raw_key(run.database, std::span<const std::uint8_t, 32>(run.key.data(), 32));
      run.key = util::SecretBytes();
      const auto outcomes = take_back_records(run, db, &found.kept_changed);
      left.clear();
      eventlog::note_take_back_outcomes(db, outcomes, &left);
      if (!left.empty()) found.records = eventlog::waiting_placings(db);
    } catch (const std::exception& e) {
      // Left for a later opening: the data is open all the same.
      std::cerr << "pendrel: exports left without their entries were not taken back: " << e.what() << "\n";
    } catch (...) {
      // Ended all the same below: every placing waiting for it goes on.
      std::cerr << "pendrel: exports left without their entries were not taken back\n";
    }
  }
  run.key = util::SecretBytes();
  const nlohmann::ordered_json told = findings_json(false, found);
  run.take_back->end(std::move(left), std::move(found));
  if (!pass) return;
  try {
    // Sent before the pass is left: a shutdown lets go of the host only after it.
    run.host->emit_event(kUntidiedExportsEvent, told);
  } catch (...) {
    // The window asks again when it shows the data.
  }
}

}  // namespace

void start_placing_take_back(const Services& services, StateRecord& record, bool first) {
  if (record.take_back) {
    record.take_back->wait();
    record.placings_left = record.take_back->left();
    record.take_back.reset();
  }
  // (A slot opened with a key of another length is none the program makes.)
  if (!record.open_db || record.open_db->key.size() != 32 || (!first && record.placings_left.empty())) return;
  auto run = std::make_shared<TakeBackRun>(TakeBackRun{
      .take_back = std::make_shared<PlacingTakeBack>(),
      .background = services.background,
      .host = &services.host,
      .database = record.data_dir / std::string(keys::kDatabaseFileName),
      .key = util::SecretBytes(keys::database_key(*record.open_db)),
      .only = first ? std::nullopt : std::optional(record.placings_left),
  });
  record.take_back = run->take_back;
  // Straight onto the blocking pool, ahead of every call the window makes once this opening
  // answers: a call that waits for the take-back there never holds the thread it needs.
  asio::post(Runtime::get().blocking_pool(), [run] { take_back(*run); });
}

void await_take_back(const StateRecord& record) {
  if (!record.take_back) return;
  record.take_back->stop();
  record.take_back->wait();
}

nlohmann::ordered_json take_back_findings_to_json(const PlacingTakeBack* take_back) {
  const bool pending = take_back != nullptr && !take_back->ended();
  const TakeBackFindings found = take_back != nullptr && !pending ? take_back->findings() : TakeBackFindings{};
  return findings_json(pending, found);
}

void set_take_back_probe_for_tests(std::function<void()> hook) { take_back_probe.set(std::move(hook)); }

void PlacingTakeBack::read() {
  {
    std::lock_guard lock(mutex_);
    read_ = true;
  }
  changed_.notify_all();
}

void PlacingTakeBack::end(std::vector<std::int64_t> left, TakeBackFindings found) {
  {
    std::lock_guard lock(mutex_);
    left_ = std::move(left);
    found_ = std::move(found);
    read_ = true;
    ended_ = true;
  }
  changed_.notify_all();
}

void PlacingTakeBack::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
}

void PlacingTakeBack::wait_read() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return read_; });
}

void PlacingTakeBack::wait() const {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ended_; });
}

bool PlacingTakeBack::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

bool PlacingTakeBack::read_done() const {
  std::lock_guard lock(mutex_);
  return read_;
}

bool PlacingTakeBack::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void PlacingTakeBack::forget(const std::vector<std::int64_t>& ended) {
  std::lock_guard lock(mutex_);
  const auto is_ended = [&](std::int64_t id) { return std::find(ended.begin(), ended.end(), id) != ended.end(); };
  std::erase_if(left_, is_ended);
  std::erase_if(found_.records, [&](const eventlog::WaitingPlacing& record) { return is_ended(record.id); });
}

std::vector<std::int64_t> PlacingTakeBack::left() const {
  std::lock_guard lock(mutex_);
  return left_;
}

TakeBackFindings PlacingTakeBack::findings() const {
  std::lock_guard lock(mutex_);
  return found_;
}

AppState::Guard lock_for_placing(const AppState& state, std::span<const fs::path> places) {
  const std::optional<std::vector<util::MountEntry>> mounts = util::read_mount_table();
  std::vector<std::string> drives;
  for (const fs::path& place : places) drives.push_back(drive_place_of(place, mounts));
  if (drives.empty()) drives.emplace_back();
  DrivesAtWork& at_work = drives_at_work();
  const auto on_a_drive_at_work = [&] {
    for (const auto& [busy, workers] : at_work.busy) {
      for (const std::string& drive : drives) {
        if (may_be_one(busy, drive)) return true;
      }
    }
    return false;
  };
  for (;;) {
    std::optional<AppState::Guard> guard(state.lock());
    // Looked at under the state: a take-back starts in the same hold that opens the data.
    std::shared_ptr<PlacingTakeBack> running = (*guard)->take_back;
    {
      std::unique_lock lock(at_work.mutex);
      if ((!running || running->ended() || running->read_done()) && !on_a_drive_at_work()) return std::move(*guard);
    }
    guard.reset();
    wait_probe();
    if (running) running->wait_read();
    std::unique_lock lock(at_work.mutex);
    at_work.changed.wait(lock, [&] { return !on_a_drive_at_work(); });
  }
}

AppState::Guard lock_for_placing(const AppState& state, const fs::path& place) {
  return lock_for_placing(state, std::span<const fs::path>(&place, 1));
}

void set_placing_wait_probe_for_tests(std::function<void()> hook) { wait_probe.set(std::move(hook)); }

}  // namespace pendrel::app
