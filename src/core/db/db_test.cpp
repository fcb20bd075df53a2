/*
 * Checks the SQLCipher wrapper and its Figure sums with GoogleTest, mostly by running real SQL on
 * database files in temporary folders. Data goes in through exec, prepare or insert_rows and is
 * read back through Stmt or Cell. Encrypted files are also reopened with the right or the wrong
 * key, and some have their bytes inspected or altered on disk. The commit guard is watched through
 * counters that its callbacks raise. Failures are judged by the codes, flag and text of the
 * db::Error thrown. Tests on plain files share a fixture that gives each its own database.
 */
#include "core/db/db.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "testing/temp_dir.h"

namespace pendrel::db {
namespace {

using testing::TempDir;

// Both keys are 64 hex digits in the x'...' form and differ from the first byte on, so a failure
// with the other key comes from its value and not from its length or form.
const char* const kKeyA = "x'000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f'";
const char* const kKeyB = "x'f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff000102030405060708090a0b0c0d0e0f'";

// The key has to be set before the first statement touches the file. A wrong key passes here
// unnoticed, since sqlite3_key does not read the file: it shows at the caller's first query. The
// length handed over is that of the whole literal, with its x and quotes.
Db open_keyed(const std::filesystem::path& path, const char* key) {
  Db db = Db::open(path);
  // A raw key: SQLCipher takes the 32 bytes as they are, no key derivation.
  check(db.handle(), sqlite3_key(db.handle(), key, static_cast<int>(std::strlen(key))), "key");
  return db;
}

// The table name is joined into the SQL because a name cannot be bound as a parameter, so pass
// only fixed names. An unreadable database makes this throw db::Error, which the wrong-key tests
// rely on.
std::int64_t count(Db& db, const char* table) {
  Stmt stmt = db.prepare(std::string("SELECT count(*) FROM ") + table);
  EXPECT_TRUE(stmt.step());
  return stmt.column_int64(0);
}

// The device and inode of `folder`, by which its commits are guarded.
std::pair<std::uint64_t, std::uint64_t> folder_key(const std::filesystem::path& folder) {
  struct stat info {};
  EXPECT_EQ(::stat(folder.c_str(), &info), 0);
  return {info.st_dev, info.st_ino};
}

// Every connection on a database file of a guarded folder, opened before or after the guard, asks
// it at each commit (a transaction's or a single statement's): a refused commit is rolled back
// and says so, and one let through is bracketed by began and ended once its statement returned.
// Reads ask nothing; a database of another folder, or of the folder once unguarded, nothing.
TEST(CommitGuard, AGuardedFoldersCommitsPassItsGuardOrAreRolledBack) {
  TempDir dir;
  std::filesystem::create_directory(dir / "held");
  std::filesystem::create_directory(dir / "other");
  // The table is made before the guard is set, so this commit is not counted and the counters
  // below start from zero.
  Db before = Db::open(dir / "held" / "a.db");
  before.exec("CREATE TABLE t(x INTEGER)");
  const auto [device, inode] = folder_key(dir / "held");
  std::atomic<bool> allowed{true};
  std::atomic<int> asked{0}, began{0}, ended{0};
  auto guard = std::make_shared<CommitGuard>();
  // The comma expression counts the question first and then gives the answer, so refused commits
  // are counted in `asked` too.
  guard->may_commit = [&] { return ++asked, allowed.load(); };
  guard->began = [&] { ++began; };
  guard->ended = [&] {
    // At this point `began` must be exactly one ahead: a second `began` before this `ended`, or an
    // `ended` without its `began`, breaks the equality.
    EXPECT_EQ(began.load(), ended.load() + 1) << "ended after it began";
    ++ended;
  };
  guard_commits(device, inode, guard);
  Db after = Db::open(dir / "held" / "a.db");
  Db elsewhere = Db::open(dir / "other" / "b.db");

  // Outside a transaction a single INSERT commits by itself, so this is the first question to the
  // guard.
  before.exec("INSERT INTO t VALUES (1)");
  {
    Tx tx(after);
    // Inside the transaction the end of the INSERT is not a commit. `ended` therefore still holds
    // the 1 from the insert through the other connection.
    after.prepare("INSERT INTO t VALUES (2)").run();
    EXPECT_EQ(ended, 1) << "not before the commit";
    tx.commit();
  }
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(began, 2);
  EXPECT_EQ(ended, 2);
  // This local hides the count() helper for the rest of the test. The statement is stepped again
  // after the refused commits, to show that the table still has two rows.
  Stmt count = after.prepare("SELECT count(*) FROM t");
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 2);
  // Without the reset the statement would stay in the middle of its read, keeping a read
  // transaction open on the file that the other connection writes next, and the later step would
  // not start a new count.
  count.reset();
  EXPECT_EQ(asked, 2) << "a read asks nothing";

