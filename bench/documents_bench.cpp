// The document list and the document search of one archive with 10,000 documents of about
// 20 KB each (PENDREL_BENCH_DOCUMENTS sets the count), on a keyed SQLCipher file opened as the
// program opens it. Both run under the state lock, so their time per call is how long every
// other command and the heartbeat wait. They read what each body gives from its stored facts
// (core/documents/body_facts.h) and the trigram index of the folded texts, never the bodies, so
// no figure depends on what an earlier call left in memory.
//
// The store is written as an older program's store: no facts, no index. Its open is timed (what
// the unlock pays), then the upkeep that brings facts and index in step after the unlock, part
// by part, with its longest part (what a command waits at most meanwhile). The calls are then
// measured on the store opened once more, as every later unlock opens it.
//
// The process runs under the program's memory policy (app::set_memory_policy), as a command's
// memory is taken and given back in the program.
//
// Each figure is shown next to its floor, timed in the same run: for the list, a bare pass over
// the same rows reading the columns the list answers, its revision counts among them (the whole
// archive, and its general part);
// for each query of the search table, a bare pass over the same rows with each title folded and
// compared, and the index's bare answer for each of its terms (a term of three characters or
// more: its match; a shorter one: the match of the trigrams that begin with it). "First search"
// is the first call after the database is opened again (SQLite's page cache empty, as after an
// unlock) and the upkeep has run, as it does after every unlock; its floor is read the same way.
// The search without the index (every text read) is shown beside it for comparison.
//
// PENDREL_BENCH_DOCUMENTS_STORE=FOLDER keeps the store in FOLDER for later runs (see
// kept_store_folder).
//
// The summary prints the goal line: at 10,000 documents every figure under its goal; at more
// (bench/goals/goal3.sh runs 50,000 after 10,000 and hands over the first run's figures in
// PENDREL_BENCH_DOCUMENTS_BASE) every query within 1.3x its floor, and the lists' growth within
// 1.3x their floors' growth.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "app/runtime.h"
#include "core/db/db.h"
#include "core/db/local_indexes.h"
#include "core/documents/body_facts.h"
#include "core/documents/document_search.h"
#include "core/documents/documents.h"
#include "core/search/case_filter.h"
#include "core/search/fold.h"
#include "program_store.h"
#include "summary_reporter.h"
#include "temp_folder.h"

