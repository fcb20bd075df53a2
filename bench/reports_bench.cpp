// The billing report on a keyed SQLCipher file of 100,000 closed sessions with 250,000 lines.
//
// ScreenAnswer100kSessions: what the reports screen asks for, the first page of rows with the
// whole totals, groups and corrections, as the JSON text the window receives, each time after a
// write (so that no totals counted before serve it): its time (min and median of the runs), its
// size and the growth of the resident set's high-water mark during the call, next to the floor
// measured in turns with it (one of each per run, which goes first alternating): a bare SELECT
// of the same sessions in the same order. Goal 1: at most 1.5x the floor (medians), < 5 MB,
// < 50 MiB of growth; the summary line says whether it is met.
// ScreenNextPage100kSessions: the pages that follow (the second, a middle one, the last), whose
// totals are those kept from the first.
// CsvExport100kSessions: the CSV file of the same report, streamed to a sink that drops it: time
// and peak growth. PdfData100kSessions: what the PDF is made from, read under the state lock: the
// data file without its rows, and the rows set aside as they are read; its time and growth.
// Report100kSessions and ...OfTwoTypes: the whole report with every row held, as before, with
// the statements it runs counted; and the data of a 1,000-row PDF with its typesetting.
//
// The process runs under the program's memory policy (app::set_memory_policy). A report of
// 100,000 sessions is a long job, after which the program gives free memory back, so each
// measured call starts from the heap as given back (start_peak), as the program's next report
// would.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/runtime.h"
#include "core/db/db.h"
#include "core/reports/report.h"
#include "core/reports/report_csv.h"
#include "core/reports/report_data.h"
#include "core/reports/report_pdf.h"
#include "core/util/time_text.h"
#include "core/util/valid_utf8.h"
#include "program_store.h"
#include "process_memory.h"
#include "summary_reporter.h"
#include "temp_folder.h"

using pendrel::bench::reset_peak;
using pendrel::bench::status_kib;

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;

// Gives freed heap back and restarts the high-water mark at the present resident size, so that
// the mark after a call shows what the call itself needed at its peak.
long start_peak() {
  malloc_trim(0);
  reset_peak();
  return status_kib("VmHWM:");
}

// The processor time of this thread so far, in milliseconds: what a call costs whatever the
// load of the machine.
double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// 100,000 sessions of January 2026 over 100 archives, one minute apart: each has two lines, and
// every other one a third (250,000 lines); one in fifty carries a correction.
Db& store() {
  static pendrel::bench::TempFolder dir("pendrel-reports-bench");
  static Db db = [] {
    Db db = pendrel::bench::open_program_store(dir.path / "bench.db");
    db.exec(R"sql(
BEGIN;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99)
INSERT INTO archive (id, kind, display_name, created_at, updated_at)
  SELECT 'client-' || i, 'person', 'Client ' || i, 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 99999)
INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason,
                     revision_type_id, revision_type_name_es, revision_type_name_en, pricing,
                     rate_cents, currency, duration_s, billed_minutes, amount_cents, summary)
  SELECT printf('s%06d', i), 'client-' || (i % 100),
         strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * 20, 'unixepoch'),
         strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * 20 + 10, 'unixepoch'),
         strftime('%Y-%m-%dT%H:%M:%SZ', 1767225600 + i * 20 + 15, 'unixepoch'), 'user',
         'consultation', 'Consulta', 'Consultation', 'hourly', 15000,
         CASE WHEN i % 3 = 0 THEN 'EUR' ELSE 'USD' END, 2400, 42, 15500, 'Routine work on the file'
  FROM n;
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':1', id, 1, 'consultation', 'Consulta', 'Consultation', 'hourly', 15000, 24, 6000 FROM session;
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':2', id, 2, 'drafting', 'Redacción de documentos', 'Document drafting', 'hourly', 12000, 18, 3600
  FROM session;
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':3', id, 3, 'admin', 'Gestión administrativa', 'Administrative task', 'flat', 5000, 0, 5000
  FROM session WHERE CAST(substr(id, 2) AS INTEGER) % 2 = 0;
INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason)
  SELECT 'r-' || id, id, '2026-02-01T00:00:00Z', '{"amount_cents":1}', '{"amount_cents":2}', 'bench'
  FROM session WHERE CAST(substr(id, 2) AS INTEGER) % 50 = 0;
COMMIT;
)sql");
    return db;
  }();
  return db;
}

// The cache of the store's pages filled once, as in a program that has been in use: each
// measured call then finds the pages it reads as a running program would.
Db& warm_store() {
  Db& db = store();
  static const bool warmed = [&] {
    pendrel::db::Stmt all = db.prepare("SELECT count(*), sum(length(summary)) FROM session");
    all.step();
    pendrel::db::Stmt lines = db.prepare("SELECT count(*), sum(amount_cents) FROM session_line");
    lines.step();
    return true;
  }();
  benchmark::DoNotOptimize(warmed);
  return db;
}

// The floor: the same sessions, with the columns the report reads, in the report's order.
constexpr const char* kBareSelect =
    "SELECT s.id, s.archive_id, a.display_name, s.case_id, c.number, c.title, s.opened_at, s.duration_s,\n"
    "s.billed_minutes, s.revision_type_id, s.revision_type_name_es, s.revision_type_name_en, s.pricing,\n"
    "s.rate_cents, s.amount_cents, s.currency, s.summary, s.close_reason\n"
    "FROM session s JOIN archive a ON a.id = s.archive_id LEFT JOIN legal_case c ON c.id = s.case_id\n"
    "WHERE a.deleted_at IS NULL AND s.closed_at IS NOT NULL AND s.opened_at >= ?1 AND s.opened_at < ?2\n"
    "ORDER BY s.opened_at, s.id";