  allowed = false;
  for (Db* db : {&before, &after}) {
    try {
      // The Tx stands inside the try, so its destructor has already run when the handler is
      // entered. It meets a transaction that the engine has rolled back during the failed commit.
      Tx tx(*db);
      db->exec("INSERT INTO t VALUES (3)");
      tx.commit();
      ADD_FAILURE() << "committed";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(kCommitRefusedText), std::string::npos) << e.what();
    }
    EXPECT_FALSE(db->in_transaction()) << "rolled back";
    // The same refusal for a statement that commits by itself. Each connection thus asks twice in
    // this loop, once for the Tx and once here.
    EXPECT_THROW(db->exec("INSERT INTO t VALUES (4)"), Error);
  }
  EXPECT_EQ(began, 2) << "nothing refused is begun";
  ASSERT_TRUE(count.step());
  EXPECT_EQ(count.column_int64(0), 2);
  count.reset();

  elsewhere.exec("CREATE TABLE u(x INTEGER); INSERT INTO u VALUES (1)");
  // The callbacks refer to locals of this test, so the guard must not be called once the test has
  // ended.
  unguard_commits(device, inode);
  after.exec("INSERT INTO t VALUES (5)");
  // Two commits were let through and two were refused on each of two connections: 2 + 2 * 2 = 6.
  // Neither the other folder's commits nor the insert after unguarding added to it.
  EXPECT_EQ(asked, 6);
}

TEST(SqlCipher, RawKeyedFileReopensWithItsKeyAndIsNotPlainSqlite) {
  TempDir dir;
  auto path = dir / "a.db";
  {
    // The inner scope closes the connection, so that the bytes read next are those of a finished
    // file.
    Db db = open_keyed(path, kKeyA);
    db.exec("CREATE TABLE t(v TEXT); INSERT INTO t VALUES ('secret client name')");
  }
  std::string bytes = testing::read_file(path);
  // SQLite's plain header is 16 bytes, the last of them a NUL. The explicit length keeps that NUL,
  // where a string built from the literal alone would stop at 15.
  EXPECT_NE(bytes.substr(0, 16), std::string("SQLite format 3\0", 16));
  EXPECT_EQ(bytes.find("secret client name"), std::string::npos);

  Db db = open_keyed(path, kKeyA);
  EXPECT_EQ(count(db, "t"), 1);
}

TEST(SqlCipher, WrongKeyIsNotADatabaseAtFirstRead) {
  TempDir dir;
  auto path = dir / "a.db";
  {
    Db db = open_keyed(path, kKeyA);
    // The table makes the engine write a first page; in an empty file there would be nothing for
    // the other key to fail on.
    db.exec("CREATE TABLE t(v)");
  }
  Db db = open_keyed(path, kKeyB);  // keying itself does not read the file
  try {
    // The schema table starts on the first page, so this query is the first to need a decrypted
    // page.
    db.exec("SELECT count(*) FROM sqlite_master");
    FAIL() << "a wrong key must not read the file";
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), SQLITE_NOTADB);
  }
}

