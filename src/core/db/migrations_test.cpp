/*
 * Runs the migration runner and the pruning of its copies against keyed database files in
 * temporary folders. build_schema stops a database at an older version, fill_rows gives it rows,
 * migrate() takes it to version 12 with a real backup as the copy step, and expected_counts says
 * what must then be in each table. Other tests make a run fail (a newer schema, a bad step, a full
 * disk, an orphan row) and check that the version, the tables and the foreign key setting are as
 * they were. The pruning tests work on one-byte files, since pruning goes by names alone.
 */
#include "core/db/migrations.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/db_copy.h"
#include "core/db/keyed.h"
#include "core/util/app_error.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::db {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

constexpr std::array<std::uint8_t, 32> kKey = {
    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
    17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
// Differs from kKey in all but its ninth byte, so a file written with kKey must refuse it.
constexpr std::array<std::uint8_t, 32> kOtherKey = {
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9,
    9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

// First column of the first row, as a number. A query without a row fails the test but does not
// stop it, so the SQL is added to the failure message.
std::int64_t scalar(Db& db, const std::string& sql) {
  Stmt stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.step()) << sql;
  return stmt.column_int64(0);
}

// Like scalar, for text. NULL comes back as "<null>", so a lost value cannot pass for an empty
// string.
std::string text(Db& db, const std::string& sql) {
  Stmt stmt = db.prepare(sql);
  EXPECT_TRUE(stmt.step()) << sql;
  return stmt.is_null(0) ? "<null>" : stmt.column_text(0);
}

// The name is quoted because NOTNULL is a keyword of SQLite. A column that does not exist gives no
// row and fails the test, rather than passing for one that may be null.
bool column_not_null(Db& db, const std::string& table, const std::string& column) {
  Stmt stmt = db.prepare("SELECT \"notnull\" FROM pragma_table_info(?1) WHERE name = ?2");
  stmt.bind_all(table, column);
  EXPECT_TRUE(stmt.step());
  return stmt.column_int64(0) != 0;
}

// Applies the migrations up to `version` as an older program would have, then fills every table
// that exists at that version with a few rows.
void build_schema(Db& db, std::uint32_t version) {
  db.exec("PRAGMA foreign_keys = OFF; BEGIN;");
  for (const Migration& m : migrations()) {
    if (m.version <= version) db.exec(m.sql);
  }
  db.exec("PRAGMA user_version = " + std::to_string(version) + "; COMMIT; PRAGMA foreign_keys = ON;");
}

// Carries its own SQL quotes, because fill_rows splices it straight into its statements.
constexpr const char* kT = "'2026-01-05T10:00:00Z'";

// Rows for a database that build_schema has just brought to `version`. The blocks add up: version
// 6 runs those for 1 to 6. Foreign keys are on by now, so a parent goes in before its children
// (archive, then session, then note_revision). Inserts without a column list rely on the table's
// exact columns at that version. A row added here must also be counted in expected_counts.
void fill_rows(Db& db, std::uint32_t version) {
  const std::string t = kT;
  if (version >= 1) {
    db.exec("INSERT INTO profile VALUES ('p1', 'Ana Ruiz', 'ana@example.com', 'Ruiz', 'B-1', " + t + ", " + t + ");");
    db.exec("INSERT INTO install_history (app_version, schema_version, first_seen_at) VALUES ('0.9.0', " + std::to_string(version) + ", " + t + ");");
  }
  if (version >= 2) {
    // The three sessions are the cases migration 10 must tell apart: s1 is closed with no pricing,
    // rate or amount, s2 is closed with a flat price of 5000, and s3 is still open.
    db.exec(
        "INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at) VALUES "
        "('a1', 'person', 'Juan Pérez', 'R-1', " + t + ", " + t + "), "
        "('a2', 'entity', 'Acme SA', NULL, " + t + ", " + t + ");"
        "INSERT INTO person_details (archive_id, first_name, last_name) VALUES ('a1', 'Juan', 'Pérez');"
        "INSERT INTO entity_details (archive_id, legal_name, tax_id) VALUES ('a2', 'Acme Sociedad Anónima', 'T-9');"
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, "
        "  revision_type_id, revision_type_name_es, revision_type_name_en, pricing, rate_cents, "
        "  currency, duration_s, billed_minutes, amount_cents, summary) VALUES "
        "('s1', 'a1', " + t + ", " + t + ", " + t + ", 'user', 'review', 'Revisión', 'Review', NULL, NULL, 'USD', 600, 12, NULL, 'first'), "
        "('s2', 'a2', " + t + ", " + t + ", " + t + ", 'user', 'admin', 'Gestión', 'Admin', 'flat', 5000, 'USD', 60, 6, 5000, NULL), "
        "('s3', 'a1', " + t + ", " + t + ", NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL);"
        "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('n1', 'a1', 'first note', " + t + ", " + t + ");"
        "INSERT INTO note_revision VALUES ('nr1', 'n1', 's1', 'first note', " + t + ");"
        "INSERT INTO event_log (at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) "
        "VALUES (" + t + ", 'archive_created', 'a1', NULL, 'a1', '{}', '00', 'h1');");
  }
  if (version >= 3) {
    db.exec(
        "INSERT INTO template VALUES ('t1', 'contracts', 'es', 'Poder', NULL, '{}', NULL, " + t + ", " + t + ", NULL);"
        "INSERT INTO document (id, archive_id, title, template_ref, body_json, created_at, updated_at) "
        "VALUES ('d1', 'a1', 'Poder especial', 'builtin:poder', '{\"type\":\"doc\"}', " + t + ", " + t + ");"
        "INSERT INTO document_revision VALUES ('dr1', 'd1', 's1', 'Poder especial', '{\"type\":\"doc\"}', " + t + ");");
  }
  if (version >= 4) {
    db.exec(
        "INSERT INTO archive_field_value VALUES ('a1', 'city', 'Quito', " + t + ");"
        "INSERT INTO field_default VALUES ('office', 'Office', 'Av. 1', " + t + ");");
  }
  if (version >= 5) {
    db.exec(
        "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
        "VALUES ('c1', 'a1', 1, 'Divorcio', '2026-01-05', " + t + ", " + t + ");"
        "UPDATE note SET case_id = 'c1' WHERE id = 'n1';");
  }
  if (version >= 6) {
    db.exec(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, "
        "  blake3, blob, wrapped_key, created_at, updated_at) VALUES "
        "('f1', 'a1', 'c1', 's1', 'pdf', 'a.pdf', 'application/pdf', 10, 'b3', 'blob1', 'wk', " + t + ", " + t + ");"
        "INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at) "
        "VALUES ('an1', 'f1', '{\"kind\":\"file\"}', 'see p.2', " + t + ", " + t + ");"
        "INSERT INTO annotation_revision VALUES ('anr1', 'an1', 's1', '{\"kind\":\"file\"}', 'see p.2', " + t + ");");
  }
  if (version >= 7) {
    db.exec(
        "INSERT INTO research_item (id, archive_id, case_id, session_id, kind, source, source_id, "
        "  title, citation, court, court_id, date_filed, docket_number, url, content_json, "
        "  created_at, updated_at) VALUES ('r1', 'a1', 'c1', 's1', 'opinion', 'courtlistener', "
        "  '123', 'Roe v. Doe', '1 U.S. 1', 'Supreme', 'scotus', '1990-01-01', '90-1', 'https://x', "
        "  '{}', " + t + ", " + t + ");"
        "INSERT INTO research_quote VALUES ('q1', 'r1', 'o1', 'quoted', 'my note', " + t + ", " + t + ", NULL);"
        "INSERT INTO research_quote_revision VALUES ('qr1', 'q1', 's1', 'my note', " + t + ");");
  }
  if (version >= 9) {
    db.exec(
        "INSERT INTO session_revision VALUES ('sr1', 's2', " + t + ", NULL, '{}', '{}', 'typo');"
        "UPDATE archive SET photo = x'FFD8FF' WHERE id = 'a1';");
  }
  if (version >= 10) {
    // Written by hand because migration 10 ran here while the session table was still empty. The
    // s1 line has the values the migration gives an older database (hourly, 0, 12, 0), so one
    // check serves every starting version.
    db.exec(
        "INSERT INTO session_line VALUES ('s1:1', 's1', 1, 'review', 'Revisión', 'Review', 'hourly', 0, 12, 0),"
        " ('s2:1', 's2', 1, 'admin', 'Gestión', 'Admin', 'flat', 5000, 6, 5000);"
        "INSERT INTO case_summary VALUES ('cs1', 'a1', 'c1', NULL, " + t + ", 'es', 'm', 'sum', '[]', '[]', '[]', NULL);");
  }
  if (version >= 11) {
    // Archive a1 is waiting to be synced and a2 is not, which gives migration 12 one archive whose
    // details it has to queue.
    db.exec(
        "INSERT INTO sync_dirty (tbl, pk) VALUES ('archive', 'a1'), ('note', 'n1');"
        "INSERT INTO sync_tombstone VALUES ('note', 'gone', " + t + ");"
        "INSERT INTO sync_event_origin VALUES ('remote-hash', 1);");
  }
}

// Rows the fixture of each version puts in each table (tables that exist at that version).
std::map<std::string, std::int64_t> expected_counts(std::uint32_t v) {
  std::map<std::string, std::int64_t> c;
  c["profile"] = 1;
  c["install_history"] = 1;
  c["app_setting"] = 2;  // seeded by migration 2, whenever it ran
  c["revision_type"] = 8;
  if (v >= 2) {
    c["archive"] = 2;
    c["person_details"] = 1;
    c["entity_details"] = 1;
    c["session"] = 3;
    c["note"] = 1;
    c["note_revision"] = 1;
    c["event_log"] = 1;
  } else {
    for (const char* t : {"archive", "person_details", "entity_details", "session", "note",
                          "note_revision", "event_log"}) {
      c[t] = 0;
    }
  }
  // Sets each table to its fixture count when `v` had reached version `from`, else to 0. With v =
  // 5, at(6, ...) expects an attachment table that exists and is empty.
  const auto at = [&](std::uint32_t from, std::initializer_list<std::pair<const char*, int>> rows) {
    for (auto [t, n] : rows) c[t] = v >= from ? n : 0;
  };
  at(3, {{"template", 1}, {"document", 1}, {"document_revision", 1}});
  at(4, {{"archive_field_value", 1}, {"field_default", 1}});
  at(5, {{"legal_case", 1}});
  at(6, {{"attachment", 1}, {"annotation", 1}, {"annotation_revision", 1}});
  at(7, {{"research_item", 1}, {"research_quote", 1}, {"research_quote_revision", 1}});
  at(9, {{"session_revision", 1}});
  at(10, {{"case_summary", 1}});
  at(11, {{"sync_tombstone", 1}, {"sync_event_origin", 1}});
  // Closed sessions get their line from migration 10, or had one in the fixture.
  c["session_line"] = v >= 2 ? 2 : 0;
  // Migration 12 queues the details of archives that were waiting.
  c["sync_dirty"] = v >= 11 ? 4 : 0;
  c["sync_meta"] = 1;
  c["sync_base"] = 0;
  c["sync_blob_wanted"] = 0;
  return c;
}

// Each test gets its own folder. The backups folder is not created here, so a test can tell from
// its absence that no copy was made.
class MigrationsTest : public ::testing::Test {
 protected:
  fs::path db_path() const { return dir_ / "pendrel.db"; }
  fs::path backups() const { return dir_ / "backups"; }

  Db open() { return open_with_raw_key(db_path(), kKey); }

  Db make_at(std::uint32_t version) {
    Db db = open();
    build_schema(db, version);
    fill_rows(db, version);
    return db;
  }

  // Runs the migrations with a real backup under the same key. The copy callback counts its calls
  // before it copies, so copies_ also counts a copy that fails. A test may pass its own `table` to
  // plant a bad step.
  MigrationInfo migrate(Db& db, std::span<const Migration> table = migrations()) {
    return run_migrations(
        db, backups(), "1.1.1",
        [this](Db& conn, const std::string& prefix) {
          ++copies_;
          return backup::backup_database_copy(conn, kKey, backups(), prefix);
        },
        table);
  }

  TempDir dir_;
  int copies_ = 0;
};

TEST_F(MigrationsTest, NewDatabaseGetsAllTwelveInOneRunWithoutCopy) {
  Db db = open();
  const MigrationInfo info = migrate(db);
  EXPECT_EQ(info.from, 0u);
  EXPECT_EQ(info.to, 12u);
  EXPECT_FALSE(info.backup);
  EXPECT_EQ(copies_, 0);
  EXPECT_EQ(read_schema_version(db), 12u);
  // A new database has version 0, for which run_migrations skips the copy, and pruning a missing
  // folder does not create it.
  EXPECT_FALSE(fs::exists(backups()));
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
}

TEST_F(MigrationsTest, CurrentDatabaseIsLeftAlone) {
  Db db = open();
  migrate(db);
  // A stray file shows that the backups folder is not even looked at.
  fs::create_directories(backups());
  // Five copies are two more than pruning keeps, so finding all five afterwards shows that
  // run_migrations returned before it got to pruning.
  for (int i = 0; i < 5; ++i) {
    testing::write_file(backups() / ("2026010" + std::to_string(i) + "-120000-pre-migration-v1-to-v12-app1.db"), "x");
  }
  const MigrationInfo info = migrate(db);
  EXPECT_EQ(info.from, 12u);
  EXPECT_EQ(info.to, 12u);
  EXPECT_FALSE(info.backup);
  EXPECT_EQ(copies_, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 5);
}

TEST_F(MigrationsTest, EveryOlderVersionMigratesWithItsRowsIntact) {
  for (std::uint32_t v = 1; v <= 11; ++v) {
    SCOPED_TRACE("from v" + std::to_string(v));
    // The previous round's connection closed at the end of the loop body, so its file can go.
    // Emptying the folder leaves each round with only its own copy.
    fs::remove_all(backups());
    fs::remove(db_path());
    Db db = make_at(v);
    const MigrationInfo info = migrate(db);
    EXPECT_EQ(info.from, v);
    EXPECT_EQ(info.to, 12u);
    ASSERT_TRUE(info.backup);
    EXPECT_NE(info.backup->find("-pre-migration-v" + std::to_string(v) + "-to-v12-app1.1.1"),
              std::string::npos);
    EXPECT_EQ(read_schema_version(db), 12u);
    EXPECT_EQ(scalar(db, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
    for (const auto& [table, n] : expected_counts(v)) {
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM " + table), n) << table;
    }
    EXPECT_EQ(text(db, "SELECT full_name FROM profile"), "Ana Ruiz");
    if (v >= 2) {
      EXPECT_EQ(text(db, "SELECT display_name FROM archive WHERE id = 'a1'"), "Juan Pérez");
      EXPECT_EQ(text(db, "SELECT legal_name FROM entity_details"), "Acme Sociedad Anónima");
      // A session closed before lines existed gets one line: hourly, zeros for what was NULL.
      EXPECT_EQ(text(db, "SELECT pricing || '/' || rate_cents || '/' || billed_minutes || '/' || "
                         "amount_cents FROM session_line WHERE id = 's1:1'"),
                "hourly/0/12/0");
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM session_line WHERE session_id = 's3'"), 0);
    }
    if (v >= 7) {
      // The row was written while session_id was still required (for v = 7). It must keep its
      // value s1 when migration 8 lifts that rule.
      EXPECT_EQ(text(db, "SELECT title || '|' || citation || '|' || session_id FROM research_item"),
                "Roe v. Doe|1 U.S. 1|s1");
      EXPECT_FALSE(column_not_null(db, "research_item", "session_id"));
    }
    if (v >= 9) {
      EXPECT_EQ(text(db, "SELECT hex(photo) FROM archive WHERE id = 'a1'"), "FFD8FF");
    }
    if (v == 11) {
      EXPECT_EQ(scalar(db, "SELECT count(*) FROM sync_dirty WHERE pk = 'a1' AND tbl IN "
                           "('person_details', 'entity_details')"),
                2);
    }
  }
}

TEST_F(MigrationsTest, PreMigrationCopyOpensWithTheSameKeyOnly) {
  { Db db = make_at(7); migrate(db); }
  const auto entries = std::vector<fs::directory_entry>(fs::directory_iterator(backups()),
                                                        fs::directory_iterator());
  ASSERT_EQ(entries.size(), 1u);
  {
    Db copy = open_with_raw_key(entries[0].path(), kKey);
    EXPECT_EQ(read_schema_version(copy), 7u);
    EXPECT_EQ(quick_check(copy), "ok");
    EXPECT_EQ(scalar(copy, "SELECT count(*) FROM research_item"), 1);
  }
  try {
    open_with_raw_key(entries[0].path(), kOtherKey);
    FAIL() << "opened with another key";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidPassword);
  }
}

TEST_F(MigrationsTest, NewerDatabaseIsRefusedUntouched) {
  Db db = open();
  // One above the latest version. An empty database will do, because the runner compares versions
  // before it copies or changes anything.
  db.exec("PRAGMA user_version = 13;");
  try {
    migrate(db);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::DatabaseNewerThanApp);
    EXPECT_EQ(e.message(),
              "database schema v13 is newer than this app supports (v12); please update Pendrel");
  }
  EXPECT_EQ(read_schema_version(db), 13u);
  EXPECT_EQ(copies_, 0);
}

TEST_F(MigrationsTest, FailingMigrationRollsBackEverythingAndKeepsTheCopy) {
  std::vector<Migration> table(migrations().begin(), migrations().end());
  // Index 9 is version 10. Its CREATE TABLE succeeds and the SELECT then fails, so at that moment
  // migrations 8 and 9 and half of 10 are done, and the rollback has to undo all of it.
  table[9].sql = "CREATE TABLE session_line (id TEXT); SELECT no_such_function();";
  Db db = make_at(7);
  try {
    migrate(db, table);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::MigrationFailed);
    EXPECT_NE(e.message().find("migration to schema v10 failed, no changes were made: "),
              std::string::npos);
  }
  EXPECT_EQ(read_schema_version(db), 7u);
  EXPECT_FALSE(table_exists(db, "session_revision"));  // migration 9 undone
  EXPECT_FALSE(table_exists(db, "session_line"));
  EXPECT_TRUE(column_not_null(db, "research_item", "session_id"));  // migration 8 undone
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(copies_, 1);
  // The copy stays after a failure: the error is thrown before the pruning step.
  EXPECT_EQ(std::distance(fs::directory_iterator(backups()), fs::directory_iterator()), 1);
}

