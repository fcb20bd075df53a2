// Insert and point-read cost through the Db / Stmt layer on a keyed SQLCipher file.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/db/db.h"

namespace {

using pendrel::db::Db;

Db open_temp(std::filesystem::path& path) {
  char dir[] = "/tmp/pendrel-bench-XXXXXX";
  path = std::filesystem::path(mkdtemp(dir)) / "bench.db";
  Db db = Db::open(path);
  const char key[] = "x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'";
  // SQLCipher takes the x'...' form with 64 hex digits as the raw 32-byte key, so no passphrase
  // derivation runs. The key goes in before CREATE TABLE, since pages written earlier would not be
  // encrypted with it.
  sqlite3_key(db.handle(), key, sizeof key - 1);
  db.exec("CREATE TABLE t(id INTEGER PRIMARY KEY, v TEXT)");
  return db;
}

void BM_InsertInTransaction(benchmark::State& state) {
  std::filesystem::path path;
  Db db = open_temp(path);
  auto insert = db.prepare("INSERT INTO t(v) VALUES (?1)");
  for (auto _ : state) {
    // One transaction spans 1000 inserts, so each iteration pays for a single commit; the table
    // keeps growing between iterations.
    pendrel::db::Tx tx(db);
    for (int i = 0; i < 1000; ++i) {
      insert.bind(1, "a client's name").run();
      // SQLite refuses new bindings on a stepped statement until it is reset.
      insert.reset();
    }
    tx.commit();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_InsertInTransaction);

void BM_PointRead(benchmark::State& state) {
  std::filesystem::path path;
  Db db = open_temp(path);
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
          "INSERT INTO t(id, v) SELECT i, 'value ' || i FROM n");
  auto read = db.prepare("SELECT v FROM t WHERE id = ?1");
  std::int64_t id = 0;
  for (auto _ : state) {
    // Ids cycle through the filled range: 0 gives 1, 9999 gives 10000, 10000 gives 1 again, so
    // every read finds a row.
    read.bind(1, id++ % 10000 + 1);
    read.step();
    benchmark::DoNotOptimize(read.column_text(0));
    read.reset();
  }
  std::filesystem::remove_all(path.parent_path());
}
BENCHMARK(BM_PointRead);

}  // namespace
