#include "commands/command_dispatcher.h"

#include <atomic>
#include <cstdio>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "app/runtime.h"
#include "core/util/app_error.h"
#include "core/util/secret.h"
#include "core/util/valid_utf8.h"

namespace pendrel::commands {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr const char* kClosingText = "The program is closing";

// Numbers the calls, so that an abnormal end names the one that failed.
std::atomic<std::uint64_t> g_next_task{1};

// Every answer becomes text here and only here. Paths and other outside text (a folder named
// on another system, a file name picked in a dialog, a row merged from another computer) may
// hold bytes that are not UTF-8: each invalid sequence is written as U+FFFD, in the text and in
// the value alike, so that a command whose work is done (a file written, an entry logged) never
// answers a failure because of a name. A valid value (nearly every answer) is written as it is.
std::string answer_text(ordered_json& value) {
  try {
    return value.dump();
  } catch (const json::type_error&) {
    value = util::with_valid_utf8(std::move(value));
    return value.dump();
  }
}

ports::Reply error_reply(const AppError& error, bool with_value) {
  ports::Reply reply;
  reply.kind = ports::Reply::Kind::Error;
  ordered_json value = error_to_json(error);
  reply.text = answer_text(value);
  if (with_value) reply.value = std::move(value);
  return reply;
}

ports::Reply refusal_reply(std::string text) {
  ports::Reply reply;
  reply.kind = ports::Reply::Kind::Refusal;
  reply.text = util::valid_utf8_text(text);  // a refusal may quote the name it was called with
  return reply;
}

// The answer's text is written here, once.
ports::Reply result_reply(JobResult result, bool with_value) {
  ports::Reply reply;
  reply.kind = ports::Reply::Kind::Ok;
  if (auto* text = std::get_if<JsonText>(&result)) {
    reply.text = std::move(text->text);
    if (with_value) reply.value = ordered_json::parse(reply.text);
    return reply;
  }
  auto& value = std::get<ordered_json>(result);
  reply.text = answer_text(value);
  if (with_value) reply.value = std::move(value);
  return reply;
}

ports::Reply failure_reply(std::uint64_t task, std::exception_ptr failure, bool with_value) {
  try {
    std::rethrow_exception(failure);
  } catch (const ArgsRefusal& refusal) {
    return refusal_reply(refusal.text());
  } catch (...) {
  }
  if (auto error = app::as_app_error(failure)) return error_reply(*error, with_value);
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return error_reply(AppError::io("task " + std::to_string(task) + " ended abnormally: " + what), with_value);
}

// Note for GCC 12: keep every co_await a plain statement on a named awaitable. Temporaries with
// destructors inside a co_await expression (a lambda, a std::function) are destroyed twice by
// this compiler's coroutine lowering.
asio::awaitable<ports::Reply> run_unit(std::shared_ptr<app::Services> services, const CommandTable::Entry* entry,
                                Args args, std::uint64_t task, bool with_value) {
  std::exception_ptr failure;
  ports::Reply reply;
  try {
    asio::awaitable<ordered_json> pending = entry->async(*services, std::move(args));
    ordered_json result = co_await std::move(pending);
    reply = result_reply(std::move(result), with_value);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply = failure_reply(task, failure, with_value);
  co_return reply;
}

void deliver(const std::function<void(ports::Reply)>& done, ports::Reply reply) {
  try {
    done(std::move(reply));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pendrel: delivering an answer failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "pendrel: delivering an answer failed\n");
  }
}

}  // namespace

std::string not_found_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandDispatcher::CommandDispatcher(std::shared_ptr<app::Services> services, CommandTable table)
    : services_(std::move(services)), table_(std::move(table)) {}

CommandDispatcher::~CommandDispatcher() { shut_down(); }

void CommandDispatcher::shut_down() { calls_.close_and_wait(); }

void CommandDispatcher::wait_idle() { calls_.wait_idle(); }

void CommandDispatcher::dispatch(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                                 std::stop_token stop) {
  start(std::move(name), std::move(args_json), std::move(done), std::move(stop), /*with_value=*/true);
}

void CommandDispatcher::dispatch_text(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                                      std::stop_token stop) {
  start(std::move(name), std::move(args_json), std::move(done), std::move(stop), /*with_value=*/false);
}

void CommandDispatcher::start(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                              std::stop_token stop, bool with_value) {
  const CommandTable::Entry* entry = table_.find(name);
  if (entry == nullptr) {
    deliver(done, refusal_reply(not_found_text(name)));
    return;
  }
  const std::uint64_t task = g_next_task.fetch_add(1, std::memory_order_relaxed);
  Args args = Args::parse(name, args_json);
  // The request text may carry a password or the recovery key: it goes now that it is read.
  util::wipe(args_json.data(), args_json.size());
  if (args.refusal()) {
    deliver(done, refusal_reply(*args.refusal()));
    return;
  }
  args.set_stop(std::move(stop));

  switch (entry->kind) {
    case CommandTable::Entry::Kind::Immediate: {
      ports::Reply reply;
      try {
        reply = result_reply(entry->immediate(*services_, args), with_value);
      } catch (...) {
        reply = failure_reply(task, std::current_exception(), with_value);
      }
      deliver(done, std::move(reply));
      return;
    }

    case CommandTable::Entry::Kind::Job: {
      // A job needs nothing from the runtime: its arguments are converted, the job is run and
      // its answer written on one thread of the blocking pool, which also delivers the answer.
      // One hand-off instead of four (to the runtime, to the pool, back, and to the answer).
      // The call ends only once nothing of it is left: what the closure holds (the services,
      // and through them the state and its database) is dropped on this thread before the
      // call counts as finished, so that a shutdown that waited for the calls closes the
      // database itself, on its own thread, and never after the exit handlers ran.
      std::optional<app::WorkGate::Pass> pass = calls_.enter();
      if (!pass) {
        deliver(done, refusal_reply(kClosingText));
        return;
      }
      asio::post(app::Runtime::get().blocking_pool(),
                 [services = services_, entry, args = std::move(args), done = std::move(done), pass = std::move(pass),
                  task, with_value]() mutable {
                   {
                     // The arguments are taken out of the closure, so that their texts (a
                     // password, the recovery key) are wiped here, before the call counts as
                     // finished: the closure itself is destroyed only after this body returns.
                     Args call_args = std::move(args);
                     ports::Reply reply;
                     auto run = [&] {
                       Job job = entry->prepare(*services, call_args);
                       return result_reply(job(), with_value);
                     };
                     try {
                       reply = app::detail::invoke_job(run);
                     } catch (...) {
                       reply = failure_reply(task, std::current_exception(), with_value);
                     }
                     deliver(done, std::move(reply));
                   }
                   services.reset();
                   done = nullptr;
                   pass.reset();
                 });
      return;
    }

    case CommandTable::Entry::Kind::Async: {
      std::optional<app::WorkGate::Pass> pass = calls_.enter();
      if (!pass) {
        deliver(done, refusal_reply(kClosingText));
        return;
      }
      asio::co_spawn(app::Runtime::get().executor(), run_unit(services_, entry, std::move(args), task, with_value),
                     [done = std::move(done), pass = std::move(pass), task, with_value](std::exception_ptr failure,
                                                                                        ports::Reply reply) mutable {
                       if (failure) reply = failure_reply(task, failure, with_value);
                       deliver(done, std::move(reply));
                       done = nullptr;  // as for jobs: nothing of the call outlives its end
                       pass.reset();
                     });
      return;
    }
  }
}

}  // namespace pendrel::commands
