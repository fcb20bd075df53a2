// The activity log on a keyed SQLCipher file: the cost of one append (whatever the size of the
// log) and the throughput of a full verification, with the memory the walk takes.
//
// Beside the walk over 1,000,000 entries, three floors measured on the same file in the same
// run show what bounds it: the table's pages read and decrypted with no row looked at (a bare
// count), the rows stepped and every column read as the walk reads them with nothing checked,
// and the JSON check and hashing of the same entries alone, with no database. The walk does the
// last two one after the other on one thread, so together they are the most it can reach.
//
// After the table, a summary puts each figure next to its goal: verification at least 400,000
// entries/s at 1,000,000 entries with memory that does not grow with the log (the peak growth
// of the resident set during the walk, at 100,000 and 1,000,000 entries, stays within the
// connection's page cache), and an append at 1,000,000 entries costing no more than 1.5x one at
// 10,000 in processor time (each commit's wait for the disk is printed beside it).
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/eventlog/canonical_json.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/verify.h"
#include "process_memory.h"
#include "program_store.h"
#include "summary_reporter.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;
using pendrel::eventlog::NewEvent;

// The folder of the whole run, removed when the program ends.
pendrel::bench::TempFolder& bench_dir() {
  static pendrel::bench::TempFolder dir("pendrel-eventlog-bench");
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
BENCHMARK(BM_AppendEventOwnTransaction)->Arg(0)->Arg(10000)->Arg(1000000)->Unit(benchmark::kMicrosecond);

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
// the log grows: it is bounded by the connection's page cache, which the walk fills once.
// Memory that earlier rows freed is handed back first, so that the cache's pages count here.
void BM_VerifyLog(benchmark::State& state) {
  const std::int64_t entries = state.range(0);
  Db db = open_store(log_of(entries));
  long growth_kib = 0;
  for (auto _ : state) {
    malloc_trim(0);
    pendrel::bench::reset_peak();
    const long before = pendrel::bench::status_kib("VmRSS:");
    pendrel::eventlog::LogCheck check = pendrel::eventlog::verify_log(db);
    growth_kib = std::max(growth_kib, pendrel::bench::status_kib("VmHWM:") - before);
    if (!check.ok || check.entries != entries) state.SkipWithError("the log did not verify");
  }
  state.SetItemsProcessed(state.iterations() * entries);
  state.counters["peak_rss_growth_KiB"] = static_cast<double>(growth_kib);
}
BENCHMARK(BM_VerifyLog)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);

constexpr std::int64_t kFloorEntries = 1000000;