TEST(SqlCipher, ADamagedLaterPageReadsAsDamageEveryTimeNeverAsOutOfMemory) {
  TempDir dir;
  auto path = dir / "a.db";
  {
    Db db = open_keyed(path, kKeyA);
    // Fills 200 rows with 1000 characters each, about 200,000 bytes, so that the table spreads
    // over many pages.
    db.exec("CREATE TABLE t(v TEXT); WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 200) "
            "INSERT INTO t SELECT printf('%.1000c', 'x') FROM c");
  }
  std::string bytes = testing::read_file(path);
  ASSERT_GT(bytes.size(), 4096u * 20);
  // Flips one bit at offset 41,460, well past the first page and inside the table's rows.
  // SQLCipher authenticates each page, so a single bit is enough to make the page unreadable. The
  // size check above ensures that the offset exists.
  bytes[4096 * 10 + 500] ^= 1;
  testing::write_file(path, bytes);

  Db db = open_keyed(path, kKeyA);
  EXPECT_EQ(count(db, "sqlite_master"), 1) << "the first page is whole";
  // The reads repeat on one connection because an earlier failure may leave state behind that
  // changes how the next one is reported. Each round goes through both a prepared statement and
  // exec, as either must give the same code and text.
  for (int read = 0; read < 3; ++read) {
    SCOPED_TRACE(read);
    for (bool by_exec : {false, true}) {
      try {
        if (by_exec) {
          db.exec("SELECT sum(length(v)) FROM t");
        } else {
          Stmt stmt = db.prepare("SELECT sum(length(v)) FROM t");
          stmt.step();
        }
        ADD_FAILURE() << "a damaged page was read";
      } catch (const Error& e) {
        EXPECT_EQ(e.code(), SQLITE_CORRUPT) << e.what();
        // The sentence is spelled out instead of taken from kDamagedText, so a change of the
        // wording fails here.
        EXPECT_NE(std::string(e.what()).find("the database file is damaged or belongs to other data"),
                  std::string::npos)
            << e.what();
      }
    }
  }
}

TEST(SqlCipher, ExportToAttachedCopyOpensOnlyWithItsOwnKey) {
  TempDir dir;
  auto path = dir / "a.db";
  auto copy = dir / "copy.db";
  Db db = open_keyed(path, kKeyA);
  db.exec("CREATE TABLE t(v); INSERT INTO t VALUES (1), (2)");
  // ATTACH takes expressions for the file and the key, so both can be bound like other values.
  Stmt attach = db.prepare("ATTACH DATABASE ?1 AS copy KEY ?2");
  attach.bind(1, copy.string()).bind(2, kKeyB).run();
  // The export writes into the attached database, which is encrypted under its own key and not the
  // source's. Detaching lets go of the copy before it is opened again below.
  db.exec("SELECT sqlcipher_export('copy'); DETACH DATABASE copy");

  Db with_own = open_keyed(copy, kKeyB);
  EXPECT_EQ(count(with_own, "t"), 2);
  Db with_source_key = open_keyed(copy, kKeyA);
  // Opening and keying with the source's key succeeds; it is the query inside count() that throws.
  EXPECT_THROW(count(with_source_key, "t"), Error);
}

TEST(SqlCipher, ModernSqlFeaturesAreAvailable) {
  TempDir dir;
  Db db = open_keyed(dir / "a.db", kKeyA);
  db.exec("CREATE TABLE kv(k TEXT PRIMARY KEY, v INTEGER)");

  // UPSERT and RETURNING
  Stmt upsert = db.prepare(
      "INSERT INTO kv(k, v) VALUES (?1, ?2) ON CONFLICT(k) DO UPDATE SET v = v + excluded.v "
      "RETURNING v");
  // RETURNING makes the insert give a row, so it is stepped and read like a query.
  upsert.bind_all("a", 5);
  ASSERT_TRUE(upsert.step());
  EXPECT_EQ(upsert.column_int64(0), 5);
  // The reset keeps the bindings, so the next step inserts ('a', 5) again, meets the conflict and
  // adds: 5 + 5 = 10.
  upsert.reset();
  ASSERT_TRUE(upsert.step());
  EXPECT_EQ(upsert.column_int64(0), 10);
  upsert.reset();

  // json_each and json_object
  Stmt each = db.prepare("SELECT sum(value) FROM json_each(?1)");
  each.bind(1, "[1, 2, 3]");
  ASSERT_TRUE(each.step());
  EXPECT_EQ(each.column_int64(0), 6);
  Stmt obj = db.prepare("SELECT json_object('k', k, 'v', v) FROM kv");
  ASSERT_TRUE(obj.step());
  EXPECT_EQ(obj.column_text(0), R"({"k":"a","v":10})");

  // pragma_table_info() as a table-valued function
  Stmt cols = db.prepare("SELECT group_concat(name, ',') FROM pragma_table_info(?1)");
  cols.bind(1, "kv");
  ASSERT_TRUE(cols.step());
  EXPECT_EQ(cols.column_text(0), "k,v");
}