// The floor's time, and its processor time in `cpu_ms`.
double bare_select_ms(Db& db, double& cpu_ms) {
  const double cpu_start = thread_cpu_ms();
  const auto start = std::chrono::steady_clock::now();
  pendrel::db::Stmt stmt = db.prepare(kBareSelect);
  stmt.bind_all(std::string("2026-01-01T00:00:00Z"), std::string("2026-02-01T00:00:00Z"));
  std::size_t bytes = 0;
  while (stmt.step()) {
    for (int i : {0, 1, 2, 3, 5, 6, 9, 10, 11, 12, 15, 16, 17}) bytes += stmt.opt_text(i).value_or(std::string()).size();
    for (int i : {4, 7, 8, 13, 14}) bytes += static_cast<std::size_t>(stmt.opt_int64(i).value_or(0) & 1);
  }
  benchmark::DoNotOptimize(bytes);
  cpu_ms = thread_cpu_ms() - cpu_start;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

int count_statements(unsigned, void* counter, void*, void*) {
  ++*static_cast<int*>(counter);
  return 0;
}

const pendrel::reports::ReportFilter kJanuary{"2026-01-01T00:00:00.000Z", "2026-02-01T00:00:00.000Z",
                                              std::nullopt, std::nullopt, {}};

// The report over every session, and over every session of two types (the JSON list path).
void report(benchmark::State& state, std::vector<std::string> types) {
  Db& db = store();
  pendrel::reports::ReportFilter filter = kJanuary;
  filter.revision_type_ids = std::move(types);
  // The bare count over the same rows, in this run, as the yardstick.
  using clock = std::chrono::steady_clock;
  const auto count_start = clock::now();
  constexpr int kCounts = 5;
  for (int i = 0; i < kCounts; ++i) {
    pendrel::db::Stmt count = db.prepare("SELECT count(*) FROM session s JOIN session_line l ON l.session_id = s.id");
    count.step();
    benchmark::DoNotOptimize(count.column_int64(0));
  }
  const double count_ns = std::chrono::duration<double, std::nano>(clock::now() - count_start).count() / kCounts;

  int statements = 0;
  std::size_t rows = 0;
  double report_ns = 0;
  for (auto _ : state) {
    statements = 0;
    sqlite3_trace_v2(db.handle(), SQLITE_TRACE_STMT, count_statements, &statements);
    const auto start = clock::now();
    auto result = pendrel::reports::query_report_sessions(&db, filter);
    report_ns += std::chrono::duration<double, std::nano>(clock::now() - start).count();
    sqlite3_trace_v2(db.handle(), 0, nullptr, nullptr);
    rows = result.rows.size();
    benchmark::DoNotOptimize(result.total.sessions);
  }
  state.counters["rows"] = static_cast<double>(rows);
  // Statements of one report less the one per corrected session (2,000 here): the sessions'
  // and one per chunk of rows for their lines.
  state.counters["statements"] = statements - static_cast<double>(rows / 50);
  state.counters["count_ms"] = count_ns / 1e6;
  state.counters["x_count"] = report_ns / static_cast<double>(state.iterations()) / count_ns;
}

// The answer's time over its floor's (medians of runs in turns).
constexpr double kGoalRatio = 1.5;
constexpr double kGoalBytes = 5e6;
constexpr double kGoalGrowthMiB = 50;
// The PDF of the whole report: its peak growth over the program's own.
constexpr double kGoalPdfGrowthMiB = 64;

// A write through the connection, as any command's: the report's kept totals no longer serve.
void touch(Db& db) { db.exec("UPDATE app_setting SET value = value WHERE key = 'currency'"); }

// The screen's answer as the window receives it: `offset`'s 200 rows, totals and groups whole.
std::string screen_answer(Db& db, std::int64_t offset) {
  return pendrel::util::with_valid_utf8(
             pendrel::reports::report_to_json(pendrel::reports::query_report_page(&db, kJanuary, {offset, 200})))
      .dump();
}

// The screen's first answer for a filter (or the first after any change of the data): 200 rows,
// totals and groups whole, as the JSON text sent. Nothing counted before serves it.
void BM_ScreenAnswer100kSessions(benchmark::State& state) {
  Db& db = warm_store();
  std::vector<double> took, floors, cpu, floor_cpu;
  double growth_kib = 0;
  std::size_t bytes = 0;
  std::int64_t sessions = 0;
  bool floor_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn == 0) == floor_first) {
        floors.push_back(bare_select_ms(db, floor_cpu.emplace_back()));
        continue;
      }
      touch(db);
      const long before = start_peak();
      const double cpu_start = thread_cpu_ms();
      const auto start = std::chrono::steady_clock::now();
      const std::string answer = screen_answer(db, 0);
      took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      cpu.push_back(thread_cpu_ms() - cpu_start);
      growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:") - before));
      bytes = answer.size();
      sessions = nlohmann::json::parse(answer)["total"]["sessions"].get<std::int64_t>();
    }
    floor_first = !floor_first;
  }
  state.counters["min_ms"] = *std::min_element(took.begin(), took.end());
  state.counters["median_ms"] = median(took);
  state.counters["floor_ms"] = median(floors);
  state.counters["cpu_ms"] = median(cpu);
  state.counters["floor_cpu_ms"] = median(floor_cpu);
  state.counters["answer_bytes"] = static_cast<double>(bytes);
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
  state.counters["sessions"] = static_cast<double>(sessions);
  state.counters["runs"] = static_cast<double>(took.size());
}
BENCHMARK(BM_ScreenAnswer100kSessions)->Unit(benchmark::kMillisecond)->Iterations(7);

// The following pages of the same report as the lawyer moves through it (the second, one in the
// middle, the last): each reads its own rows, the totals counted for the first page serve.
void BM_ScreenNextPage100kSessions(benchmark::State& state) {
  Db& db = warm_store();
  touch(db);
  benchmark::DoNotOptimize(screen_answer(db, 0));
  std::vector<double> took;
  double growth_kib = 0;
  for (auto _ : state) {
    for (std::int64_t offset : {200, 50000, 99800}) {
      const long before = start_peak();
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(screen_answer(db, offset).size());
      took.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
      growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:") - before));
    }
  }
  state.counters["min_ms"] = *std::min_element(took.begin(), took.end());
  state.counters["median_ms"] = median(took);
  state.counters["max_ms"] = *std::max_element(took.begin(), took.end());
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
}
BENCHMARK(BM_ScreenNextPage100kSessions)->Unit(benchmark::kMillisecond)->Iterations(5);

