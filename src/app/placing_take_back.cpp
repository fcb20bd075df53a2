#include "app/placing_take_back.h"

#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <asio/post.hpp>
#include <nlohmann/json.hpp>

#include "app/runtime.h"
#include "core/db/keyed.h"
#include "core/eventlog/pending_placing.h"
#include "core/keys/database.h"
#include "core/util/test_probe.h"
#include "core/util/valid_utf8.h"

namespace pendrel::app {

namespace {

util::TestProbe wait_probe;
util::TestProbe take_back_probe;

// What the take-back's thread takes with it.
struct TakeBackRun {
  std::shared_ptr<PlacingTakeBack> take_back;
  std::shared_ptr<WorkGate> background;
  ports::Host* host;
  std::filesystem::path database;
  util::SecretBytes key;
  std::optional<std::vector<std::int64_t>> only;
};

nlohmann::ordered_json findings_json(bool pending, const TakeBackFindings& found) {
  const auto paths_json = [](const std::vector<std::filesystem::path>& paths) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const std::filesystem::path& path : paths) out.push_back(util::valid_utf8_text(path.string()));
    return out;
  };
  return {{"pending", pending},
          {"waiting", paths_json(found.waiting)},
          {"refused", paths_json(found.refused)},
          {"kept_changed", paths_json(found.kept_changed)}};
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
      eventlog::take_back_unlogged_placings(db, &left, run.only ? &*run.only : nullptr, &found.kept_changed);
      if (!left.empty()) {
        found.waiting = eventlog::folders_of_waiting_placings(db);
        found.refused = eventlog::folders_of_refused_placings(db);
      }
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
  if (record.take_back) record.take_back->wait();
}

nlohmann::ordered_json take_back_findings_to_json(const PlacingTakeBack* take_back) {
  const bool pending = take_back != nullptr && !take_back->ended();
  const TakeBackFindings found = take_back != nullptr && !pending ? take_back->findings() : TakeBackFindings{};
  return findings_json(pending, found);
}

void set_take_back_probe_for_tests(std::function<void()> hook) { take_back_probe.set(std::move(hook)); }

void PlacingTakeBack::end(std::vector<std::int64_t> left, TakeBackFindings found) {
  {
    std::lock_guard lock(mutex_);
    left_ = std::move(left);
    found_ = std::move(found);
    ended_ = true;
  }
  ended_cv_.notify_all();
}

void PlacingTakeBack::wait() const {
  std::unique_lock lock(mutex_);
  ended_cv_.wait(lock, [this] { return ended_; });
}

bool PlacingTakeBack::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

std::vector<std::int64_t> PlacingTakeBack::left() const {
  std::lock_guard lock(mutex_);
  return left_;
}

TakeBackFindings PlacingTakeBack::findings() const {
  std::lock_guard lock(mutex_);
  return found_;
}

AppState::Guard lock_for_placing(const AppState& state) {
  for (;;) {
    std::optional<AppState::Guard> guard(state.lock());
    // Looked at under the state: a take-back starts in the same hold that opens the data.
    std::shared_ptr<PlacingTakeBack> running = (*guard)->take_back;
    if (!running || running->ended()) return std::move(*guard);
    guard.reset();
    wait_probe();
    running->wait();
  }
}

void set_placing_wait_probe_for_tests(std::function<void()> hook) { wait_probe.set(std::move(hook)); }

}  // namespace pendrel::app