namespace {

using pendrel::db::Db;
using json = nlohmann::json;
namespace documents = pendrel::documents;
using pendrel::search::CaseFilter;

const int kDocuments = [] {
  const char* count = std::getenv("PENDREL_BENCH_DOCUMENTS");
  return count != nullptr && std::atoi(count) > 0 ? std::atoi(count) : 10000;
}();
constexpr std::size_t kBodyBytes = 20 * 1024;
const std::string kArchive = "archive-1";
constexpr double kListGoalMs = 50;
constexpr double kSearchGoalMs = 50;
constexpr double kFirstSearchGoalMs = 100;
constexpr double kFloorRatioGoal = 1.3;
constexpr const char* kQuery = "clausula";

// The search table: each query with its floor.
struct Query {
  const char* name;
  const char* text;
};
constexpr Query kQueries[] = {
    {"one_word", "clausula"},     {"rare_words", "mayaguez doc1999"}, {"short_and_long", "de clausula"},
    {"short_words", "de la"},     {"no_match", "zzzz"},              {"blank_query", ""},
};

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

// The search's floor: the listing's rows with their titles, each title folded and compared with
// the terms (the searched text is the title and the body's text, so any search does that), and
// the trigram index's bare answer for each term. What ties the index's answer to the listed
// documents (which texts are stored for which document, and which the index holds the current
// text of) is read once per connection and kept until a row changes, as the search keeps it,
// so it is not part of any search's floor: the first search after an open finds it made ready
// by the upkeep, and its floor is timed the same way.
constexpr const char* kSearchFloorSql =
    "SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid";

std::size_t search_floor(Db& db, const char* query) {
  const std::vector<std::string> terms = pendrel::search::search_query_terms(query);
  auto listed = db.prepare(
      "SELECT d.id, d.title FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL "
      "ORDER BY d.updated_at DESC, d.id DESC");
  listed.bind(1, kArchive);
  std::size_t rows = 0;
  std::size_t in_titles = 0;
  while (listed.step()) {
    rows += listed.column_text_view(0).empty() ? 0 : 1;
    if (terms.empty()) continue;
    const std::string title = pendrel::search::fold_for_search(listed.column_text_view(1));
    for (const std::string& term : terms) in_titles += pendrel::search::text_contains(term, title) ? 1 : 0;
  }
  std::size_t found = 0;
  auto read = db.prepare(kSearchFloorSql);
  for (const std::string& term : terms) {
    if (documents::term_uses_trigram_prefix(term)) {
      found += pendrel::db::indexed_texts_holding_short_term(db, term).size();
      continue;
    }
    read.reset();
    read.bind(1, documents::trigram_match_text(term));
    while (read.step()) found += read.column_int64(0) != 0 ? 1 : 0;
  }
  benchmark::DoNotOptimize(in_titles);
  return terms.empty() ? rows : found;
}

// What the program does after every unlock: the upkeep, whose first parts fill the page cache
// with the search's index, the next one finds what is out of step, and the last makes the
// search ready.
struct UpkeepFigures {
  std::size_t items = 0;
  double total_ms = 0;
  double longest_part_ms = 0;
  double finding_ms = 0;  // the part that finds what is out of step
  std::vector<double> parts_ms;
};
UpkeepFigures run_upkeep(Db& db) {
  UpkeepFigures figures;
  const auto start = std::chrono::steady_clock::now();
  auto part_start = start;
  documents::SearchCacheWarmup warmup;
  while (!warmup.done()) {
    warmup.run(db, std::chrono::milliseconds(25));
    figures.parts_ms.push_back(ms_since(part_start));
    part_start = std::chrono::steady_clock::now();
  }
  documents::BodyUpkeep upkeep = documents::BodyUpkeep::find(db);
  figures.items = upkeep.total();
  figures.finding_ms = ms_since(part_start);
  for (;;) {
    const double part = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - part_start).count();
    figures.parts_ms.push_back(part);
    if (upkeep.finished()) break;
    part_start = std::chrono::steady_clock::now();
    upkeep.run(db, std::chrono::milliseconds(25));
  }
  figures.longest_part_ms = *std::max_element(figures.parts_ms.begin(), figures.parts_ms.end());
  figures.total_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  return figures;
}

// PENDREL_BENCH_DOCUMENTS_STORE names a folder where the store is kept between runs (writing
// 50,000 documents takes minutes): a store found there with the same count of documents is
// opened as it is, its facts and index already in step, so the open and upkeep figures are
// those of a store in step; otherwise it is written there and left for the next run.
std::optional<std::filesystem::path> kept_store_folder() {
  const char* folder = std::getenv("PENDREL_BENCH_DOCUMENTS_STORE");
  if (folder == nullptr || *folder == '\0') return std::nullopt;
  return std::filesystem::path(folder) / ("documents-" + std::to_string(kDocuments));
}

struct Store {
  std::optional<std::filesystem::path> kept = kept_store_folder();
  std::optional<pendrel::bench::TempFolder> temp;
  std::filesystem::path dir;
  Db db;
  double open_ms = 0;
  UpkeepFigures upkeep;
  bool reused = false;  // a kept store opened as it was: its facts and index in step already

  // Marks a kept store as whole once it is written and brought in step.
  std::filesystem::path written_mark() const { return dir / "written"; }

  Store() {
    if (!kept) temp.emplace("pendrel-documents-bench");
    dir = kept ? *kept : temp->path;
    if (kept && std::filesystem::exists(written_mark())) {
      std::fprintf(stderr, "reusing the store in %s\n", dir.c_str());
      reused = true;
      const auto start = std::chrono::steady_clock::now();
      db = open();
      open_ms = ms_since(start);
      upkeep = run_upkeep(db);
      print_plans();
      return;
    }
    if (kept) {
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
    }
    write();
    if (kept) {
      if (std::FILE* mark = std::fopen(written_mark().c_str(), "w")) std::fclose(mark);
    }
    // The figures are those of every later unlock: the store opened again, its upkeep finding
    // nothing out of step (a connection that wrote the store holds its pages already).
    db.close();
    db = open();
    run_upkeep(db);
  }