// The CSV export streamed through a sink that only counts its bytes.
void BM_CsvExport100kSessions(benchmark::State& state) {
  Db& db = warm_store();
  double growth_kib = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const long before = start_peak();
    bytes = 0;
    pendrel::reports::write_report_csv(&db, kJanuary, pendrel::reports::Lang::En,
                                       [&](std::string_view piece) { bytes += piece.size(); });
    growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:") - before));
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
}
BENCHMARK(BM_CsvExport100kSessions)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the PDF export reads under the state lock: the data file without rows, the rows set aside.
void BM_PdfData100kSessions(benchmark::State& state) {
  Db& db = warm_store();
  db.exec("INSERT OR IGNORE INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
          "VALUES ('p', 'Ana Ruiz', 'ana@firm.es', 'Ruiz & Co', 'B-1', 'x', 'x')");
  double growth_kib = 0;
  for (auto _ : state) {
    const long before = start_peak();
    auto source = pendrel::reports::scan_report_pdf_source(
        &db, kJanuary, {"Report", "All clients", pendrel::reports::Lang::En, {}}, nullptr);
    growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:") - before));
    benchmark::DoNotOptimize(source.rows ? source.rows->count() : 0);
  }
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
}
BENCHMARK(BM_PdfData100kSessions)->Unit(benchmark::kMillisecond)->Iterations(2);

// The whole PDF export of the first N sessions (1,000, 10,000 and, for goal 1's line, all
// 100,000) to a sink that only counts its bytes: its time and peak growth. The rows are set aside
// and read back as the table is laid out (once for its columns' widths, once for its rows, and
// again when the document is laid out a second time), and the PDF's bytes go to the sink as they
// are written, so that the growth stays within goal 1's bound whatever the number of rows.
void BM_PdfExport(benchmark::State& state) {
  Db& db = warm_store();
  db.exec("INSERT OR IGNORE INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
          "VALUES ('p', 'Ana Ruiz', 'ana@firm.es', 'Ruiz & Co', 'B-1', 'x', 'x')");
  pendrel::reports::ReportFilter filter = kJanuary;
  // Sessions are 20 s apart from the first second of the year.
  filter.to = pendrel::util::format_utc_seconds(1767225600 + 20 * state.range(0));
  double growth_kib = 0;
  std::size_t bytes = 0;
  std::uint32_t digest = 0;
  for (auto _ : state) {
    const long before = start_peak();
    bytes = 0;
    digest = 2166136261u;  // FNV-1a of the file: two builds' files compared by their figure
    pendrel::reports::write_report_pdf(&db, filter, {"Report", "All clients", pendrel::reports::Lang::En, {}},
                                       [&](std::string_view piece) {
                                         bytes += piece.size();
                                         for (const char c : piece) {
                                           digest = (digest ^ static_cast<unsigned char>(c)) * 16777619u;
                                         }
                                       });
    growth_kib = std::max(growth_kib, static_cast<double>(status_kib("VmHWM:") - before));
  }
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["file_fnv32"] = static_cast<double>(digest);
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
}
BENCHMARK(BM_PdfExport)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_Report100kSessions(benchmark::State& state) { report(state, {}); }
BENCHMARK(BM_Report100kSessions)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Report100kSessionsOfTwoTypes(benchmark::State& state) { report(state, {"drafting", "admin"}); }
BENCHMARK(BM_Report100kSessionsOfTwoTypes)->Unit(benchmark::kMillisecond)->Iterations(3);

// The data file of a 1,000-row PDF, and the PDF typeset from it with the report template.
pendrel::reports::ReportResult thousand_rows() {
  pendrel::reports::ReportFilter filter = kJanuary;
  filter.to = "2026-01-01T05:33:20Z";  // the first 1,000 sessions
  return pendrel::reports::query_report_sessions(&store(), filter);
}

