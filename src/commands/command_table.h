// The command table: every built command's name and how it runs. Each command area
// (src/commands/<area>.cpp) registers its own commands in one function listed in areas.def.
//
// Three kinds of command:
//   add_job       the usual command: its arguments are read and the returned job is run on the
//                 blocking pool, with no unit on the runtime in between (one thread hand-off
//                 from the caller). The job holds the state lock while it works:
//                   table.add_job("get_note", [](app::Services& s, const Args& args) {
//                     auto id = args.get<std::string>("noteId");
//                     return [state = s.state, id] {
//                       auto guard = state.lock();
//                       ...;                       // throw AppError on failure
//                       return nlohmann::json(result);
//                     };
//                   });
//                 A job whose result is large may write its JSON text itself (JsonText).
//   add_async     a unit that awaits network traffic on the runtime (co_await
//                 app::run_blocking(...) for its database and file steps).
//   add_immediate answered by the dispatcher on the calling thread: no unit, no job, no lock.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "app/services.h"
#include "commands/args.h"

namespace pendrel::commands {

// A result a job wrote as compact JSON text itself, valid UTF-8, the same bytes the dispatcher
// would write for the value: sent as it is, never built as a value.
struct JsonText {
  explicit JsonText(std::string json) : text(std::move(json)) {}
  std::string text;
};

// What a job answers: a value, which the dispatcher writes to text, or the text itself.
using JobResult = std::variant<nlohmann::ordered_json, JsonText>;

using Job = std::function<JobResult()>;
using PrepareJob = std::function<Job(app::Services&, const Args&)>;
using AsyncCommand = std::function<asio::awaitable<nlohmann::ordered_json>(app::Services&, Args)>;
using ImmediateCommand = std::function<nlohmann::ordered_json(app::Services&, const Args&)>;

class CommandTable {
 public:
  struct Entry {
    enum class Kind { Job, Async, Immediate };
    Kind kind;
    PrepareJob prepare;
    AsyncCommand async;
    ImmediateCommand immediate;
  };

  // Each throws std::logic_error when the name is already taken.
  void add_job(std::string name, PrepareJob prepare);
  void add_async(std::string name, AsyncCommand command);
  void add_immediate(std::string name, ImmediateCommand command);

  // Exact, case-sensitive match; nullptr when no command has that name.
  const Entry* find(std::string_view name) const;
  std::vector<std::string> names() const;

 private:
  void add(std::string name, Entry entry);
  std::map<std::string, Entry, std::less<>> entries_;
};

// Every command that is built: the registration functions of areas.def, in order.
CommandTable all_commands();

#define PENDREL_COMMAND_AREA(area) void register_##area##_commands(CommandTable& table);
#include "commands/areas.def"
#undef PENDREL_COMMAND_AREA

}  // namespace pendrel::commands
