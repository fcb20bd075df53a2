// Dispatcher round trip in process: from dispatch() to the answer callback, for a trivial
// command answered by the dispatcher itself and for a trivial unit with its blocking job.
#include <future>

#include <benchmark/benchmark.h>

#include "commands/command_dispatcher.h"
#include "core/keys/credential_store.h"

namespace {

using namespace pendrel;

class NullHost : public app::Host {
 public:
  void emit_event(std::string_view, const nlohmann::json&) override {}
  std::optional<std::filesystem::path> save_dialog(const std::string&, const std::vector<app::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::vector<std::filesystem::path>> open_dialog(bool, const std::vector<app::FileFilter>&) override {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> folder_dialog() override { return std::nullopt; }
  void open_url(const std::string&) override {}
};

struct World {
  NullHost host;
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
    std::promise<commands::Reply> answer;
    auto future = answer.get_future();
    dispatcher->dispatch(name, R"({"n": 7})", [&answer](commands::Reply r) { answer.set_value(std::move(r)); });
    benchmark::DoNotOptimize(future.get());
  }
};

void BM_DispatchAnsweredByDispatcher(benchmark::State& state) {
  World world;
  for (auto _ : state) world.round_trip("ping_now");
}
BENCHMARK(BM_DispatchAnsweredByDispatcher);

void BM_DispatchUnitWithBlockingJob(benchmark::State& state) {
  World world;
  for (auto _ : state) world.round_trip("ping_job");
}
BENCHMARK(BM_DispatchUnitWithBlockingJob)->UseRealTime();

}  // namespace