// Gives each test a fresh, unkeyed database with one column per storage class.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = Db::open(dir_ / "plain.db");
    db_.exec("CREATE TABLE t(i INTEGER, r REAL, s TEXT, b BLOB)");
  }
  // Declared before db_, so it is destroyed after it: the connection closes while its folder still
  // exists.
  TempDir dir_;
  Db db_;
};

TEST_F(DbTest, TxRollsBackWhenAnExceptionLeavesItsScope) {
  try {
    Tx tx(db_);
    db_.exec("INSERT INTO t(i) VALUES (1)");
    throw std::runtime_error("job failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(db_.in_transaction());
  EXPECT_EQ(count(db_, "t"), 0);

  {
    Tx tx(db_);
    db_.exec("INSERT INTO t(i) VALUES (2)");
    tx.commit();
  }
  EXPECT_EQ(count(db_, "t"), 1);
}

TEST_F(DbTest, TypedReadsRefuseAnotherStorageClass) {
  const std::uint8_t blob[] = {0, 1, 2};
  // The temporary statement lives to the end of the whole expression, which keeps the references
  // returned by the chained binds valid until run().
  db_.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4)")
      .bind(1, std::int64_t{7})
      .bind(2, 1.5)
      .bind(3, "seven")
      .bind_blob(4, blob)
      .run();
  db_.exec("INSERT INTO t VALUES (NULL, NULL, NULL, NULL)");

  Stmt read = db_.prepare("SELECT i, r, s, b FROM t ORDER BY rowid");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_int64(0), 7);
  EXPECT_EQ(read.column_double(1), 1.5);
  EXPECT_EQ(read.column_text(2), "seven");
  EXPECT_EQ(read.column_blob(3), std::vector<std::uint8_t>({0, 1, 2}));
  EXPECT_EQ(read.cell(0).int64(), 7);
  EXPECT_EQ(read.cell(2).text_view(), "seven");

  struct Case {
    const char* what;
    std::function<void()> read;
  };
  // The lambdas read whatever row is current when they are called, so the loop must finish before
  // the next step(). An integer is refused as a real too, although SQLite itself would convert it.
  const Case wrong[] = {
      {"text as integer", [&] { read.column_int64(2); }},
      {"integer as text", [&] { read.column_text(0); }},
      {"real as integer", [&] { read.column_int64(1); }},
      {"blob as text", [&] { read.column_text(3); }},
      {"integer as real", [&] { read.column_double(0); }},
      {"cell: text as integer", [&] { read.cell(2).int64(); }},
      {"cell: real as integer", [&] { read.cell(1).int64(); }},
      {"cell: integer as text", [&] { read.cell(0).text_view(); }},
      {"cell: blob as text", [&] { read.cell(3).text_view(); }},
  };
  for (const Case& c : wrong) {
    try {
      c.read();
      ADD_FAILURE() << c.what << " was read";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), SQLITE_MISMATCH) << c.what;
    }
  }

  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.opt_int64(0), std::nullopt);
  EXPECT_EQ(read.opt_text(2), std::nullopt);
  EXPECT_THROW(read.column_int64(0), Error) << "NULL is not an integer";
  EXPECT_TRUE(read.cell(2).is_null());
  EXPECT_THROW(read.cell(0).int64(), Error) << "NULL is not an integer";
  EXPECT_THROW(read.cell(2).text_view(), Error) << "NULL is not a text";
  EXPECT_FALSE(read.step());
}