// Floor: every page of the table read and decrypted, no row looked at. A count that may not
// use an index walks the table's own pages.
void BM_VerifyFloorPages(benchmark::State& state) {
  Db db = open_store(log_of(kFloorEntries));
  for (auto _ : state) {
    pendrel::db::Stmt count = db.prepare("SELECT count(*) FROM event_log NOT INDEXED");
    if (!count.step() || count.column_int64(0) != kFloorEntries) state.SkipWithError("wrong count");
  }
  state.SetItemsProcessed(state.iterations() * kFloorEntries);
}
BENCHMARK(BM_VerifyFloorPages)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: the walk's statement stepped and every column read as the walk reads it, with no JSON
// check and no hash.
void BM_VerifyFloorRows(benchmark::State& state) {
  Db db = open_store(log_of(kFloorEntries));
  for (auto _ : state) {
    pendrel::db::Stmt rows = db.prepare(
        "SELECT seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash "
        "FROM event_log ORDER BY seq");
    std::size_t bytes = 0;
    std::int64_t seen = 0;
    while (rows.step()) {
      bytes += static_cast<std::size_t>(rows.column_int64(0));
      bytes += rows.column_text_view(6).size() + rows.column_text_view(1).size() + rows.column_text_view(2).size();
      for (int column : {3, 4, 5}) {
        if (auto id = rows.opt_text_view(column)) bytes += id->size();
      }
      bytes += rows.column_text_view(7).size() + rows.column_text_view(8).size();
      ++seen;
    }
    benchmark::DoNotOptimize(bytes);
    if (seen != kFloorEntries) state.SkipWithError("wrong number of rows");
  }
  state.SetItemsProcessed(state.iterations() * kFloorEntries);
}
BENCHMARK(BM_VerifyFloorRows)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor: what the walk does for each entry once its columns are read (the canonical check of
// the payload, the hash, the comparisons), over the same entries held in memory: no database.
void BM_VerifyFloorHashing(benchmark::State& state) {
  // The texts of a few hundred stored entries, used round-robin; the chain is the real one.
  constexpr std::int64_t kDistinct = 1000;
  struct Stored {
    std::string kind, archive_id, session_id, ref_id, payload;
  };
  std::vector<Stored> stored;
  for (std::int64_t i = 0; i < kDistinct; ++i) {
    const NewEvent event = typical_event(i);
    stored.push_back(Stored{event.kind, *event.archive_id, *event.session_id, *event.ref_id,
                            pendrel::eventlog::canonical_json(event.payload)});
  }
  pendrel::eventlog::EventHasher hasher;
  for (auto _ : state) {
    std::string prev(pendrel::eventlog::kGenesisHash);
    std::int64_t held = 0;
    for (std::int64_t seq = 1; seq <= kFloorEntries; ++seq) {
      const Stored& entry = stored[static_cast<std::size_t>(seq % kDistinct)];
      if (!pendrel::eventlog::is_canonical_json(entry.payload)) state.SkipWithError("not canonical");
      const std::string_view hash =
          hasher.hash(prev, seq, "2025-03-04T10:11:12Z",
                      pendrel::eventlog::HashedEntry{entry.kind, entry.archive_id, entry.session_id,
                                                     entry.ref_id, entry.payload});
      held += hash != prev ? 1 : 0;
      prev.assign(hash);
    }
    benchmark::DoNotOptimize(held);
  }
  state.SetItemsProcessed(state.iterations() * kFloorEntries);
}
BENCHMARK(BM_VerifyFloorHashing)->Unit(benchmark::kMillisecond)->Iterations(3);

using pendrel::bench::RowFigures;
using pendrel::bench::SummaryReporter;

// What the summary reads of a row: entries per second, the peak memory growth (-1 when the row
// does not measure it) and the times per iteration.
struct Row {
  double items_per_second = 0;
  double us = 0;
  double cpu_us = 0;
  double peak_kib = -1;
};

void print_summary(const SummaryReporter& reporter) {
  const auto find = [&](const std::string& name) -> std::optional<Row> {
    const std::optional<RowFigures> figures = reporter.find(name);
    if (!figures) return std::nullopt;
    return Row{figures->counter("items_per_second", 0), figures->real_us, figures->cpu_us,
               figures->counter("peak_rss_growth_KiB", -1)};
  };
  const auto met = [](bool yes) { return yes ? "met" : "NOT MET"; };
  std::printf("\nSummary\n");
  constexpr double kVerifyGoal = 400000;
  const auto verify = find("BM_VerifyLog/1000000");
  if (verify) {
    std::printf("  %-38s %9.0f entries/s   goal >= %.0f: %s\n", "verify 1,000,000 entries", verify->items_per_second,
                kVerifyGoal, met(verify->items_per_second >= kVerifyGoal));
  }
  const auto pages = find("BM_VerifyFloorPages");
  const auto stepped = find("BM_VerifyFloorRows");
  const auto hashing = find("BM_VerifyFloorHashing");
  if (pages) std::printf("  %-38s %9.0f entries/s\n", "floor: pages read and decrypted", pages->items_per_second);
  if (stepped) std::printf("  %-38s %9.0f entries/s\n", "floor: rows stepped, nothing checked", stepped->items_per_second);
  if (hashing) std::printf("  %-38s %9.0f entries/s\n", "floor: JSON check + hashing alone", hashing->items_per_second);
  if (stepped && hashing) {
    const double both = 1.0 / (1.0 / stepped->items_per_second + 1.0 / hashing->items_per_second);
    std::printf("  %-38s %9.0f entries/s", "rows then hashing, one thread", both);
    if (verify) std::printf("   the walk reaches %.2fx of it", verify->items_per_second / both);
    std::printf("\n");
  }
  // Memory: the walk's peak growth may not rise with the log past the page cache it fills.
  constexpr double kCacheKib = 32768;  // the connection's cache_size
  constexpr double kSlackKib = 2048;
  const auto at_100k = find("BM_VerifyLog/100000");
  if (verify && at_100k && verify->peak_kib >= 0 && at_100k->peak_kib >= 0) {
    const auto at_10k = find("BM_VerifyLog/10000");
    std::printf("  %-38s %6.0f / %.0f / %.0f KiB at 10k / 100k / 1M   goal: flat, <= %.0f KiB (page cache + %.0f): %s\n",
                "verify peak memory growth", at_10k ? at_10k->peak_kib : -1, at_100k->peak_kib, verify->peak_kib,
                kCacheKib + kSlackKib, kSlackKib,
                met(verify->peak_kib <= kCacheKib + kSlackKib && verify->peak_kib <= at_100k->peak_kib + kSlackKib));
  }
  const auto small = find("BM_AppendEventOwnTransaction/10000");
  const auto large = find("BM_AppendEventOwnTransaction/1000000");
  if (small && large && small->us > 0 && small->cpu_us > 0) {
    // Each commit waits for its sync to the disk, whose time follows whatever else writes to
    // it, not the log's size: the goal is judged on the processor time, the append's own work.
    const double ratio = large->cpu_us / small->cpu_us;
    std::printf("  %-38s %6.1f us at 1M / %.1f us at 10k = %.2fx of processor time   goal <= 1.50x: %s\n",
                "append in its own transaction", large->cpu_us, small->cpu_us, ratio, met(ratio <= 1.5));
    std::printf("  %-38s %6.1f us at 1M / %.1f us at 10k = %.2fx (with the commit's sync to the disk)\n", "",
                large->us, small->us, large->us / small->us);
  }
  std::printf("  machine load %.1f on %ld processors\n", pendrel::bench::machine_load(),
              ::sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
