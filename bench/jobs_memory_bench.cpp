// The resident memory a burst of large jobs leaves behind: sixteen exports of a 200-page
// document started at once on the runtime's blocking pool, as sixteen users' clicks would.
// The resident set (VmRSS) is read after one warm-up export (fonts loaded, pool started) and
// again once the burst has ended and the runtime has given back its free memory; the goal is
// that the second stays within 1.2x of the first, with the burst no slower than without the
// runtime's memory policy. Its page faults are counted too (burst_faults): each costs the
// export that takes it, and a policy that gives pages back too soon shows there first.
//
// PENDREL_BENCH_BASELINE=1 runs the same burst on a pool of as many plain threads, without the
// runtime (so without its arena cap, its heap pad and its returns): what the process kept before
// the policy, and the burst's time to compare with. bench/goals/goal4.sh runs both and hands the
// baseline's time to the second run through PENDREL_BENCH_BASELINE_MS. PENDREL_BENCH_EXPORTS and
// PENDREL_BENCH_PAGES change the burst (16 exports of 200 pages); PENDREL_BENCH_ARENAS replaces
// the runtime's arena cap and PENDREL_BENCH_MMAP_THRESHOLD its mmap threshold, to compare
// policies.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>

#include "app/runtime.h"
#include "core/export/document_export.h"
#include "process_memory.h"
#include "summary_reporter.h"

using pendrel::bench::reset_peak;
using pendrel::bench::status_kib;

namespace {

using namespace pendrel;
using namespace pendrel::exporting;

std::size_t env_size(const char* name, std::size_t fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::strtoul(value, nullptr, 10) : fallback;
}

bool baseline_mode() {
  const char* value = std::getenv("PENDREL_BENCH_BASELINE");
  return value != nullptr && std::strcmp(value, "1") == 0;
}

const char* kSentences[] = {
    "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. ",
    "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan. ",
    "La presente cláusula no limita los derechos que la ley reconoce a la parte perjudicada. ",
    "El pago se efectuará dentro de los primeros cinco días laborables de cada mes. ",
};

// About `pages` Letter pages at 12 pt (85 paragraphs make twenty).
model::Blocks document(std::size_t pages) {
  model::Blocks blocks;
  const std::size_t paragraphs = pages * 85 / 20;
  for (std::size_t p = 0; p < paragraphs; ++p) {
    if (p % 8 == 0) {
      blocks.push_back(
          {model::Heading{2, model::TextAlign::Left, {model::Text{"Sección " + std::to_string(p / 8 + 1)}}}});
    }
    std::string text;
    for (std::size_t s = 0; s < 8; ++s) text += kSentences[(p + s) % 4];
    model::Inlines inl{model::Text{text}};
    if (p % 5 == 0) inl.push_back(model::Field{"cliente", "Nombre del cliente", std::nullopt});
    blocks.push_back({model::Paragraph{model::TextAlign::Justify, std::move(inl)}});
  }
  return blocks;
}

std::size_t export_once(const model::Blocks& blocks) {
  const ExportPageMeta meta =
      make_page_meta("Contrato", "es", "Bufete Rivera", "Ana Rivera", "12345", "ana@example.com");
  return render_document_pdf(blocks, meta).size();
}

// Counts finished jobs; the bench waits for a number of them.
struct Finished {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;

  void one() {
    {
      std::lock_guard lock(mutex);
      ++count;
    }
    changed.notify_all();
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return count >= n; });
  }
};

// Runs `jobs` exports at once on the pool (the runtime's, through its job runner, or a plain
// one) and waits for them all.
void burst(const model::Blocks& blocks, std::size_t jobs, asio::thread_pool* plain) {
  Finished finished;
  for (std::size_t i = 0; i < jobs; ++i) {
    if (plain != nullptr) {
      asio::post(*plain, [&] {
        benchmark::DoNotOptimize(export_once(blocks));
        finished.one();
      });
    } else {
      asio::post(app::Runtime::get().blocking_pool(), [&] {
        auto job = [&] { return export_once(blocks); };
        benchmark::DoNotOptimize(app::detail::invoke_job(job));
        finished.one();
      });
    }
  }
  finished.wait_for(jobs);
}