TEST_F(DbTest, EmptyTextAndBlobStayValuesNotNull) {
  // A default string_view and an empty span have null data pointers, and SQLite binds a null
  // pointer as NULL. typeof() shows that the values were stored as an empty text and an empty blob
  // instead.
  db_.prepare("INSERT INTO t(s, b) VALUES (?1, ?2)")
      .bind(1, std::string_view())
      .bind_blob(2, {})
      .run();
  Stmt read = db_.prepare("SELECT typeof(s), typeof(b) FROM t");
  ASSERT_TRUE(read.step());
  EXPECT_EQ(read.column_text(0), "text");
  EXPECT_EQ(read.column_text(1), "blob");
}

// What a screen reads of a row whose columns may hold another type (written before values were
// checked): each storage class in a text place and in a number place.
TEST_F(DbTest, ShownReadsGiveAValueOfAnotherTypeAsDamaged) {
  const std::string kMark(kDamagedValue);
  struct Case {
    const char* sql;  // one value
    std::optional<std::string> text;
    std::optional<std::string> opt_text;  // nullopt: read as nullopt
    Figure figure;
    // True where the optional read gives nullopt. It needs its own field because for NULL the
    // required read gives a damaged figure while the optional one gives none.
    bool figure_null;
  };
  // The values come from bare SELECTs, so no column's declared type converts them first. The two
  // kinds of read differ on 1.5: a text place shows it as "1.5", while a number place takes whole
  // numbers only and calls it damaged.
  const Case cases[] = {
      {"SELECT 'abc'", "abc", "abc", Figure::damaged(), false},
      {"SELECT 7", "7", "7", Figure(7), false},
      {"SELECT -9223372036854775808", "-9223372036854775808", "-9223372036854775808",
       Figure(std::numeric_limits<std::int64_t>::min()), false},
      {"SELECT 1.5", "1.5", "1.5", Figure::damaged(), false},
      {"SELECT x'00ff'", kMark, kMark, Figure::damaged(), false},
      {"SELECT x''", kMark, kMark, Figure::damaged(), false},
      {"SELECT NULL", kMark, std::nullopt, Figure::damaged(), true},
  };
  for (const Case& c : cases) {
    Stmt read = db_.prepare(c.sql);
    ASSERT_TRUE(read.step()) << c.sql;
    EXPECT_EQ(read.shown_text(0), c.text) << c.sql;
    // The view is compared at once, before a later read of the column can end its validity.
    EXPECT_EQ(read.shown_text_view(0), c.text) << c.sql;
    EXPECT_EQ(read.shown_opt_text(0), c.opt_text) << c.sql;
    EXPECT_EQ(read.shown_figure(0), c.figure) << c.sql;
    EXPECT_EQ(read.shown_opt_figure(0), c.figure_null ? std::nullopt : std::optional<Figure>(c.figure)) << c.sql;
    // A cell reads the same.
    const Cell cell = read.cell(0);
    EXPECT_EQ(cell.shown_text_view(), c.text) << c.sql;
    EXPECT_EQ(cell.shown_opt_text(), c.opt_text) << c.sql;
    EXPECT_EQ(cell.shown_figure(), c.figure) << c.sql;
    EXPECT_EQ(cell.shown_opt_figure(), c.figure_null ? std::nullopt : std::optional<Figure>(c.figure)) << c.sql;
  }
  // A damaged figure is never written back.
  EXPECT_THROW(db_.prepare("SELECT ?1").bind(1, Figure::damaged()), Error);
  // 2^64 has only zeros in its low 64 bits, so cutting it down to SQLite's integer would quietly
  // store 0.
  EXPECT_THROW(db_.prepare("SELECT ?1").bind(1, Figure::of_wide(static_cast<__int128>(1) << 64)), Error);
}

