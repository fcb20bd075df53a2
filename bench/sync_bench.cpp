// The change-set engine on 100,000 changed rows: building the sealed change set from the queue
// and merging its body into another computer's database, each with the peak memory it took,
// next to the two floors they stand on measured in the same run: a bare SELECT of the same rows
// and a bare raw DEFLATE of the same record bytes.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <zlib.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/db/db.h"
#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/sync/build.h"
#include "core/sync/change_file.h"
#include "core/sync/merge.h"
#include "core/sync/row_access.h"
#include "core/sync/triggers.h"
#include "process_memory.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;

constexpr int kRows = 100000;
constexpr std::array<std::uint8_t, 32> kKey = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// The folder of the whole run, removed when the program ends.
pendrel::bench::TempFolder& bench_dir() {
  static pendrel::bench::TempFolder dir("pendrel-sync-bench");
  return dir;
}

Db open_store(const fs::path& path) {
  Db db = pendrel::db::open_with_raw_key(path, kKey);
  pendrel::db::run_migrations(db, path.parent_path() / "backups", "bench", nullptr);
  pendrel::sync::install_sync_triggers(db);
  return db;
}

const char* kArchive =
    "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
    "('0190f3a2-7c1e-7d3b-9a4e-000000000001', 'person', 'María Pérez', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')";

// A computer with one archive (the receiving side), made once.
const fs::path& empty_store() {
  static const fs::path path = [] {
    fs::path p = bench_dir().path / "empty.db";
    Db db = open_store(p);
    db.exec(kArchive);
    pendrel::sync::finish_change_set_upload(&db, 1LL << 40);
    return p;
  }();
  return path;
}

// The sending computer: the same archive and 100,000 notes written here since the last upload,
// all queued; made once.
const fs::path& sending_store() {
  static const fs::path path = [] {
    fs::path dir = bench_dir().path / "sender";
    fs::create_directories(dir);
    fs::path p = dir / "pendrel.db";
    fs::copy_file(empty_store(), p);
    Db db = pendrel::db::open_with_raw_key(p, kKey);
    pendrel::db::Tx tx(db);
    pendrel::db::Stmt insert = db.prepare(
        "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
        "(?1, '0190f3a2-7c1e-7d3b-9a4e-000000000001', ?2, '2026-02-01T10:00:00Z', ?3)");
    for (int i = 0; i < kRows; ++i) {
      char id[40];
      std::snprintf(id, sizeof id, "0190f3a2-7c1e-7d3b-9a4e-%012d", i);
      const std::string body = "Reunión con la clienta sobre el contrato de arrendamiento, cláusula " +
                               std::to_string(i) + ": revisar plazos, fianza y penalidades.";
      insert.reset();
      insert.bind_all(std::string(id), body, std::string("2026-02-01T10:00:00Z"));
      insert.run();
    }
    tx.commit();
    return p;
  }();
  return path;
}

// Peak resident growth during the timed part, and SQLite's own peak allocation.
struct PeakMemory {
  long rss_before = 0;
  long rss_growth_kib = 0;
  void start() {
    pendrel::bench::reset_peak();
    sqlite3_memory_highwater(1);
    rss_before = pendrel::bench::status_kib("VmRSS:");
  }
  void stop() { rss_growth_kib = std::max(rss_growth_kib, pendrel::bench::status_kib("VmHWM:") - rss_before); }
  void report(benchmark::State& state) {
    state.counters["peak_rss_growth_MiB"] = static_cast<double>(rss_growth_kib) / 1024.0;
    state.counters["sqlite_peak_MiB"] = static_cast<double>(sqlite3_memory_highwater(0)) / (1024.0 * 1024.0);
    state.counters["rows"] = kRows;
  }
};