// A migration that starts on a full disk says that the disk is full, whether the copy taken
// before it or its own writes find no room, and the data stays as it was.
TEST_F(MigrationsTest, OnAFullDiskSaysTheDiskIsFullAndChangesNothing) {
  testing::SmallDisk disk(dir_ / "disk", 8u << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  struct Case {
    const char* what;
    bool data_on_disk;
    bool copy_on_disk;
  };
  // Only one side sits on the small disk in each case. In "copy" the backup finds no room and no
  // transaction is begun; in "own-writes" the backup succeeds elsewhere and the migration's own
  // writes fail.
  const Case cases[] = {{"copy", false, true}, {"own-writes", true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = (c.data_on_disk ? disk.path() : dir_.path()) / (std::string(c.what) + ".db");
    const fs::path copies = (c.copy_on_disk ? disk.path() : dir_.path()) / (std::string(c.what) + "-copies");
    Db db = open_with_raw_key(file, kKey);
    build_schema(db, 7);
    fill_rows(db, 7);
    // Filled only now, so that building the version 7 database still finds room.
    ASSERT_TRUE(disk.fill());
    // Stays empty when nothing was thrown, which sets a run that wrongly succeeded apart from one
    // that failed without saying that the disk was full.
    std::optional<bool> said_full;
    try {
      run_migrations(db, copies, "1.1.1", [&copies](Db& conn, const std::string& prefix) {
        return backup::backup_database_copy(conn, kKey, copies, prefix);
      });
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Database) << e.message();
      said_full = e.disk_full();
    } catch (const Error& e) {
      said_full = e.disk_full();
    }
    // Makes room again before the version is read and before the next case builds its database on
    // the same disk.
    disk.free_up();
    ASSERT_TRUE(said_full.has_value()) << "migrated on a full disk";
    EXPECT_TRUE(*said_full);
    EXPECT_EQ(read_schema_version(db), 7u);
  }
}

TEST_F(MigrationsTest, BrokenForeignKeyAfterMigratingRollsBackWhole) {
  Db db = make_at(2);
  // The orphan note can only be written with foreign keys off. The runner checks keys once, after
  // the last step, so the error names version 12 and not the step that met the row.
  db.exec("PRAGMA foreign_keys = OFF;"
          "INSERT INTO note (id, archive_id, body, created_at, updated_at) "
          "VALUES ('orphan', 'nowhere', 'x', 't', 't');"
          "PRAGMA foreign_keys = ON;");
  try {
    migrate(db);
    FAIL() << "no error";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::MigrationFailed);
    EXPECT_EQ(e.message(),
              "migration to schema v12 failed, no changes were made: foreign key check failed");
  }
  EXPECT_EQ(read_schema_version(db), 2u);
  EXPECT_FALSE(table_exists(db, "template"));
  EXPECT_EQ(scalar(db, "PRAGMA foreign_keys"), 1);
}