// Sums are kept in 128 bits: one that leaves the 64-bit range is an overflow, and one that
// comes back into range is its exact number (a saturated sum of the largest, the largest and the
// smallest amount gives -1); a damaged term makes the sum damaged.
TEST(Figure, SumsOverflowAsOneAndNeverWrapOrSaturate) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  Figure sum;
  sum += kMax;
  sum += kMax;
  // The sum is now 2^64 - 2. Adding kMin (-2^63) leaves 2^63 - 2, which is kMax - 1 and fits
  // again; the second kMin brings it to -2.
  EXPECT_EQ(sum.state(), Figure::State::Overflow);
  EXPECT_EQ(sum.number(), std::nullopt);
  EXPECT_EQ(sum.mark(), kOverflowFigure);
  sum += kMin;
  EXPECT_EQ(sum.number(), kMax - 1);
  sum += kMin;
  EXPECT_EQ(sum.number(), -2);
  EXPECT_EQ((Figure(kMin) + Figure(kMin)).state(), Figure::State::Overflow);
  EXPECT_EQ((Figure(kMax) + Figure(kMin)).number(), -1);
  EXPECT_EQ((Figure(kMin) - Figure(1)).state(), Figure::State::Overflow);
  EXPECT_EQ(Figure(kMax) + Figure(kMax), Figure::of_wide(static_cast<__int128>(kMax) * 2)) << "compared whole";
  // Two overflowing sums are equal only if their wide numbers are, so a difference of 1 counts
  // although neither has a 64-bit number.
  EXPECT_NE(Figure(kMax) + Figure(kMax), Figure::of_wide(static_cast<__int128>(kMax) * 2 + 1));
  const Figure damaged = Figure(kMax) + Figure(kMax) + Figure::damaged();
  EXPECT_EQ(damaged.state(), Figure::State::Damaged) << "damaged wins over an overflow";
  EXPECT_EQ(damaged.mark(), kDamagedFigure);
  EXPECT_EQ(damaged, Figure::damaged()) << "what a damaged sum adds up to is not known";
  EXPECT_EQ(Figure(5).mark(), std::nullopt);
}

TEST_F(DbTest, PrepareRefusesASecondStatement) {
  // If the rest of the text were merely ignored, the DROP would be skipped without a word. Blanks
  // after the semicolon are no statement and pass.
  EXPECT_THROW(db_.prepare("SELECT 1; DROP TABLE t"), Error);
  EXPECT_NO_THROW(db_.prepare("SELECT 1;  "));
}

TEST_F(DbTest, ConstraintFailuresCarryTheExtendedCode) {
  db_.exec("CREATE TABLE u(k TEXT PRIMARY KEY)");
  db_.exec("INSERT INTO u VALUES ('a')");
  try {
    db_.prepare("INSERT INTO u VALUES (?1)").bind(1, "a").run();
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), SQLITE_CONSTRAINT);
    // The primary code is the low byte of the extended one: 1555 & 255 = 19, which is
    // SQLITE_CONSTRAINT.
    EXPECT_EQ(e.extended_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
  }
}

// The engine's own "database or disk is full" (a file held to its size here, as a full disk
// holds it) is told apart from every other failure, through a statement and through exec.
TEST_F(DbTest, AFullFileIsDiskFullAndOtherFailuresAreNot) {
  db_.exec("CREATE TABLE u(k TEXT PRIMARY KEY)");
  db_.exec("INSERT INTO u VALUES ('a')");
  Stmt pages = db_.prepare("PRAGMA page_count");
  ASSERT_TRUE(pages.step());
  // Caps the file at the pages it already has, so a statement that needs a further page fails as
  // on a full disk.
  db_.exec("PRAGMA max_page_count = " + std::to_string(pages.column_int64(0)));
  // 64 KiB cannot fit into the space left on the existing pages, so storing it must ask for new
  // ones.
  const std::string big(64 * 1024, 'x');
  struct Case {
    const char* what;
    std::function<void()> call;
    int code;
    bool disk_full;
  };
  // The last two cases run under the same cap, which shows that disk_full follows the failure
  // itself and not the state of the file.
  const Case cases[] = {
      {"a statement that outgrows the file",
       [&] { db_.prepare("INSERT INTO u VALUES (?1)").bind(1, big).run(); }, SQLITE_FULL, true},
      {"exec that outgrows the file", [&] { db_.exec("INSERT INTO u VALUES ('" + big + "')"); }, SQLITE_FULL, true},
      {"a repeated key", [&] { db_.prepare("INSERT INTO u VALUES (?1)").bind(1, "a").run(); }, SQLITE_CONSTRAINT, false},
      {"a missing table", [&] { db_.exec("INSERT INTO nowhere VALUES (1)"); }, SQLITE_ERROR, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_EQ(e.code(), c.code) << e.what();
      EXPECT_EQ(e.disk_full(), c.disk_full) << e.what();
    }
  }
}

