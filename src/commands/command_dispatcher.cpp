#include "commands/command_dispatcher.h"

#include <atomic>
#include <cstdio>

#include <asio/co_spawn.hpp>

#include "app/runtime.h"
#include "core/util/app_error.h"
#include "core/util/secret.h"

namespace pendrel::commands {

namespace {

using nlohmann::json;

// Numbers the calls, so that an abnormal end names the one that failed.
std::atomic<std::uint64_t> g_next_task{1};

Reply error_reply(const AppError& error) {
  Reply reply;
  reply.kind = Reply::Kind::Error;
  reply.value = error_to_json(error);
  return reply;
}

Reply refusal_reply(std::string text) {
  Reply reply;
  reply.kind = Reply::Kind::Refusal;
  reply.text = std::move(text);
  return reply;
}

// A result that cannot be written as JSON (text that is not UTF-8) is answered with the
// writer's message as a plain text.
Reply result_reply(nlohmann::ordered_json value) {
  try {
    (void)value.dump();
  } catch (const json::exception& e) {
    return refusal_reply(e.what());
  }
  Reply reply;
  reply.kind = Reply::Kind::Ok;
  reply.value = std::move(value);
  return reply;
}

Reply failure_reply(std::uint64_t task, std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const ArgsRefusal& refusal) {
    return refusal_reply(refusal.text());
  } catch (...) {
  }
  if (auto error = app::as_app_error(failure)) return error_reply(*error);
  std::string what = "unknown failure";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  return error_reply(AppError::io("task " + std::to_string(task) + " ended abnormally: " + what));
}

// Note for GCC 12: keep every co_await a plain statement on a named awaitable. Temporaries with
// destructors inside a co_await expression (a lambda, a std::function) are destroyed twice by
// this compiler's coroutine lowering.
asio::awaitable<Reply> run_unit(std::shared_ptr<app::Services> services, const CommandTable::Entry* entry,
                                Args args, std::uint64_t task) {
  std::exception_ptr failure;
  Reply reply;
  try {
    if (entry->kind == CommandTable::Entry::Kind::Job) {
      Job job = entry->prepare(*services, args);
      asio::awaitable<Reply> pending = app::run_blocking([job = std::move(job)] { return result_reply(job()); });
      reply = co_await std::move(pending);
    } else {
      asio::awaitable<nlohmann::ordered_json> pending = entry->async(*services, std::move(args));
      nlohmann::ordered_json result = co_await std::move(pending);
      reply = result_reply(std::move(result));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) reply = failure_reply(task, failure);
  co_return reply;
}

void deliver(const std::function<void(Reply)>& done, Reply reply) {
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

CommandDispatcher::~CommandDispatcher() { wait_idle(); }

void CommandDispatcher::wait_idle() {
  std::unique_lock lock(tracker_->mutex);
  tracker_->idle.wait(lock, [this] { return tracker_->running == 0; });
}

void CommandDispatcher::dispatch(std::string name, std::string args_json, std::function<void(Reply)> done) {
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

  if (entry->kind == CommandTable::Entry::Kind::Immediate) {
    Reply reply;
    try {
      reply = result_reply(entry->immediate(*services_, args));
    } catch (...) {
      reply = failure_reply(task, std::current_exception());
    }
    deliver(done, std::move(reply));
    return;
  }

  {
    std::lock_guard lock(tracker_->mutex);
    ++tracker_->running;
  }
  asio::co_spawn(app::Runtime::get().executor(), run_unit(services_, entry, std::move(args), task),
                 [done = std::move(done), tracker = tracker_, task](std::exception_ptr failure, Reply reply) {
                   if (failure) reply = failure_reply(task, failure);
                   deliver(done, std::move(reply));
                   {
                     std::lock_guard lock(tracker->mutex);
                     --tracker->running;
                   }
                   tracker->idle.notify_all();
                 });
}

}  // namespace pendrel::commands