class PruneTest : public ::testing::Test {
 protected:
  void touch(const std::string& name) { testing::write_file(dir_ / name, "x"); }
  // Sorted, because a directory is listed in no particular order.
  std::vector<std::string> names() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_.path())) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  TempDir dir_;
};

TEST_F(PruneTest, OrdersByTheTimeInTheNameNotByTheNameText) {
  // The v10 copy is the oldest although "v10" sorts before "v9" as text.
  touch("pre-migration-v10-to-v12-app1.0-20250101-080000.db");
  touch("pre-migration-v11-to-v12-app1.1-20250601-080000.db");
  touch("pre-migration-v9-to-v12-app1.1-20250701-080000.db");
  touch("pre-migration-v9-to-v12-app1.1-20250801-080000.db");
  // Four copies and three to keep, so one goes. name_stamp finds 20250101-080000 in the first name
  // because a hyphen stands before it and the dot of ".db" after it.
  prune_premigration_backups(dir_.path());
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "pre-migration-v11-to-v12-app1.1-20250601-080000.db",
                         "pre-migration-v9-to-v12-app1.1-20250701-080000.db",
                         "pre-migration-v9-to-v12-app1.1-20250801-080000.db"}));
}

TEST_F(PruneTest, KeepsTheNewestThreeOfStampFirstNamesAndTouchesNothingElse) {
  touch("20250101-080000-pre-migration-v10-to-v12-app1.0.db");
  touch("20250301-080000-pre-migration-v9-to-v12-app1.0.db");
  touch("20250301-080000-pre-migration-v9-to-v12-app1.0-1.db");
  touch("20250401-080000-pre-migration-v11-to-v12-app1.1.db");
  // From here on, names that pruning must pass over: a .db file without "pre-migration", files
  // that do not end in .db, and a folder. The four above are the only copies, so just the one of
  // 20250101 goes.
  touch("20240101-000000-manual.db");
  touch("notes.txt");
  touch("pre-migration-old.txt");
  // Empty, so fs::remove would be able to delete it, and without a stamp it would count as the
  // oldest copy. Only the check for directories keeps it.
  fs::create_directory(dir_ / "old-pre-migration.db");
  prune_premigration_backups(dir_.path());
  EXPECT_EQ(names(), (std::vector<std::string>{
                         "20240101-000000-manual.db",
                         "20250301-080000-pre-migration-v9-to-v12-app1.0-1.db",
                         "20250301-080000-pre-migration-v9-to-v12-app1.0.db",
                         "20250401-080000-pre-migration-v11-to-v12-app1.1.db",
                         "notes.txt", "old-pre-migration.db", "pre-migration-old.txt"}));
}

