// The dispatcher of the program's commands over a command table: exact name match, the
// plain-text refusals, jobs straight on the blocking pool, one asynchronous unit on the runtime
// per asynchronous command, and the answer of each call exactly once, written to text once.
#pragma once

#include <memory>

#include "app/services.h"
#include "app/work_gate.h"
#include "commands/command_table.h"
#include "ports/dispatcher.h"

namespace pendrel::commands {

class CommandDispatcher final : public ports::Dispatcher {
 public:
  CommandDispatcher(std::shared_ptr<app::Services> services, CommandTable table);
  // Waits until every started call has been answered.
  ~CommandDispatcher() override;

  // The call's `stop` reaches its command as Args::stop.
  void dispatch(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                std::stop_token stop = {}) override;
  void dispatch_text(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                     std::stop_token stop = {}) override;

  // Blocks until every call started so far has been answered.
  void wait_idle();
  // Takes no more calls (each is refused at once) and waits for the running ones to end,
  // everything they held released. The destructor does this.
  void shut_down();

 private:
  void start(std::string name, std::string args_json, std::function<void(ports::Reply)> done, std::stop_token stop,
             bool with_value);

  std::shared_ptr<app::Services> services_;
  CommandTable table_;
  // Each call that answers later holds a pass until nothing of it is left.
  app::WorkGate calls_;
};

// The refusal text of a name that matches no command.
std::string not_found_text(std::string_view name);

}  // namespace pendrel::commands
