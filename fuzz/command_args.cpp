// A command line as the runner and the window's command channel receive it: one JSON line
// {"cmd": NAME, "args": {...}}, its arguments passed on as text and read by the dispatcher's
// reader, then by the command itself. Jobs only read their arguments here (the job is built,
// never run), so no input can write files; the commands the dispatcher answers itself run, on
// a locked state.
#include "app/app_state.h"
#include "app/services.h"
#include "testing/fake_host.h"
#include "testing/services.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "core/keys/credential_store.h"
#include "core/util/app_error.h"
#include "headless/runner.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

struct World {
  keys::MemoryCredentialStore::Backing backing;
  app::TestHost host;
  std::shared_ptr<app::Services> services;
  commands::CommandTable table = commands::all_commands();
  World() {
    app::StateRecord record;
    record.data_dir = fuzz::fresh_folder("command_args");
    record.version = "1.1.1";
    record.clock = [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767225600)); };
    record.credentials = std::make_unique<keys::MemoryCredentialStore>(backing, "fuzz");
    services = std::make_shared<app::Services>(app::AppState(std::move(record)), host);
    testing::add_feature_states(*services);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static World world;
  auto line = fuzz::text(data, size);
  auto [value, has_args] = headless::read_input_line(line);
  if (value.is_discarded() || !value.is_object()) return 0;
  auto cmd = value.find("cmd");
  if (cmd == value.end() || !cmd->is_string()) return 0;
  const auto raw_args = headless::raw_member(line, "args");
  // The arguments the parsed line set aside are the ones passed on.
  FUZZ_CHECK(raw_args.has_value() == has_args);
  std::string body(raw_args.value_or("{}"));
  const std::string name = cmd->get<std::string>();
  auto args = commands::Args::parse(name, body);
  const auto* entry = world.table.find(name);
  if (args.refusal() || entry == nullptr) return 0;
  try {
    switch (entry->kind) {
      case commands::CommandTable::Entry::Kind::Job:
        (void)entry->prepare(*world.services, args);
        break;
      case commands::CommandTable::Entry::Kind::Immediate:
        (void)entry->immediate(*world.services, args).dump();
        break;
      case commands::CommandTable::Entry::Kind::Async:
        break;
    }
  } catch (const commands::ArgsRefusal&) {
  } catch (const AppError&) {
  }
  return 0;
}
