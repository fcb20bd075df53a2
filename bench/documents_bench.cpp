// The document list and the document search of one archive with 10,000 documents of about
// 20 KB each, on a keyed SQLCipher file opened as the program opens it. Both run under the
// state lock, so their time per call is how long every other command and the heartbeat wait.
// They read what each body gives from its stored facts (core/documents/body_facts.h) and the
// trigram index of the folded texts, never the bodies, so no figure depends on what an earlier
// call left in memory.
//
// Each is shown next to its floor, timed in the same run: for the list, a bare pass over the
// same rows reading the columns the list answers; for the search, a bare pass over the same
// rows and the index's bare answer for the query. "First search" is the first call after the
// database is opened again (SQLite's page cache empty, as after an unlock), with the pages it
// read. The search without the index (every text read) is shown beside it for comparison. The
// summary prints the goal line:
//   goal 3: list <ms>, search <ms>, first search <ms> (goal 50, 50, 100 ms, floor ...) met
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "core/db/db.h"
#include "core/db/local_indexes.h"
#include "core/documents/body_facts.h"
#include "core/documents/document_search.h"
#include "core/documents/documents.h"
#include "core/search/case_filter.h"
#include "program_store.h"
#include "summary_reporter.h"

namespace {

using pendrel::db::Db;
using json = nlohmann::json;
namespace documents = pendrel::documents;
using pendrel::search::CaseFilter;

constexpr int kDocuments = 10000;
constexpr std::size_t kBodyBytes = 20 * 1024;
const std::string kArchive = "archive-1";
constexpr double kListGoalMs = 50;
constexpr double kSearchGoalMs = 50;
constexpr double kFirstSearchGoalMs = 100;
constexpr const char* kQuery = "clausula";

const char* const kWords[] = {"contrato", "arrendamiento", "Señor", "García", "cláusula", "parte",
                              "obligación", "término", "Mayagüez", "notificación", "demandante", "pago"};

// An editor body of about kBodyBytes: paragraphs of marked text, fields filled and not, a list.
std::string body_of(int n) {
  json content = json::array();
  std::size_t size = 0;
  for (int p = 0; size < kBodyBytes; ++p) {
    json inlines = json::array();
    std::string words;
    for (int w = 0; w < 24; ++w) words += std::string(kWords[(n + p + w) % 12]) + " ";
    inlines.push_back({{"type", "text"}, {"text", words}});
    inlines.push_back({{"type", "text"}, {"text", "doc" + std::to_string(n)}, {"marks", json::array({{{"type", "bold"}}})}});
    inlines.push_back({{"type", "placeholder"},
                       {"attrs", {{"key", "custom.f" + std::to_string(p % 7)}, {"label", "Campo " + std::to_string(p)},
                                  {"value", p % 2 ? json("valor") : json(nullptr)}}}});
    json node = {{"type", "paragraph"}, {"attrs", {{"textAlign", "justify"}}}, {"content", inlines}};
    if (p % 5 == 4) {
      node = {{"type", "bulletList"}, {"content", json::array({{{"type", "listItem"}, {"content", json::array({node})}}})}};
    }
    size += node.dump().size();
    content.push_back(std::move(node));
  }
  return json{{"type", "doc"}, {"content", content}}.dump();
}

double ms_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The search's floor: the listing's rows, and the trigram index's bare answer for the query.
constexpr const char* kSearchFloorSql =
    "SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid";

std::size_t search_floor(Db& db) {
  auto listed = db.prepare(
      "SELECT d.id FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL "
      "ORDER BY d.updated_at DESC, d.id DESC");
  listed.bind(1, kArchive);
  std::size_t rows = 0;
  while (listed.step()) rows += listed.column_text_view(0).empty() ? 0 : 1;
  auto read = db.prepare(kSearchFloorSql);
  read.bind(1, documents::trigram_match_text(kQuery));
  std::size_t found = 0;
  while (read.step()) found += read.column_int64(0) != 0 ? 1 : 0;
  benchmark::DoNotOptimize(rows);
  return found;
}

struct Store {
  pendrel::bench::TempFolder dir{"pendrel-documents-bench"};
  Db db;
  double fill_ms = 0;
  double index_ms = 0;