TEST_F(PruneTest, MissingFolderIsNothingToDo) {
  EXPECT_NO_THROW(prune_premigration_backups(dir_ / "absent"));
}

TEST_F(MigrationsTest, UndeletableOldCopyDoesNotFailACommittedMigration) {
  fs::create_directories(backups());
  // With the copy made during the run these three make four, so pruning has to try to delete the
  // one of 20200101.
  for (int i = 1; i <= 3; ++i) {
    testing::write_file(
        backups() / ("2020010" + std::to_string(i) + "-000000-pre-migration-v1-to-v12-app1.db"), "x");
  }
  { Db db = make_at(5); }

  // The copy is written elsewhere and moved in, then the folder is made read-only, so that
  // only the pruning step fails. Answers what went wrong, or "".
  const auto scenario = [this]() -> std::string {
    Db db = open();
    const fs::path elsewhere = dir_ / "elsewhere";
    MigrationInfo info;
    try {
      info = run_migrations(db, backups(), "1.1.1", [&](Db& conn, const std::string& prefix) {
        const std::string made = backup::backup_database_copy(conn, kKey, elsewhere, prefix);
        fs::rename(made, backups() / fs::path(made).filename());
        // Deleting a file needs write permission on its folder, so pruning fails from here on.
        // Read and execute stay, so it can still list the files and look at them. The database
        // lies outside this folder and migrates normally.
        fs::permissions(backups(), fs::perms::owner_read | fs::perms::owner_exec);
        return (backups() / fs::path(made).filename()).string();
      });
    } catch (const std::exception& e) {
      return std::string("migration failed: ") + e.what();
    }
    // Writable again, so that the temporary folder can be removed.
    fs::permissions(backups(), fs::perms::owner_all);
    if (info.from != 5 || read_schema_version(db) != 12) return "not migrated";
    const auto left = std::distance(fs::directory_iterator(backups()), fs::directory_iterator());
    if (left != 4) return "pruning deleted something: " + std::to_string(left) + " left";
    return "";
  };

  if (::geteuid() != 0) {
    EXPECT_EQ(scenario(), "");
    return;
  }
  // Root ignores folder permissions: run the scenario as an ordinary user in a child process.
  constexpr uid_t kNobody = 65534;
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // Done while still root: the ordinary user must own the files to write the database and to
    // change the folder's permissions.
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      if (::chown(e.path().c_str(), kNobody, kNobody) != 0) ::_exit(3);
    }
    if (::chown(dir_.path().c_str(), kNobody, kNobody) != 0) ::_exit(3);
    // The group goes first, since after setuid the process may no longer change it. Exit code 3
    // means the setup failed, and 1 that the scenario did.
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(3);
    // The child leaves through _exit, which runs no destructors, so it neither deletes the shared
    // temporary folder nor goes on with the remaining tests.
    const std::string problem = scenario();
    if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
    ::_exit(problem.empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // False when a signal ended the child, so a crash is not read as an exit code.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace pendrel::db
