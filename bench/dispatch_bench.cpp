// Dispatcher round trip in process: from dispatch() to the answer callback, for a trivial
// command answered by the dispatcher itself and for a trivial blocking job.
#include <algorithm>
#include <chrono>
#include <future>
#include <vector>

#include <benchmark/benchmark.h>

#include "commands/command_dispatcher.h"
#include "core/keys/credential_store.h"
#include "null_host.h"

namespace {

using namespace pendrel;

struct World {
  bench::NullHost host;
  keys::MemoryCredentialStore::Backing backing;
  std::unique_ptr<commands::CommandDispatcher> dispatcher;

  World() {
    app::StateRecord record;
    record.data_dir = "/nonexistent";
    record.clock = app::system_clock();
    record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing, "data-key-bench");
    auto services = std::make_shared<app::Services>(app::AppState(std::move(record)), host);
    commands::CommandTable table;
    table.add_immediate("ping_now", [](app::Services&, const commands::Args&) { return nlohmann::json(1); });
    table.add_job("ping_job", [](app::Services& s, const commands::Args& args) -> commands::Job {
      auto n = args.get<int>("n");
      return [state = s.state, n] {
        auto guard = state.lock();
        return nlohmann::json(n);
      };
    });
    dispatcher = std::make_unique<commands::CommandDispatcher>(services, std::move(table));
  }

  void round_trip(const char* name) {
    std::promise<ports::Reply> answer;
    auto future = answer.get_future();
    dispatcher->dispatch(name, R"({"n": 7})", [&answer](ports::Reply r) { answer.set_value(std::move(r)); });
    benchmark::DoNotOptimize(future.get());
  }
};

// Runs round trips of `name`, timing each, and reports the median and the 99th percentile
// beside the mean that the library prints.
void measure_round_trips(benchmark::State& state, const char* name) {
  World world;
  std::vector<double> micros;
  micros.reserve(1 << 16);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    world.round_trip(name);
    micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
  }
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  auto at = [&micros](double q) { return micros[static_cast<std::size_t>(q * static_cast<double>(micros.size() - 1))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

// A command the dispatcher answers at once, on the caller's thread (no unit, no job).
void BM_DispatchImmediateAnswer(benchmark::State& state) { measure_round_trips(state, "ping_now"); }
BENCHMARK(BM_DispatchImmediateAnswer);

// A job on the blocking pool that takes the state lock there and answers from that thread:
// the path of every database command.
void BM_DispatchBlockingJob(benchmark::State& state) { measure_round_trips(state, "ping_job"); }
BENCHMARK(BM_DispatchBlockingJob)->UseRealTime();

}  // namespace
