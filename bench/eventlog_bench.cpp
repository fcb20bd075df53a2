// The activity log on a keyed SQLCipher file: the cost of one append (whatever the size of the
// log) and the throughput of a full verification, with the memory the walk takes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "core/db/db.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/verify.h"
#include "program_store.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;
using pendrel::eventlog::NewEvent;

// A temporary folder removed when the program ends.
struct BenchDir {
  fs::path path;
  BenchDir() {
    char dir[] = "/tmp/pendrel-eventlog-bench-XXXXXX";
    path = mkdtemp(dir);
  }
  ~BenchDir() { fs::remove_all(path); }
};

BenchDir& bench_dir() {
  static BenchDir dir;
  return dir;
}

Db open_store(const fs::path& path) { return pendrel::bench::open_program_store(path); }

// A writer's typical entry: a case status change with its ids and a small payload.
NewEvent typical_event(std::int64_t i) {
  NewEvent event;
  event.kind = "case_status_changed";
  event.archive_id = "0190f3a2-7c1e-7d3b-9a4e-" + std::to_string(100000000000 + i % 500);
  event.session_id = "0190f3a2-7c1e-7d3b-9a4e-5b6c7d8e9f00";
  event.ref_id = "0190f3a2-7c1e-7d3b-9a4e-" + std::to_string(200000000000 + i % 50);
  event.payload = {{"to", "closed"}, {"from", "open"}, {"title", "Desahucio, calle Peña 12"}};
  return event;
}

void append_entries(Db& db, std::int64_t count) {
  constexpr std::int64_t kBatch = 10000;
  for (std::int64_t done = 0; done < count;) {
    pendrel::db::Tx tx(db);
    for (std::int64_t i = 0; i < kBatch && done < count; ++i, ++done) {
      pendrel::eventlog::append_event(db, "2025-03-04T10:11:12Z", typical_event(done));
    }
    tx.commit();
  }
}

// A database holding a log of `entries` entries, made once per size and kept for the run.
const fs::path& log_of(std::int64_t entries) {
  static std::map<std::int64_t, fs::path> made;
  auto found = made.find(entries);
  if (found != made.end()) return found->second;
  fs::path dir = bench_dir().path / ("log-" + std::to_string(entries));
  fs::create_directories(dir);
  Db db = open_store(dir / "store.db");
  append_entries(db, entries);
  db.exec("PRAGMA wal_checkpoint(TRUNCATE);");
  return made.emplace(entries, dir / "store.db").first->second;
}

// Kibibytes of a line of /proc/self/status ("VmRSS", "VmHWM").
long status_kib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One append in its own transaction on a log that already holds range(0) entries: the cost
// must not grow with the log.
void BM_AppendEventOwnTransaction(benchmark::State& state) {
  const fs::path source = log_of(state.range(0));
  const fs::path path = source.parent_path() / "append.db";
  fs::copy_file(source, path, fs::copy_options::overwrite_existing);
  Db db = open_store(path);
  std::int64_t i = 0;
  for (auto _ : state) {
    pendrel::db::Tx tx(db);
    benchmark::DoNotOptimize(pendrel::eventlog::append_event(db, "2025-03-04T10:11:12Z", typical_event(i++)));
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations());
  db.close();
  fs::remove(path);
  fs::remove(path.string() + "-wal");
  fs::remove(path.string() + "-shm");
}
BENCHMARK(BM_AppendEventOwnTransaction)->Arg(0)->Arg(1000000)->Unit(benchmark::kMicrosecond);

// Appends inside one long transaction: the append itself (read newest, hash, insert).
void BM_AppendEventInBatch(benchmark::State& state) {
  const fs::path dir = bench_dir().path / "batch";
  fs::create_directories(dir);
  Db db = open_store(dir / "store.db");
  pendrel::db::Tx tx(db);
  std::int64_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(pendrel::eventlog::append_event(db, "2025-03-04T10:11:12Z", typical_event(i++)));
  }
  tx.commit();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppendEventInBatch)->Unit(benchmark::kMicrosecond);

// The whole walk over a log of range(0) entries; entries/s is items_per_second. The peak
// resident size during the walk, above what the process held before it, must stay flat as
// the log grows.
void BM_VerifyLog(benchmark::State& state) {
  const std::int64_t entries = state.range(0);
  Db db = open_store(log_of(entries));
  long growth_kib = 0;
  for (auto _ : state) {
    reset_peak_rss();
    const long before = status_kib("VmRSS");
    pendrel::eventlog::LogCheck check = pendrel::eventlog::verify_log(db);
    growth_kib = std::max(growth_kib, status_kib("VmHWM") - before);
    if (!check.ok || check.entries != entries) state.SkipWithError("the log did not verify");
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(growth_kib);
}
BENCHMARK(BM_VerifyLog)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
