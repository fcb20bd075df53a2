#include "app/document_upkeep.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/runtime.h"
#include "core/documents/body_facts.h"
#include "core/documents/document_search.h"

namespace pendrel::app {

namespace {

// The upkeep is done in parts rather than before the unlock or the merge answers: a store
// written by an older program, or one with many bodies merged from another computer, took a
// minute and more. Each part holds the state lock for about kUpkeepPart, so a command waits at
// most that long (a large body is worked out between two parts, without the lock); the list
// and the search answer meanwhile from what is ready, each working out a bounded share of the
// rest. Progress is told when there is work, every kProgressEvery and once more at the end.
// After an open, the first parts fill the connection's page cache with the search's index
// (SearchCacheWarmup), so that neither the later parts nor the first search pay for growing it;
// after a change the cache is as the open's upkeep and the searches since left it.
constexpr std::chrono::milliseconds kUpkeepPart{25};
constexpr std::chrono::milliseconds kProgressEvery{250};
// The last upkeep started; an older one ends at its next part.
std::atomic<std::uint64_t> latest_upkeep{0};
// The upkeep that has not ended yet, 0 when none. A run that ends by itself (all in step, the
// data locked, a failed part) clears it in the hold of the state of its last part: a list that
// holds the state and meets unknown facts then knows whether an upkeep will still see them.
std::atomic<std::uint64_t> running_upkeep{0};
// A list or a search answered from what is ready: the next part tells the progress.
std::atomic<bool> progress_asked{false};

struct UpkeepRun {
  UpkeepRun(const Services& services, std::uint64_t generation, bool warm_cache)
      : state(services.state.weak()),
        background(services.background),
        host(&services.host),
        generation(generation),
        warm_cache(warm_cache) {}

  WeakAppState state;
  std::shared_ptr<WorkGate> background;
  ports::Host* host;
  std::uint64_t generation;
  bool warm_cache;
  std::optional<documents::BodyUpkeep> upkeep;
  documents::SearchCacheWarmup warmup;
  std::chrono::steady_clock::time_point last_event{};
  bool told_all = false;
};

void mark_ended(const UpkeepRun& run) {
  std::uint64_t generation = run.generation;
  running_upkeep.compare_exchange_strong(generation, 0);
}

// One part under the state lock, with the upkeep's progress; false once the upkeep is over.
bool held_work(UpkeepRun& run, db::Db& db) {
  try {
    if (run.warm_cache && !run.warmup.done()) {
      run.warmup.run(db, kUpkeepPart);
      return true;
    }
    if (!run.upkeep) {
      run.upkeep = documents::BodyUpkeep::find(db);
    } else {
      run.upkeep->run(db, kUpkeepPart);
    }
  } catch (const db::Error&) {
    return false;  // left to the list and the search, which start the upkeep again
  }
  const documents::BodyUpkeep& upkeep = *run.upkeep;
  const auto now = std::chrono::steady_clock::now();
  // The part that brings the last item in step tells it; the one after it only makes the
  // search ready.
  const bool all_done = upkeep.done() == upkeep.total();
  const bool asked = progress_asked.exchange(false);
  if (upkeep.total() > 0 && !run.told_all &&
      (all_done || asked || upkeep.done() == 0 || now - run.last_event >= kProgressEvery)) {
    // Sent while the data is open, so the host is still there: the backend closes the data
    // under this lock before it lets go of the host.
    run.host->emit_event("documents-preparing", {{"done", upkeep.done()}, {"total", upkeep.total()}});
    run.last_event = now;
    run.told_all = all_done;
  }
  return !upkeep.finished();
}

// One part under the state lock; false once the upkeep is over, whatever ended it.
bool held_part(UpkeepRun& run) {
  if (latest_upkeep.load() != run.generation) return false;
  // Declared first, so that it is left only once the state has been let go of.
  std::optional<WorkGate::Pass> pass = run.background->enter();
  if (!pass) return false;
  std::optional<AppState> state = run.state.lock();
  if (!state) return false;
  auto guard = state->lock();
  const bool more = guard->open_db && held_work(run, guard->open_db->db);
  if (!more) mark_ended(run);
  return more;
}

// A part, and after it the body it read too large to work out under the state lock, worked out
// once the lock is let go (the next part puts it in place, if its document did not change).
bool upkeep_part(UpkeepRun& run) {
  if (!held_part(run)) return false;
  if (run.upkeep && run.upkeep->has_body_to_work_out() && latest_upkeep.load() == run.generation) {
    run.upkeep->work_out_body();
  }
  return true;
}

asio::awaitable<void> run_upkeep(std::shared_ptr<UpkeepRun> run) {
  for (;;) {
    asio::awaitable<bool> part = run_blocking([run] { return upkeep_part(*run); });
    const bool more = co_await std::move(part);
    if (!more) break;
  }
  mark_ended(*run);
}

}  // namespace

void start_document_upkeep(const Services& services, const StateRecord& record, UpkeepStart start) {
  if (!record.open_db) return;
  const std::uint64_t generation = ++latest_upkeep;
  running_upkeep.store(generation);
  auto run = std::make_shared<UpkeepRun>(services, generation, start == UpkeepStart::Opened);
  asio::co_spawn(Runtime::get().executor(), run_upkeep(std::move(run)), asio::detached);
}

void resume_document_upkeep(const Services& services, const StateRecord& record) {
  progress_asked.store(true);
  if (running_upkeep.load() == 0) start_document_upkeep(services, record, UpkeepStart::Changed);
}

}  // namespace pendrel::app