// Rows go in by statements of many rows: every row once, in order, whatever the count, and a
// failing row takes its whole statement back with it (the caller's transaction the rest).
TEST_F(DbTest, InsertRowsWritesEveryRowInOrderByKeptStatements) {
  // The counts cover the ways a total splits into runs. 0 runs no statement, 31 goes as 16 + 8 + 4
  // + 2 + 1, 33 as 32 + 1, and 103 as three runs of 32 and then 4 + 2 + 1.
  for (const std::size_t rows : {std::size_t{0}, std::size_t{1}, kRowsPerInsert - 1, kRowsPerInsert,
                                 kRowsPerInsert + 1, 3 * kRowsPerInsert + 7}) {
    db_.exec("DELETE FROM t");
    insert_rows(db_, "INSERT INTO t (i, s)", 2, rows, [](Stmt& insert, int at, std::size_t row) {
      // With two columns, row 1 of a run binds ?3 and ?4. The text is a temporary that is gone
      // before the statement runs, so reading it back also tests how long bound texts last.
      insert.bind(at, static_cast<std::int64_t>(row)).bind(at + 1, "row " + std::to_string(row));
    });
    Stmt read = db_.prepare("SELECT i, s FROM t ORDER BY rowid");
    std::size_t seen = 0;
    while (read.step()) {
      EXPECT_EQ(read.column_int64(0), static_cast<std::int64_t>(seen)) << rows;
      EXPECT_EQ(read.column_text(1), "row " + std::to_string(seen)) << rows;
      ++seen;
    }
    EXPECT_EQ(seen, rows);
  }

  db_.exec("CREATE TABLE u(k INTEGER PRIMARY KEY)");
  db_.exec("DELETE FROM t");
  // 40 rows go as runs of 32 and 8. Row 35 falls in the second run and repeats key 3 from the
  // first, so those 8 rows are undone together. There is no outer transaction here, so the first
  // 32 are already committed.
  EXPECT_THROW(insert_rows(db_, "INSERT INTO u (k)", 1, 40,
                           [](Stmt& insert, int at, std::size_t row) {
                             insert.bind(at, static_cast<std::int64_t>(row == 35 ? 3 : row));
                           }),
               Error);
  EXPECT_EQ(count(db_, "u"), static_cast<std::int64_t>(kRowsPerInsert)) << "the first run stays, the failing one goes";
  // A kept statement is compiled once and comes back with nothing bound; the connection
  // still closes with it.
  db_.exec("CREATE TABLE v(k TEXT NOT NULL)");
  insert_rows(db_, "INSERT INTO v (k)", 1, 1, [](Stmt& insert, int at, std::size_t) { insert.bind(at, "x"); });
  // The text must match what insert_rows builds, character for character. Otherwise kept() would
  // compile a new statement, and the check for dropped bindings would prove nothing.
  Stmt& kept = db_.kept("INSERT INTO v (k) VALUES (?1)");
  EXPECT_EQ(&kept, &db_.kept("INSERT INTO v (k) VALUES (?1)"));
  EXPECT_THROW(kept.run(), Error) << "NULL is refused: the value bound by the insert was dropped";
  // This reference was taken without KeptUse, so the failed statement has to be reset by hand.
  kept.reset();
  EXPECT_EQ(count(db_, "v"), 1);
  // SQLite refuses to close a connection that still has unfinalised statements, so this passes
  // only if the kept ones are finalised first. `kept` must not be used from here on.
  EXPECT_NO_THROW(db_.close());
}

}  // namespace
}  // namespace pendrel::db