// The process's minor page faults so far.
long minor_faults() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// Waits until the runtime has given back free memory after the jobs that ended so far.
void settle(std::uint64_t returns_before) {
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app::Runtime::get().memory_returns() == returns_before && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void BM_ExportBurst(benchmark::State& state) {
  const std::size_t jobs = env_size("PENDREL_BENCH_EXPORTS", 16);
  const std::size_t pages = env_size("PENDREL_BENCH_PAGES", 200);
  const bool baseline = baseline_mode();
  const model::Blocks blocks = document(pages);
  std::optional<asio::thread_pool> plain;
  const unsigned threads = std::max(8u, 2 * std::thread::hardware_concurrency());
  if (baseline) plain.emplace(threads);
  if (const std::size_t arenas = env_size("PENDREL_BENCH_ARENAS", 0); arenas > 0 && !baseline) {
    app::Runtime::get();  // its own cap first, then this one over it
    ::mallopt(M_ARENA_MAX, static_cast<int>(arenas));
  }
  if (const std::size_t bytes = env_size("PENDREL_BENCH_MMAP_THRESHOLD", 0); bytes > 0 && !baseline) {
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
  }

  // One export first: the fonts, the pool's threads and the first arena exist before "before".
  std::uint64_t returns = baseline ? 0 : app::Runtime::get().memory_returns();
  burst(blocks, 1, baseline ? &*plain : nullptr);
  if (!baseline) settle(returns);
  const long before = status_kib("VmRSS:");
  double seconds = 0;
  long faults = 0;
  for (auto _ : state) {
    const long faults_before = minor_faults();
    returns = baseline ? 0 : app::Runtime::get().memory_returns();
    const auto start = std::chrono::steady_clock::now();
    burst(blocks, jobs, baseline ? &*plain : nullptr);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    seconds += took;
    faults += minor_faults() - faults_before;
    state.SetIterationTime(took);
    if (!baseline) settle(returns);
  }
  const long after = status_kib("VmRSS:");
  state.counters["rss_before_MiB"] = static_cast<double>(before) / 1024;
  state.counters["rss_after_MiB"] = static_cast<double>(after) / 1024;
  state.counters["peak_MiB"] = static_cast<double>(status_kib("VmHWM:")) / 1024;
  state.counters["burst_ms"] = seconds * 1000 / static_cast<double>(state.iterations());
  state.counters["burst_faults"] = static_cast<double>(faults) / static_cast<double>(state.iterations());
  state.counters["exports"] = static_cast<double>(jobs);
  state.counters["pages"] = static_cast<double>(pages);
  if (plain) plain->join();
}
BENCHMARK(BM_ExportBurst)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void print_summary(const pendrel::bench::SummaryReporter& reporter) {
  const auto row = reporter.find("BM_ExportBurst");
  if (!row) return;
  const double before = row->counter("rss_before_MiB", 0);
  const double after = row->counter("rss_after_MiB", 0);
  const double burst_ms = row->counter("burst_ms", 0);
  const double ratio = before > 0 ? after / before : 0;
  const double load = pendrel::bench::machine_load();
  if (baseline_mode()) {
    std::printf("\nwithout the memory policy: %.0f MiB resident before, %.0f MiB after %.0f exports of %.0f pages "
                "(%.2fx); burst %.0f ms; load %.1f\n",
                before, after, row->counter("exports", 0), row->counter("pages", 0), ratio, burst_ms, load);
    return;
  }
  double baseline_ms = 0;
  if (const char* value = std::getenv("PENDREL_BENCH_BASELINE_MS")) baseline_ms = std::strtod(value, nullptr);
  // The burst's time may vary with the machine's load; within 15% of the baseline's counts as
  // unchanged.
  const bool throughput_kept = baseline_ms <= 0 || burst_ms <= 1.15 * baseline_ms;
  std::printf("\ngoal 4: %.2fx resident after %.0f exports of %.0f pages (goal <= 1.20x, floor 1.00x = %.0f MiB "
              "before; %.0f MiB after); burst %.0f ms",
              ratio, row->counter("exports", 0), row->counter("pages", 0), before, after, burst_ms);
  if (baseline_ms > 0) std::printf(" vs %.0f ms without the policy", baseline_ms);
  std::printf(", load %.1f %s\n", load, ratio <= 1.2 && throughput_kept ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