  void write() {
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
    // Written as a database of a program from before the stored facts and the index: both are
    // brought in step by the upkeep after the open below.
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
    db.close();
    auto start = std::chrono::steady_clock::now();
    db = open();
    open_ms = ms_since(start);
    upkeep = run_upkeep(db);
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
        "SELECT d.rowid, d.id, d.title FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND 1 "
        "ORDER BY d.updated_at DESC, d.id DESC",
        kSearchFloorSql,
        "SELECT document_id, rowid FROM document_body_text ORDER BY document_id",
        "SELECT id, rowid FROM document WHERE typeof(id) = 'text' ORDER BY id",
        "SELECT d.id FROM document d\n"
        "  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = 1\n"
        "  LEFT JOIN document_body_text t ON t.document_id = d.id\n"
        "  WHERE d.deleted_at IS NULL AND (f.document_id IS NULL OR t.document_id IS NULL)\n"
        "    AND (NULL IS NULL OR d.archive_id = NULL)",
        "SELECT document_id FROM document_body_facts WHERE version = 1 ORDER BY document_id",
    };
    for (const char* sql : statements) {
      auto plan = db.prepare(std::string("EXPLAIN QUERY PLAN ") + sql);
      if (std::string(sql).find("MATCH") != std::string::npos) plan.bind(1, "\"x\"");
      std::fprintf(stderr, "query plan:\n");
      while (plan.step()) std::fprintf(stderr, "  %s\n", plan.column_text(3).c_str());
    }
  }

  Db open() const { return pendrel::bench::open_program_store(dir / "pendrel.db"); }
};

Store& store() {
  static Store s;
  return s;
}

// The minimum and median of `millis` as the counters "<prefix>min_ms" and "<prefix>p50_ms".
void report_min_median(benchmark::State& state, const std::string& prefix, std::vector<double> millis) {
  std::sort(millis.begin(), millis.end());
  state.counters[prefix + "min_ms"] = millis.front();
  state.counters[prefix + "p50_ms"] = millis[(millis.size() - 1) / 2];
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
  state.counters["rows"] = static_cast<double>(rows);
  report_min_median(state, "", std::move(millis));
}

// The list's floor: the same rows and columns (each document's count of revisions among them),
// nothing worked out.
std::size_t list_floor_rows(Db& db, CaseFilter filter) {
  const std::string condition = filter == CaseFilter::general() ? "d.case_id IS NULL" : "1";
  auto read = db.prepare(
      "SELECT d.id, d.title, d.template_ref, d.updated_at, d.created_at, d.case_id, f.missing_fields, "
      "(SELECT count(*) FROM document_revision WHERE document_id = d.id) "
      "FROM document d LEFT JOIN document_body_facts f ON f.document_id = d.id "
      "WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " + condition + " ORDER BY d.updated_at DESC, d.id DESC");
  read.bind(1, kArchive);
  std::size_t rows = 0;
  while (read.step()) {
    benchmark::DoNotOptimize(read.column_text_view(1).data());
    benchmark::DoNotOptimize(read.column_text_view(6).data());
    benchmark::DoNotOptimize(read.column_int64(7));
    ++rows;
  }
  return rows;
}

// The list and its floor in turns, the one that goes first alternating, so that a slow spell
// of the machine falls on both alike: the minimum and median of each in milliseconds (the
// floor's as floor_min_ms and floor_p50_ms).
void BM_ListDocuments(benchmark::State& state, CaseFilter filter) {
  Db& db = store().db;
  std::vector<double> list_ms, floor_ms;
  std::size_t rows = 0;
  bool floor_first = true;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const bool floor_turn = (turn == 0) == floor_first;
      const auto start = std::chrono::steady_clock::now();
      if (floor_turn) {
        benchmark::DoNotOptimize(list_floor_rows(db, filter));
      } else {
        rows = documents::list_documents_query(db, kArchive, filter).size();
      }
      (floor_turn ? floor_ms : list_ms).push_back(ms_since(start));
    }
    floor_first = !floor_first;
  }
  state.counters["rows"] = static_cast<double>(rows);
  report_min_median(state, "", std::move(list_ms));
  report_min_median(state, "floor_", std::move(floor_ms));
}
BENCHMARK_CAPTURE(BM_ListDocuments, all, CaseFilter::all())->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_ListDocuments, general_part, CaseFilter::general())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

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