  Store() {
    db = open();
    pendrel::db::Tx tx(db);
    db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', 'x', 'x')")
        .bind_all(kArchive)
        .run();
    // Ten cases; half of the documents are filed under one of them, half in the general part.
    for (int c = 0; c < 10; ++c) {
      db.prepare(
            "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at) "
            "VALUES (?1, ?2, ?3, 'Caso', 'open', '2026-01-01', 'x', 'x')")
          .bind_all("case-" + std::to_string(c), kArchive, c + 1)
          .run();
    }
    // Written as a database from before the stored facts holds them: the facts are filled below,
    // as on the first open of such a database.
    auto insert = db.prepare(
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at, case_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)");
    for (int n = 0; n < kDocuments; ++n) {
      char at[32];
      std::snprintf(at, sizeof at, "2026-%02d-%02dT%02d:%02d:00Z", 1 + n % 12, 1 + n % 28, n % 24, n % 60);
      insert.reset();
      std::optional<std::string> case_id;
      if (n % 2 == 0) case_id = "case-" + std::to_string(n % 10);
      insert.bind_all("doc-" + std::to_string(100000 + n), kArchive, "Documento " + std::to_string(n), body_of(n),
                      std::string(at), case_id);
      insert.run();
    }
    tx.commit();
    auto start = std::chrono::steady_clock::now();
    documents::fill_body_facts(db);
    fill_ms = ms_since(start);
    // The trigram index made again from the stored texts, as on the first open of a database
    // written by a program without it.
    db.exec("DROP TABLE document_body_trigrams; DROP TABLE document_body_trigram_rows;");
    start = std::chrono::steady_clock::now();
    pendrel::db::install_local_indexes(db);
    index_ms = ms_since(start);
    db.exec("ANALYZE;");
    print_plans();
    auto count = db.prepare("SELECT (SELECT count(*) FROM document_body_facts), (SELECT count(*) FROM document_body_text)");
    count.step();
    std::fprintf(stderr, "facts rows %lld, text rows %lld\n", static_cast<long long>(count.column_int64(0)),
                 static_cast<long long>(count.column_int64(1)));
  }

  // The query plans of the list and the search, so a slower figure can be read against what
  // SQLite chose.
  void print_plans() {
    const char* const statements[] = {
        "SELECT d.id, d.title, d.template_ref, d.updated_at,\n"
        "    (SELECT count(*) FROM document_revision WHERE document_id = d.id), d.created_at, d.case_id,\n"
        "    f.document_id IS NOT NULL, f.missing_fields\n"
        "  FROM document d\n"
        "  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = 1\n"
        "  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND 1 ORDER BY d.updated_at DESC, d.id DESC",
        "SELECT d.id FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND d.case_id IS NULL "
        "ORDER BY d.updated_at DESC, d.id DESC",
        kSearchFloorSql,
        "SELECT rowid FROM document_body_text",
        "SELECT document_id FROM document_body_facts WHERE version = 1",
    };
    for (const char* sql : statements) {
      auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
      if (std::string(sql).find("MATCH") != std::string::npos) plan.bind(1, "\"x\"");
      std::fprintf(stderr, "query plan:\n");
      while (plan.step()) std::fprintf(stderr, "  %s\n", plan.column_text(3).c_str());
    }
  }

  Db open() const { return pendrel::bench::open_program_store(dir.path / "pendrel.db"); }
};

Store& store() {
  static Store s;
  return s;
}

// Runs `call` once per iteration and reports the minimum and median in milliseconds.
template <class F>
void run_timed(benchmark::State& state, F&& call) {
  std::vector<double> millis;
  std::size_t rows = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    rows = call();
    millis.push_back(ms_since(start));
  }
  std::sort(millis.begin(), millis.end());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["min_ms"] = millis.front();
  state.counters["p50_ms"] = millis[(millis.size() - 1) / 2];
}

