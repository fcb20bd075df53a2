// The asynchronous runtime: one io_context served by two threads runs every command unit,
// timer and background loop; a separate pool runs the blocking work (database, files, keys,
// dialogs) so that it never holds up a runtime thread. Created on first use and shared for
// the rest of the process. Include only from .cpp files: this header brings in Asio.
//
// The runtime also sets the process's memory policy. The allocator gives each thread that
// allocates at the same time as another an arena of its own, up to eight per processor, and an
// arena keeps the pages of its peak: a burst of exports, backups or imports on the pool's
// threads would leave the process many times larger than before it. So the arenas are capped
// (kMallocArenas), the heap keeps a pad of free memory while jobs run (kMallocTopPad) and, once
// a burst with a long job has ended, the pages the allocator holds free are given back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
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

  // How many times free memory was given back after long jobs; a benchmark waits on it.
  std::uint64_t memory_returns() const { return memory_returns_.load(); }
  // Around every job of the pool (invoke_job does it). Once a job that ran at least kLongJob
  // has ended and no job runs any more, the pages the allocator holds free are given back, on
  // a thread of the pool: once per burst, never while the burst's jobs still allocate.
  void job_began() { ++running_; }
  void job_ended(bool long_job);

  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;
  ~Runtime();

 private:
  Runtime();

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool pool_;
  std::vector<std::thread> threads_;
  std::atomic<int> running_{0};
  std::atomic<bool> return_wanted_{false};
  std::atomic<std::uint64_t> memory_returns_{0};
};

// Jobs that ran at least this long (an export, a backup, an import) may have left their
// arena's pages free but kept; shorter ones (the usual command) leave too little to be worth a
// return, which walks every arena and costs the next job the page faults of taking them back.
inline constexpr std::chrono::milliseconds kLongJob{20};
// Arenas of the allocator, for the whole process. Measured with sixteen exports at once on the
// pool: with one arena and the returns the process ends within 1.2x of its size before the
// burst (two or four arenas: 1.25x, the allocator's default: 4.6x), and the burst is no slower
// than with the default: an export does its work, the making of its data included, on the
// typesetting engine's one render thread, so the pool's threads that wait for it hardly take
// the arena's lock beside it (the threads' own caches serve the rest).
inline constexpr int kMallocArenas = 1;
// Free memory at the top of the heap the allocator keeps between jobs instead of giving it back
// at once. Without it, each export of a burst grows the heap by about a megabyte, the thread
// that frees its result gives that back while holding the arena's lock (the next export's
// allocations wait), and the next export takes the pages back one page fault at a time. The
// same holds for a command that reads a long list: the documents list of 10,000 documents takes
// about 4.5 MB, and with a pad smaller than that every call faulted in the rest afresh (on a
// reopened store, where no earlier work had left the heap larger, the list took 2-4x its
// floor). The return after a burst gives back the pad too.
inline constexpr int kMallocTopPad = 8 << 20;
// Blocks from this size up get pages of their own (given back when freed); smaller ones come
// from the heap, whose free pages the return after long jobs gives back. The allocator's
// default threshold grows up to this size as large blocks are freed; once the pad is set, the
// threshold no longer grows by itself.
inline constexpr int kMallocMmapThreshold = 32 << 20;

// Sets the memory policy above for the whole process. The runtime sets it before its threads
// start; a benchmark of what a command costs sets it first, since what a call pays for its
// memory (taken from the heap's free pages or page fault by page fault) depends on it.
void set_memory_policy();

namespace detail {
// Runs one job on this pool thread, settling the state lock's poisoning when it throws.
template <typename F>
auto invoke_job(F& fn) -> std::invoke_result_t<F&> {
  job_started();
  // Whichever way the job ends, the runtime learns that it did and whether it was long.
  struct Timed {
    Runtime& runtime = Runtime::get();
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    Timed() { runtime.job_began(); }
    ~Timed() { runtime.job_ended(std::chrono::steady_clock::now() - start >= kLongJob); }
  } timed;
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
