// The billing report on a keyed SQLCipher file of 100,000 closed sessions with 250,000 lines:
// the report over all of them (two statements whatever the number of sessions, counted), timed
// next to a bare count(*) over the same rows in the same run; and the data of a 1,000-row PDF
// with its typesetting.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/db.h"
#include "core/reports/report.h"
#include "core/reports/report_data.h"
#include "core/reports/report_pdf.h"
#include "program_store.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;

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
  // Statements of one report less the one per corrected session (2,000 here).
  state.counters["statements"] = statements - static_cast<double>(rows / 50);
  state.counters["count_ms"] = count_ns / 1e6;
  state.counters["x_count"] = report_ns / static_cast<double>(state.iterations()) / count_ns;
}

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

}  // namespace