// The list's floor: the same rows and columns, nothing worked out.
void BM_ListFloor(benchmark::State& state) {
  Db& db = store().db;
  run_timed(state, [&db] {
    auto read = db.prepare(
        "SELECT d.id, d.title, d.template_ref, d.updated_at, d.created_at, d.case_id, f.missing_fields "
        "FROM document d LEFT JOIN document_body_facts f ON f.document_id = d.id "
        "WHERE d.archive_id = ?1 AND d.deleted_at IS NULL ORDER BY d.updated_at DESC, d.id DESC");
    read.bind(1, kArchive);
    std::size_t rows = 0;
    while (read.step()) {
      benchmark::DoNotOptimize(read.column_text_view(1).data());
      benchmark::DoNotOptimize(read.column_text_view(6).data());
      ++rows;
    }
    return rows;
  });
}
BENCHMARK(BM_ListFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_ListDocuments(benchmark::State& state, CaseFilter filter) {
  Db& db = store().db;
  run_timed(state, [&] { return documents::list_documents_query(db, kArchive, filter).size(); });
}
BENCHMARK_CAPTURE(BM_ListDocuments, all, CaseFilter::all())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_ListDocuments, general_part, CaseFilter::general())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// The search's floor: the same rows, and the trigram index's bare answer for the query.
void BM_SearchFloor(benchmark::State& state) {
  Db& db = store().db;
  run_timed(state, [&db] { return search_floor(db); });
}
BENCHMARK(BM_SearchFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// What a search cost before the index: every listed document's stored folded text read.
void BM_TextScan(benchmark::State& state) {
  Db& db = store().db;
  run_timed(state, [&db] {
    auto read = db.prepare(
        "SELECT d.id, d.title, t.folded_text FROM document d "
        "LEFT JOIN document_body_text t ON t.document_id = d.id "
        "WHERE d.archive_id = ?1 AND d.deleted_at IS NULL ORDER BY d.updated_at DESC, d.id DESC");
    read.bind(1, kArchive);
    std::size_t bytes = 0;
    while (read.step()) bytes += read.column_text_view(2).size();
    benchmark::DoNotOptimize(bytes);
    return bytes;
  });
}
BENCHMARK(BM_TextScan)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SearchDocuments(benchmark::State& state, const char* query) {
  Db& db = store().db;
  run_timed(state, [&] { return documents::search_documents(db, kArchive, CaseFilter::all(), query).size(); });
}
// The same without the index: every listed text read and compared.
void BM_SearchPlainText(benchmark::State& state, const char* query) {
  Db& db = store().db;
  run_timed(state, [&] {
    return documents::search_documents(db, kArchive, CaseFilter::all(), query, documents::SearchPath::PlainText).size();
  });
}
BENCHMARK_CAPTURE(BM_SearchPlainText, one_word, kQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchDocuments, one_word, kQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_SearchDocuments, rare_words, "mayaguez doc1999")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_SearchDocuments, short_and_long, "de clausula")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(5);
BENCHMARK_CAPTURE(BM_SearchDocuments, no_match, "zzzz")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_SearchDocuments, blank_query, "")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The first search on a connection opened afresh (page cache empty, as after an unlock), and
// the floor read the same way.
void BM_FirstSearchAfterOpen(benchmark::State& state, bool floor) {
  Store& s = store();
  std::vector<double> millis;
  std::size_t rows = 0;
  double pages_read = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Db db = s.open();
    int ignored = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &ignored, &ignored, 1);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (floor) {
      rows = search_floor(db);
    } else {
      rows = documents::search_documents(db, kArchive, CaseFilter::all(), kQuery).size();
    }
    millis.push_back(ms_since(start));
    int misses = 0;
    int unused = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 0);
    pages_read = misses;
  }
  state.counters["pages_read"] = pages_read;
  std::sort(millis.begin(), millis.end());
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["min_ms"] = millis.front();
  state.counters["p50_ms"] = millis[(millis.size() - 1) / 2];
}
BENCHMARK_CAPTURE(BM_FirstSearchAfterOpen, floor, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK_CAPTURE(BM_FirstSearchAfterOpen, search, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

void summarize(const pendrel::bench::SummaryReporter& reporter) {
  const auto figure = [&](const char* name, const char* counter) {
    const auto row = reporter.find(name);
    return row ? row->counter(counter, -1) : -1.0;
  };
  const double list = figure("BM_ListDocuments/all", "p50_ms");
  const double list_min = figure("BM_ListDocuments/all", "min_ms");
  const double list_floor = figure("BM_ListFloor", "p50_ms");
  const double search = figure("BM_SearchDocuments/one_word", "p50_ms");
  const double search_min = figure("BM_SearchDocuments/one_word", "min_ms");
  const double search_floor = figure("BM_SearchFloor", "p50_ms");
  const double first = figure("BM_FirstSearchAfterOpen/search", "p50_ms");
  const double first_min = figure("BM_FirstSearchAfterOpen/search", "min_ms");
  const double first_floor = figure("BM_FirstSearchAfterOpen/floor", "p50_ms");
  std::printf("\n%d documents of about %zu KiB; facts filled for all of them (as on the first open of an older "
              "database) in %.0f ms, trigram index made again from the stored texts in %.0f ms; machine load %.1f\n",
              kDocuments, kBodyBytes / 1024, store().fill_ms, store().index_ms, pendrel::bench::machine_load());
  std::printf("  list          min %6.1f ms  median %6.1f ms  floor %6.1f ms  goal < %.0f ms\n", list_min, list,
              list_floor, kListGoalMs);
  std::printf("  search        min %6.1f ms  median %6.1f ms  floor %6.1f ms  goal < %.0f ms\n", search_min, search,
              search_floor, kSearchGoalMs);
  std::printf("  first search  min %6.1f ms  median %6.1f ms  floor %6.1f ms  goal < %.0f ms\n", first_min, first,
              first_floor, kFirstSearchGoalMs);
  const bool ran = list >= 0 && search >= 0 && first >= 0;
  const bool met = ran && list < kListGoalMs && search < kSearchGoalMs && first < kFirstSearchGoalMs;
  std::printf("goal 3: list %.1f ms, search %.1f ms, first search %.1f ms (goal %.0f, %.0f, %.0f ms, floor %.1f, "
              "%.1f, %.1f ms) %s\n",
              list, search, first, kListGoalMs, kSearchGoalMs, kFirstSearchGoalMs, list_floor, search_floor,
              first_floor, met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, summarize); }