const pendrel::keys::Profile kProfile{"p", "Ana Ruiz", "ana@firm.es", "Ruiz & Co", "B-1", "x", "x"};

void BM_ReportData1000Rows(benchmark::State& state) {
  const auto report = thousand_rows();
  for (auto _ : state) {
    auto data = pendrel::reports::report_data(report, kProfile, {"Report", "All clients", pendrel::reports::Lang::En, {}});
    benchmark::DoNotOptimize(data.size());
  }
  state.counters["rows"] = static_cast<double>(report.rows.size());
}
BENCHMARK(BM_ReportData1000Rows)->Unit(benchmark::kMillisecond);

void BM_ReportPdf1000Rows(benchmark::State& state) {
  const auto report = thousand_rows();
  const auto data = pendrel::reports::report_data(report, kProfile, {"Report", "All clients", pendrel::reports::Lang::En, {}});
  std::size_t bytes = pendrel::reports::render_report_pdf(data).size();  // the faces are built once, first
  for (auto _ : state) {
    bytes = pendrel::reports::render_report_pdf(data).size();
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ReportPdf1000Rows)->Unit(benchmark::kMillisecond)->Iterations(3);

void print_summary(const pendrel::bench::SummaryReporter& reporter) {
  const auto row = reporter.find("BM_ScreenAnswer100kSessions");
  std::printf("\nload %.2f\n", pendrel::bench::machine_load());
  if (!row) {
    std::printf("goal 1: not measured (BM_ScreenAnswer100kSessions did not run) NOT met\n");
    return;
  }
  const double ms = row->counter("median_ms", 1e9), min_ms = row->counter("min_ms", 1e9);
  const double bytes = row->counter("answer_bytes", 1e18), growth = row->counter("peak_growth_MiB", 1e9);
  const double floor_ms = row->counter("floor_ms", 0);
  const double cpu_ms = row->counter("cpu_ms", 1e9), floor_cpu_ms = row->counter("floor_cpu_ms", 0);
  const bool whole = row->counter("sessions", 0) == 100000;
  const double ratio = floor_ms > 0 ? ms / floor_ms : 1e9;
  const double cpu_ratio = floor_cpu_ms > 0 ? cpu_ms / floor_cpu_ms : 1e9;
  bool met = whole && ratio <= kGoalRatio && bytes < kGoalBytes && growth < kGoalGrowthMiB;
  // The PDF of the same 100,000 sessions, when it ran (goal1.sh runs it).
  std::string pdf;
  if (const auto export_row = reporter.find("BM_PdfExport/100000")) {
    const double pdf_growth = export_row->counter("peak_growth_MiB", 1e9);
    char buf[160];
    std::snprintf(buf, sizeof buf, ", PDF +%.0f MiB in %.1f s", pdf_growth, export_row->real_us / 1e6);
    pdf = buf;
    met = met && pdf_growth <= kGoalPdfGrowthMiB;
  }
  if (const auto next = reporter.find("BM_ScreenNextPage100kSessions")) {
    std::printf("following pages: %.1f ms (min %.1f, max %.1f), +%.1f MiB\n", next->counter("median_ms", 0),
                next->counter("min_ms", 0), next->counter("max_ms", 0), next->counter("peak_growth_MiB", 0));
  }
  std::printf("goal 1: %.2fx its floor, %.0f ms (min %.0f, processor %.0f, %.2fx the floor's), %.2f MB, +%.1f MiB%s "
              "at 100k sessions (goal <= %.1fx, < %.0f MB, < %.0f MiB%s; floor %.0f ms, processor %.0f, medians of %.0f "
              "runs in turns) %s\n",
              ratio, ms, min_ms, cpu_ms, cpu_ratio, bytes / 1e6, growth, pdf.c_str(), kGoalRatio, kGoalBytes / 1e6,
              kGoalGrowthMiB, pdf.empty() ? "" : ", PDF <= 64 MiB", floor_ms, floor_cpu_ms, row->counter("runs", 0),
              met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  pendrel::app::set_memory_policy();
  return pendrel::bench::run_and_summarize(argc, argv, print_summary);
}
