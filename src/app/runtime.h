// The asynchronous runtime: one io_context served by two threads runs every command unit,
// timer and background loop; a separate pool runs the blocking work (database, files, keys,
// dialogs) so that it never holds up a runtime thread. Created on first use and shared for
// the rest of the process. Include only from .cpp files: this header brings in Asio.
#pragma once

#include <exception>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>

#include "app/app_state.h"

namespace pendrel::app {

class Runtime {
 public:
  // The process's runtime, started on the first call.
  static Runtime& get();

  asio::io_context& io() { return io_; }
  asio::io_context::executor_type executor() { return io_.get_executor(); }
  asio::thread_pool& blocking_pool() { return pool_; }

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
};

namespace detail {
// Runs one job on this pool thread, settling the state lock's poisoning when it throws.
template <typename F>
auto invoke_job(F& fn) -> std::invoke_result_t<F&> {
  job_started();
  try {
    struct Finished {
      ~Finished() {
        if (std::uncaught_exceptions() == 0) job_finished();
      }
    } finished;
    return fn();
  } catch (...) {
    job_failed(std::current_exception());
    throw;
  }
}
}  // namespace detail

// Runs `fn` on the blocking pool and resumes the awaiting unit with its result or its
// exception, without holding a runtime thread meanwhile. An abnormal end (an exception that is
// not a command error) while `fn` holds the state lock poisons that lock.
// `fn` and what it holds (a copy of the state, say) are gone before the unit resumes: were they
// dropped later, with the pool's spawned function, the answer could already be out and the
// process exiting, and the last copy of the state would close the database while the exit
// handlers tear down the libraries it uses.
template <typename F>
auto run_blocking(F fn) -> asio::awaitable<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  return asio::co_spawn(
      Runtime::get().blocking_pool(),
      [fn = std::move(fn)]() mutable -> asio::awaitable<R> {
        F job = std::move(fn);
        co_return detail::invoke_job(job);
      },
      asio::use_awaitable);
}

}  // namespace pendrel::app
