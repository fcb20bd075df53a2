// The document list and the document search of one archive with 2,000 documents of about
// 20 KB each, on a keyed SQLCipher file. Both read every body of the archive under the state
// lock (the list for its missing fields, the search for its text), so their time per call is
// how long every other command and the heartbeat wait. Each is shown next to a bare
// "SELECT body_json FROM document" of the same rows timed in the same run: the counter
// x_bare_read is the ratio. Each is timed with the program's cache of body facts empty (cold)
// and filled (warm).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/db/migrations.h"
#include "core/documents/document_search.h"
#include "core/documents/documents.h"
#include "core/search/case_filter.h"

namespace {

namespace fs = std::filesystem;
using pendrel::db::Db;
using json = nlohmann::json;

constexpr int kDocuments = 2000;
constexpr std::size_t kBodyBytes = 20 * 1024;
const std::string kArchive = "archive-1";

struct BenchDir {
  fs::path path;
  BenchDir() {
    char dir[] = "/tmp/pendrel-documents-bench-XXXXXX";
    path = mkdtemp(dir);
  }
  ~BenchDir() { fs::remove_all(path); }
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

struct Store {
  BenchDir dir;
  Db db;
  Store() {
    db = Db::open(dir.path / "pendrel.db");
    const char key[] = "x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'";
    sqlite3_key(db.handle(), key, sizeof key - 1);
    db.exec("PRAGMA journal_mode = WAL; PRAGMA foreign_keys = ON;");
    pendrel::db::run_migrations(db, dir.path / "backups", "bench",
                                [](Db&, const std::string&) -> std::string { std::abort(); });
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
    db.exec("ANALYZE;");
    bare_seconds = time_bare_read();
  }

  // The floor of every call that reads all the bodies: the bodies read and nothing else.
  double time_bare_read() {
    auto read = db.prepare("SELECT body_json FROM document WHERE archive_id = ?1 AND deleted_at IS NULL");
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
      auto start = std::chrono::steady_clock::now();
      read.reset();
      read.bind(1, kArchive);
      std::size_t bytes = 0;
      while (read.step()) bytes += read.column_text(0).size();
      benchmark::DoNotOptimize(bytes);
      best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
  }

  double bare_seconds = 0;
};

Store& store() {
  static Store s;
  return s;
}

// The program keeps one cache of body facts per open database: "cold" is a call that finds it
// empty (the first call after unlocking, or after every body changed), "warm" a later call.
pendrel::documents::BodyFactsCache& warm_cache() {
  static pendrel::documents::BodyFactsCache cache;
  return cache;
}

template <class F>
void run_timed(benchmark::State& state, F&& call) {
  Store& s = store();
  double total = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    rows = call(s.db);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["cache_reads"] = static_cast<double>(warm_cache().reads());
  state.counters["x_bare_read"] = total / static_cast<double>(state.iterations()) / s.bare_seconds;
}

void BM_BareBodyRead(benchmark::State& state) {
  run_timed(state, [](Db& db) {
    auto read = db.prepare("SELECT body_json FROM document WHERE archive_id = ?1 AND deleted_at IS NULL");
    read.bind(1, kArchive);
    std::size_t rows = 0;
    while (read.step()) {
      std::string body = read.column_text(0);
      benchmark::DoNotOptimize(body.data());
      ++rows;
    }
    return rows;
  });
}
BENCHMARK(BM_BareBodyRead)->Unit(benchmark::kMillisecond);

void BM_ListDocuments(benchmark::State& state, bool warm) {
  if (warm) pendrel::documents::list_documents_query(store().db, kArchive, pendrel::search::CaseFilter::all(), &warm_cache());
  run_timed(state, [warm](Db& db) {
    return pendrel::documents::list_documents_query(db, kArchive, pendrel::search::CaseFilter::all(),
                                                    warm ? &warm_cache() : nullptr)
        .size();
  });
}
BENCHMARK_CAPTURE(BM_ListDocuments, cold, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ListDocuments, warm, true)->Unit(benchmark::kMillisecond);

// The general part only (the condition "d.case_id IS NULL"), with the cache filled.
void BM_ListGeneralPart(benchmark::State& state) {
  run_timed(state, [](Db& db) {
    return pendrel::documents::list_documents_query(db, kArchive, pendrel::search::CaseFilter::general(), &warm_cache())
        .size();
  });
}
BENCHMARK(BM_ListGeneralPart)->Unit(benchmark::kMillisecond);

void BM_SearchDocuments(benchmark::State& state, const char* query, bool warm) {
  if (warm) pendrel::documents::search_documents(store().db, kArchive, pendrel::search::CaseFilter::all(), "x", &warm_cache());
  run_timed(state, [query, warm](Db& db) {
    return pendrel::documents::search_documents(db, kArchive, pendrel::search::CaseFilter::all(), query,
                                                warm ? &warm_cache() : nullptr)
        .size();
  });
}
BENCHMARK_CAPTURE(BM_SearchDocuments, cold_one_word, "clausula", false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDocuments, warm_one_word, "clausula", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDocuments, warm_rare_words, "mayaguez doc1999", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDocuments, warm_no_match, "zzzz", true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_SearchDocuments, blank_query, "", false)->Unit(benchmark::kMillisecond);

}  // namespace
