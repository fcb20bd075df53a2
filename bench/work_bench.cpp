// Work sessions on a keyed SQLCipher file: listing an archive that holds 20,000 sessions (two
// statements whatever the length), and closing a session in a database of 200,000 sessions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/util/time_text.h"
#include "core/work/close.h"
#include "core/work/open_session.h"
#include "program_store.h"
#include "temp_folder.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;

// 200,000 closed sessions with their lines: 20,000 on archive "big" (two lines each), the rest
// spread over 90 other archives (one line each); plus archive "desk" for the closing runs.
Db& store() {
  // Declared before the database so that it is destroyed after it: statics go in reverse order,
  // and the folder must outlive the open file inside it.
  static pendrel::bench::TempFolder dir("pendrel-work-bench");
  // Runs once, on the first call. Both benchmarks share the result, and each calls store() ahead
  // of its timed loop so that the seeding is never measured.
  static Db db = [] {
    Db db = pendrel::bench::open_program_store(dir.path / "bench.db");
    // One transaction covers all the rows, which avoids a commit per statement. Session i starts
    // 600 s after session i - 1 and closes 360 s after its own start, so no two overlap. Those 360
    // s are 6 billed minutes, and 15000 cents an hour * 6 / 60 gives the 1500 cents stored. For
    // example, i = 20 goes to 'big' and i = 95 to 'other-5'.
    db.exec(R"sql(
BEGIN;
INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES
  ('big', 'person', 'Big', 'x', 'x'), ('desk', 'person', 'Desk', 'x', 'x');
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 89)
INSERT INTO archive (id, kind, display_name, created_at, updated_at)
  SELECT 'other-' || i, 'entity', 'Other ' || i, 'x', 'x' FROM n;
WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 199999)
INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason,
                     revision_type_id, revision_type_name_es, revision_type_name_en, pricing,
                     rate_cents, currency, duration_s, billed_minutes, amount_cents, summary)
  SELECT printf('s%06d', i), CASE WHEN i % 10 = 0 THEN 'big' ELSE 'other-' || (i % 90) END,
         strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 600, 'unixepoch'),
         strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 600 + 300, 'unixepoch'),
         strftime('%Y-%m-%dT%H:%M:%SZ', 1700000000 + i * 600 + 360, 'unixepoch'), 'user',
         'consultation', 'Consulta', 'Consultation', 'hourly', 15000, 'USD', 360, 6, 1500,
         'Routine work on the file'
  FROM n;
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':1', id, 1, 'consultation', 'Consulta', 'Consultation', 'hourly', 15000, 6, 1500
  FROM session;
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
                          revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':2', id, 2, 'admin', 'Gestión administrativa', 'Administrative task', 'flat', 5000, 0, 5000
  FROM session WHERE archive_id = 'big';
COMMIT;
)sql");
    return db;
  }();
  return db;
}

void BM_ListSessionsOfArchive20k(benchmark::State& state) {
  Db& db = store();
  std::size_t count = 0;
  for (auto _ : state) {
    auto sessions = pendrel::work::list_sessions_of_archive(db, "big");
    count = sessions.size();
    benchmark::DoNotOptimize(sessions.data());
  }
  // The length of the last listing, reported so that a reader can check the time against the
  // 20,000 seeded rows.
  state.counters["sessions"] = static_cast<double>(count);
}
BENCHMARK(BM_ListSessionsOfArchive20k)->Unit(benchmark::kMillisecond);

void BM_CloseSessionIn200k(benchmark::State& state) {
  Db& db = store();
  std::optional<std::string> current;
  // Later than every seeded session, the last of which starts in 2027.
  auto now = *pendrel::util::parse_rfc3339("2030-01-01T09:00:00Z");
  // The clock captures now by reference, so advancing the variable below moves the time that the
  // work calls see.
  pendrel::work::WorkState work{&db, &current, [&now] { return now; }};
  for (auto _ : state) {
    // A session can be closed only after it is opened, so each iteration opens its own with the
    // timer stopped.
    state.PauseTiming();
    const std::string id = pendrel::work::open_archive(work, "desk").session.id;
    // Gives the session 2000 s, or 33 min 20 s, between opening and closing. The time is never set
    // back, so the next iteration opens at the moment this one closed.
    now += std::chrono::seconds(2000);
    state.ResumeTiming();
    auto closed = pendrel::work::close_session(work, id, {{"consultation", {}}, {"admin", {}}},
                                               std::string("Bench"), std::nullopt);
    benchmark::DoNotOptimize(closed.amount_cents);
  }
}
BENCHMARK(BM_CloseSessionIn200k)->Unit(benchmark::kMicrosecond);

}  // namespace