// Each query of the table and its floor in turns, one call of each at a time (which goes first
// alternates), so that both see the same moments of the machine: separate runs of each, on a
// loaded machine, differ by more than the 1.3x the goal allows.
void BM_SearchInTurns(benchmark::State& state, const char* query) {
  Db& db = store().db;
  std::vector<double> search_ms;
  std::vector<double> floor_ms;
  std::size_t rows = 0;
  bool floor_first = false;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const auto start = std::chrono::steady_clock::now();
      if ((turn == 0) == floor_first) {
        benchmark::DoNotOptimize(search_floor(db, query));
        floor_ms.push_back(ms_since(start));
      } else {
        rows = documents::search_documents(db, kArchive, CaseFilter::all(), query).size();
        search_ms.push_back(ms_since(start));
      }
    }
    floor_first = !floor_first;
  }
  const auto median = [](std::vector<double>& v) {
    std::sort(v.begin(), v.end());
    return v[(v.size() - 1) / 2];
  };
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["p50_ms"] = median(search_ms);
  state.counters["min_ms"] = search_ms.front();
  state.counters["floor_p50_ms"] = median(floor_ms);
}
// The same without the index: every listed text read and compared.
void BM_SearchPlainText(benchmark::State& state, const char* query) {
  Db& db = store().db;
  run_timed(state, [&] {
    return documents::search_documents(db, kArchive, CaseFilter::all(), query, documents::SearchPath::PlainText).size();
  });
}
BENCHMARK_CAPTURE(BM_SearchPlainText, one_word, kQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
const bool kQueriesRegistered = [] {
  for (const Query& q : kQueries) {
    benchmark::RegisterBenchmark((std::string("BM_SearchInTurns/") + q.name).c_str(),
                                 [q](benchmark::State& state) { BM_SearchInTurns(state, q.text); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(15);
  }
  return true;
}();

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
    // The upkeep, as after every unlock: nothing is out of step, so it only fills the page
    // cache with the index and makes the search ready.
    documents::SearchCacheWarmup warmup;
    while (!warmup.done()) warmup.run(db, std::chrono::milliseconds(25));
    documents::BodyUpkeep upkeep = documents::BodyUpkeep::find(db);
    while (!upkeep.finished()) upkeep.run(db, std::chrono::milliseconds(25));
    int ignored = 0;
    sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &ignored, &ignored, 1);
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    if (floor) {
      rows = search_floor(db, kQuery);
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
  const auto figure = [&](const std::string& name, const char* counter) {
    const auto row = reporter.find(name);
    return row ? row->counter(counter, -1) : -1.0;
  };
  const Store& s = store();
  std::vector<double> parts = s.upkeep.parts_ms;
  std::sort(parts.begin(), parts.end());
  const double part_p50 = parts.empty() ? 0 : parts[(parts.size() - 1) / 2];
  const double part_p99 = parts.empty() ? 0 : parts[(parts.size() - 1) * 99 / 100];
  std::printf("\n%d documents of about %zu KiB, %s; its open %.0f ms; the upkeep "
              "after it: %zu items in %.0f ms, %zu parts (each holds the data: median %.1f ms, 99th percentile %.1f ms, "
              "longest %.1f ms, the first %.1f ms, the finding %.1f ms); machine load %.1f\n",
              kDocuments, kBodyBytes / 1024,
              s.reused ? "a kept store, in step already" : "written as an older program's store", s.open_ms,
              s.upkeep.items, s.upkeep.total_ms, parts.size(), part_p50, part_p99, s.upkeep.longest_part_ms, s.upkeep.parts_ms.empty() ? 0.0 : s.upkeep.parts_ms.front(), s.upkeep.finding_ms,
              pendrel::bench::machine_load());
  const double list = figure("BM_ListDocuments/all", "p50_ms");
  const double list_floor = figure("BM_ListDocuments/all", "floor_p50_ms");
  const double general = figure("BM_ListDocuments/general_part", "p50_ms");
  const double general_floor = figure("BM_ListDocuments/general_part", "floor_p50_ms");
  std::printf("  list          min %6.1f ms  median %6.1f ms  floor %6.1f ms\n", figure("BM_ListDocuments/all", "min_ms"),
              list, list_floor);
  std::printf("  general part  min %6.1f ms  median %6.1f ms  floor %6.1f ms\n",
              figure("BM_ListDocuments/general_part", "min_ms"), general, general_floor);
  bool ran = list >= 0 && general >= 0;
  double slowest = 0;
  double worst_ratio = 0;
  std::string slowest_query;
  std::string worst_query;
  for (const Query& q : kQueries) {
    const double median = figure(std::string("BM_SearchInTurns/") + q.name, "p50_ms");
    const double floor = figure(std::string("BM_SearchInTurns/") + q.name, "floor_p50_ms");
    ran = ran && median >= 0 && floor >= 0;
    // A floor under a millisecond (the blank query's bare listing is not that) is read as one.
    const double ratio = median / std::max(floor, 1.0);
    std::printf("  search %-26s median %6.1f ms  floor %6.1f ms  %.2fx\n", ("\"" + std::string(q.text) + "\"").c_str(),
                median, floor, ratio);
    if (median > slowest) {
      slowest = median;
      slowest_query = q.text;
    }
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst_query = q.text;
    }
  }
  const double later = figure("BM_SearchInTurns/one_word", "p50_ms");
  const double first = figure("BM_FirstSearchAfterOpen/search", "p50_ms");
  const double first_floor = figure("BM_FirstSearchAfterOpen/floor", "p50_ms");
  ran = ran && first >= 0;
  std::printf("  first search  min %6.1f ms  median %6.1f ms  floor %6.1f ms  (a later one %.1f ms)\n",
              figure("BM_FirstSearchAfterOpen/search", "min_ms"), first, first_floor, later);
  std::printf("  without the index, \"%s\" %.1f ms\n", kQuery, figure("BM_SearchPlainText/one_word", "p50_ms"));

  // At 10,000 documents, every figure under its goal.
  const bool met_at_size = ran && list < kListGoalMs && general < kListGoalMs && slowest < kSearchGoalMs &&
                           first < kFirstSearchGoalMs;
  std::printf("goal 3 at %d: list %.1f ms, general part %.1f ms, slowest query %.1f ms (\"%s\"), first search %.1f ms "
              "(a later one %.1f) (goal %.0f, %.0f, %.0f, %.0f ms; floor %.1f, %.1f ms, query floors above, first %.1f ms) "
              "%s\n",
              kDocuments, list, general, slowest, slowest_query.c_str(), first, later, kListGoalMs, kListGoalMs,
              kSearchGoalMs, kFirstSearchGoalMs, list_floor, general_floor, first_floor,
              met_at_size ? "met" : "NOT met");
  // At a larger size, against the floors: each query within 1.3x its floor, the lists' growth
  // from the first run's size within 1.3x their floors' growth.
  double base[4] = {-1, -1, -1, -1};  // list, list floor, general part, its floor
  if (const char* text = std::getenv("PENDREL_BENCH_DOCUMENTS_BASE")) {
    if (std::sscanf(text, "%lf %lf %lf %lf", &base[0], &base[1], &base[2], &base[3]) != 4) base[0] = -1;
  }
  if (base[0] > 0 && base[1] > 0 && base[2] > 0 && base[3] > 0) {
    const double list_growth = list / base[0];
    const double list_floor_growth = list_floor / base[1];
    const double general_growth = general / base[2];
    const double general_floor_growth = general_floor / base[3];
    const bool met = ran && worst_ratio <= kFloorRatioGoal && list_growth <= kFloorRatioGoal * list_floor_growth &&
                     general_growth <= kFloorRatioGoal * general_floor_growth;
    std::printf("goal 3 at %d against the floors: slowest query %.2fx its floor (\"%s\"), list growth %.1fx "
                "(floor %.1fx), general part growth %.1fx (floor %.1fx) (goal <= %.1fx) %s\n",
                kDocuments, worst_ratio, worst_query.c_str(), list_growth, list_floor_growth, general_growth,
                general_floor_growth, kFloorRatioGoal, met ? "met" : "NOT met");
  }
  std::printf("figures for the next size: %.2f %.2f %.2f %.2f\n", list, list_floor, general, general_floor);
}

}  // namespace

int main(int argc, char** argv) {
  pendrel::app::set_memory_policy();
  return pendrel::bench::run_and_summarize(argc, argv, summarize);
}