// The record text of the 100,000 rows, as the builder writes it (made once).
const std::string& record_text() {
  static const std::string text = [] {
    Db db = pendrel::db::open_with_raw_key(sending_store(), kKey);
    pendrel::sync::StmtCache cache(db);
    std::string out;
    for (pendrel::sync::Json& row : pendrel::sync::query_rows_as_json(cache, "SELECT * FROM note", {})) {
      pendrel::sync::Record r;
      r.t = "note";
      r.v = row["updated_at"].get<std::string>();
      r.row = std::move(row);
      out += pendrel::sync::render_record(r) + "\n";
    }
    return out;
  }();
  return text;
}

// Floor 1: reading every column of the same rows, nothing else.
void BM_BareSelect(benchmark::State& state) {
  Db db = pendrel::db::open_with_raw_key(sending_store(), kKey);
  PeakMemory peak;
  for (auto _ : state) {
    peak.start();
    pendrel::db::Stmt stmt = db.prepare("SELECT * FROM note");
    std::size_t bytes = 0;
    while (stmt.step()) {
      for (int c = 0; c < stmt.column_count(); ++c) {
        if (!stmt.is_null(c)) bytes += stmt.column_text(c).size();
      }
    }
    benchmark::DoNotOptimize(bytes);
    peak.stop();
  }
  peak.report(state);
}
BENCHMARK(BM_BareSelect)->Unit(benchmark::kMillisecond)->Iterations(3);

// Floor 2: raw DEFLATE at level 6 of the same record bytes.
void BM_BareDeflate(benchmark::State& state) {
  const std::string& text = record_text();
  PeakMemory peak;
  for (auto _ : state) {
    peak.start();
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, text.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    benchmark::DoNotOptimize(z.total_out);
    deflateEnd(&z);
    peak.stop();
  }
  peak.report(state);
  state.counters["input_MiB"] = static_cast<double>(text.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_BareDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

// Building the change set of the 100,000 queued rows: reading them, the "sent" copies, the
// records, compression and sealing to changes.out.
void BM_BuildChangeSet(benchmark::State& state) {
  const fs::path store = sending_store();
  Db db = pendrel::db::open_with_raw_key(store, kKey);
  const pendrel::sync::BuildRequest request{store.parent_path() / "cloud", store.parent_path(), "bench", false,
                                            "bench", "2026-03-01T00:00:00Z"};
  PeakMemory peak;
  std::uint64_t records = 0;
  for (auto _ : state) {
    peak.start();
    std::optional<pendrel::sync::BuiltChangeSet> built = pendrel::sync::build_change_set(db, kKey, request);
    records = built ? built->records : 0;
    peak.stop();
  }
  peak.report(state);
  state.counters["records"] = static_cast<double>(records);
}
BENCHMARK(BM_BuildChangeSet)->Unit(benchmark::kMillisecond)->Iterations(3);

// Merging the body of that change set (100,000 new rows) into the other computer's database,
// in one transaction. Each iteration starts from a fresh copy of the receiving database.
void BM_MergeChangeSet(benchmark::State& state) {
  const std::string& text = record_text();
  std::vector<std::uint8_t> body;
  {
    // The builder's own compressor, so the merge reads exactly what an import hands it.
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    body.resize(deflateBound(&z, text.size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    z.avail_in = static_cast<uInt>(text.size());
    z.next_out = body.data();
    z.avail_out = static_cast<uInt>(body.size());
    deflate(&z, Z_FINISH);
    body.resize(z.total_out);
    deflateEnd(&z);
  }
  const fs::path dir = bench_dir().path / "receiver";
  fs::create_directories(dir);
  PeakMemory peak;
  std::uint64_t inserted = 0;
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(empty_store(), dir / "pendrel.db", fs::copy_options::overwrite_existing);
    Db db = pendrel::db::open_with_raw_key(dir / "pendrel.db", kKey);
    state.ResumeTiming();
    peak.start();
    inserted = pendrel::sync::merge_change_set(db, body, "2026-03-01T00:00:00Z", dir / "vault").inserted;
    peak.stop();
  }
  peak.report(state);
  state.counters["inserted"] = static_cast<double>(inserted);
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1024.0 * 1024.0);
}
BENCHMARK(BM_MergeChangeSet)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
