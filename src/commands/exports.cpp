// What the close of the window asks of the exports that write a file the lawyer chose: which
// are running, and stopping them. Both answer at once and need no unlocked data.
#include "commands/command_table.h"

namespace pendrel::commands {

void register_exports_commands(CommandTable& table) {
  // No arguments: [{"kind", "name", "path"}, ...] in the order they started.
  table.add_immediate("running_exports", [](app::Services& services, const Args&) -> nlohmann::ordered_json {
    return app::running_exports_to_json(services.running_exports.list());
  });

  // No arguments: asks every running export to stop (none then places its file); answers how
  // many were asked. Each leaves the list, and the "exports-running" event tells it, once it
  // has ended.
  table.add_immediate("stop_exports", [](app::Services& services, const Args&) -> nlohmann::ordered_json {
    return services.running_exports.stop_all();
  });
}

}  // namespace pendrel::commands
