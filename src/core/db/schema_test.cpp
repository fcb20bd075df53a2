/*
 * Runs the real migrations on a new keyed database and checks what the finished schema enforces,
 * rather than the text of the SQL. The fixture migrates and then inserts one linked set of rows,
 * and the tests send statements through failure_of, which turns a database error into a string to
 * compare. Two further tests need no schema and look at the keyed file itself: the error for a
 * wrong key, and the permissions of a new file.
 */
#include "core/db/schema.h"

#include <gtest/gtest.h>

#include <array>

#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/util/app_error.h"
#include "testing/temp_dir.h"

namespace pendrel::db {
namespace {

using testing::TempDir;

constexpr std::array<std::uint8_t, 32> kSchemaKey = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7,
                                               1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 5, 6};

// GoogleTest builds a new fixture for each test, so each has its own directory and database and
// may change rows without touching the others.
class SchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = open_with_raw_key(dir_ / "pendrel.db", kSchemaKey);
    // The file is new, so the batches run from version 1 on. The copying steps of 8, 10 and 12
    // find no rows here, because the sample data is inserted only afterwards.
    run_migrations(db_, dir_ / "backups", "1.1.1", nullptr);
    const std::string t = "'2026-01-05T10:00:00Z'";
    // Parents come before the rows that refer to them, as foreign keys are checked at each
    // statement. The inserts without a column list must give a value for each column in table
    // order, so adding a column to one of those tables breaks them.
    db_.exec(
        "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
        "('a1', 'person', 'Ana', " + t + ", " + t + "), ('a2', 'entity', 'Acme', " + t + ", " + t + ");"
        "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s1', 'a1', " + t + ", " + t + ");"
        "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('n1', 'a1', 'b', " + t + ", " + t + ");"
        "INSERT INTO note_revision VALUES ('nr1', 'n1', 's1', 'b', " + t + ");"
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) VALUES ('d1', 'a1', 'T', '{}', " + t + ", " + t + ");"
        "INSERT INTO document_revision VALUES ('dr1', 'd1', 's1', 'T', '{}', " + t + ");"
        "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, created_at, updated_at) "
        "  VALUES ('f1', 'a1', 's1', 'pdf', 'a.pdf', 'application/pdf', 1, 'h', 'b', 'k', " + t + ", " + t + ");"
        "INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at) VALUES ('an1', 'f1', '{}', 'x', " + t + ", " + t + ");"
        "INSERT INTO annotation_revision VALUES ('anr1', 'an1', 's1', '{}', 'x', " + t + ");"
        "INSERT INTO research_item (id, archive_id, kind, source, source_id, title, content_json, created_at, updated_at) "
        "  VALUES ('r1', 'a1', 'opinion', 'cl', '1', 'R', '{}', " + t + ", " + t + ");"
        "INSERT INTO research_quote VALUES ('q1', 'r1', NULL, 'q', 'n', " + t + ", " + t + ", NULL);"
        "INSERT INTO research_quote_revision VALUES ('qr1', 'q1', NULL, 'n', " + t + ");"
        "INSERT INTO session_revision VALUES ('sr1', 's1', " + t + ", NULL, '{}', '{}', NULL);"
        "INSERT INTO event_log (at, kind, payload, prev_hash, hash) VALUES (" + t + ", 'k', '{}', '0', 'h');");
  }

  // The engine's message of a statement that must fail, or "" when it succeeded.
  std::string failure_of(const std::string& sql) {
    // Only db::Error becomes a string; another exception leaves the helper and fails the test.
    try {
      db_.exec(sql);
      return "";
    } catch (const Error& e) {
      return e.what();
    }
  }

  // Declared before db_ and so destroyed after it: the database object goes before the directory
  // that holds its file.
  TempDir dir_;
  Db db_;
};

// SQLite triggers fire per affected row, so a statement matching nothing would succeed and return
// "". The test therefore needs the rows that SetUp inserted under these keys.
TEST_F(SchemaTest, AppendOnlyTablesRefuseUpdateAndDelete) {
  const std::pair<const char*, const char*> tables[] = {
      {"note_revision", "id = 'nr1'"},         {"document_revision", "id = 'dr1'"},
      {"annotation_revision", "id = 'anr1'"},  {"research_quote_revision", "id = 'qr1'"},
      {"session_revision", "id = 'sr1'"},      {"event_log", "seq = 1"},
  };
  for (const auto& [table, where] : tables) {
    SCOPED_TRACE(table);
    const std::string message = std::string(table) + " is append-only";
    // event_log has no id column; its key is seq, so kind is used instead.
    const std::string column = std::string(table) == "event_log" ? "kind" : "id";
    // Setting a column to its own value still fires a BEFORE UPDATE trigger, so the refusal can't
    // come from a bad new value. The message is compared whole.
    EXPECT_EQ(failure_of("UPDATE " + std::string(table) + " SET " + column + " = " + column +
                         " WHERE " + where),
              message);
    EXPECT_EQ(failure_of("DELETE FROM " + std::string(table) + " WHERE " + where), message);
  }
}

TEST_F(SchemaTest, NewDatabaseHoldsTheSeededSettingsAndTypes) {
  Stmt settings = db_.prepare("SELECT key || '=' || value FROM app_setting ORDER BY key");
  std::vector<std::string> rows;
  while (settings.step()) rows.push_back(settings.column_text(0));
  // Compares the full list, so a newly seeded setting has to be added here too.
  EXPECT_EQ(rows, (std::vector<std::string>{"billing_increment_minutes=6", "currency=USD"}));

  Stmt types = db_.prepare(
      "SELECT id, pricing, rate_cents, active, sort_order, updated_at FROM revision_type "
      "ORDER BY sort_order");
  std::vector<std::string> ids;
  int order = 0;
  while (types.step()) {
    ids.push_back(types.column_text(0));
    EXPECT_EQ(types.column_int64(2), 0);
    EXPECT_EQ(types.column_int64(3), 1);
    // sort_order must run 1, 2, 3 and so on without a gap, in step with the rows read.
    EXPECT_EQ(types.column_int64(4), ++order);
    // The time is that of the migration, so only its length can be checked: 2026-01-05T10:00:00Z
    // has 20 characters.
    EXPECT_EQ(types.column_text(5).size(), 20u);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"consultation", "drafting", "review", "research",
                                           "meeting", "hearing", "admin", "no_charge"}));
  Stmt flat = db_.prepare("SELECT group_concat(id) FROM revision_type WHERE pricing = 'flat'");
  ASSERT_TRUE(flat.step());
  EXPECT_EQ(flat.column_text(0), "admin,no_charge");
  Stmt name = db_.prepare("SELECT name_es FROM revision_type WHERE id = 'drafting'");
  ASSERT_TRUE(name.step());
  // The accented letter shows that non-ASCII text comes back from the database byte for byte.
  EXPECT_EQ(name.column_text(0), "Redacción de documentos");
}

TEST_F(SchemaTest, ConstraintsRefuseWhatTheSchemaForbids) {
  const std::string t = "'2026-01-05T10:00:00Z'";
  struct Case {
    const char* what;
    std::string sql;
  };
  // Each statement should break one rule and be valid otherwise, because the loop accepts any
  // error, even a misspelt column. The two updates need an existing row, since a CHECK isn't
  // tested when no row matches. The note case also shows that foreign keys are switched on for
  // this connection.
  const Case refused[] = {
      {"archive kind", "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('x', 'company', 'X', " + t + ", " + t + ")"},
      {"duplicate case number", "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES ('c1', 'a1', 1, 'A', '2026-01-01', " + t + ", " + t + "), ('c2', 'a1', 1, 'B', '2026-01-01', " + t + ", " + t + ")"},
      {"note naming no case", "INSERT INTO note (id, archive_id, body, created_at, updated_at, case_id) VALUES ('n9', 'a1', 'b', " + t + ", " + t + ", 'nope')"},
      {"template locale", "INSERT INTO template (id, category, locale, name, body_json, created_at, updated_at) VALUES ('t', 'c', 'fr', 'n', '{}', " + t + ", " + t + ")"},
      {"close reason", "UPDATE session SET close_reason = 'timeout' WHERE id = 's1'"},
      {"duplicate field value", "INSERT INTO archive_field_value VALUES ('a1', 'city', 'A', " + t + "), ('a1', 'city', 'B', " + t + ")"},
      {"second sync_meta row", "INSERT INTO sync_meta (id) VALUES (2)"},
      {"duplicate dirty row", "INSERT INTO sync_dirty (tbl, pk) VALUES ('x', '1'), ('x', '1')"},
      {"duplicate line position", "INSERT INTO session_line VALUES ('l1', 's1', 1, NULL, '', '', 'hourly', 0, 0, 0), ('l2', 's1', 1, NULL, '', '', 'hourly', 0, 0, 0)"},
      {"negative rate", "UPDATE revision_type SET rate_cents = -1 WHERE id = 'review'"},
  };
  for (const Case& c : refused) {
    EXPECT_NE(failure_of(c.sql), "") << c.what;
  }
  // Near twins of the refused statements, showing that the rules are no wider than meant. 'c3' can
  // take number 1 in 'a1' because SQLite undid the whole refused insert, its first row 'c1'
  // included.
  const Case allowed[] = {
      {"same case number in two archives", "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES ('c3', 'a1', 1, 'A', '2026-01-01', " + t + ", " + t + "), ('c4', 'a2', 1, 'B', '2026-01-01', " + t + ", " + t + ")"},
      {"same field key for two archives", "INSERT INTO archive_field_value VALUES ('a1', 'zip', 'A', " + t + "), ('a2', 'zip', 'B', " + t + ")"},
      {"shared blob", "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, created_at, updated_at) VALUES ('f2', 'a2', 's1', 'pdf', 'b.pdf', 'application/pdf', 1, 'h', 'b', 'k2', " + t + ", " + t + ")"},
      {"research without a session", "INSERT INTO research_item (id, archive_id, kind, source, source_id, title, content_json, created_at, updated_at) VALUES ('r2', 'a2', 'docket', 'cl', '2', 'D', '{}', " + t + ", " + t + ")"},
      {"recovered close", "UPDATE session SET close_reason = 'recovered' WHERE id = 's1'"},
  };
  for (const Case& c : allowed) {
    EXPECT_EQ(failure_of(c.sql), "") << c.what;
  }
  // SetUp gave no status, so this is the column's default.
  Stmt status = db_.prepare("SELECT status FROM archive WHERE id = 'a1'");
  ASSERT_TRUE(status.step());
  EXPECT_EQ(status.column_text(0), "active");
}

TEST(KeyedDatabase, WrongKeyIsInvalidPasswordNeverDatabase) {
  TempDir dir;
  std::array<std::uint8_t, 32> other = kSchemaKey;
  // Flips one bit, 7 to 6, so the keys differ as little as they can.
  other[0] ^= 1;
  {
    // The inner block destroys this Db before the file is opened again, and the table gives the
    // file content that the second key has to read.
    Db db = open_with_raw_key(dir / "pendrel.db", kSchemaKey);
    db.exec("CREATE TABLE t (x); INSERT INTO t VALUES (1);");
    EXPECT_EQ(quick_check(db), "ok");
  }
  // A db::Error that isn't an AppError would pass this handler and fail the test, so the wrong key
  // must arrive as the command error.
  try {
    open_with_raw_key(dir / "pendrel.db", other);
    FAIL() << "opened with the wrong key";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidPassword);
  }
  // Two hex digits per byte with leading zeros kept: 7 becomes 07 and 0 becomes 00, so 32 bytes
  // give 64 digits between x' and '.
  EXPECT_EQ(raw_key_literal(kSchemaKey).view(),
            "x'0707070707070707070707070707070701020304050607080900010203040506'");
}

TEST(KeyedDatabase, NewFileIsCreatedPrivate) {
  TempDir dir;
  { Db db = open_with_raw_key(dir / "pendrel.db", kSchemaKey); }
  const auto perms = std::filesystem::status(dir / "pendrel.db").permissions();
  // The mask drops special bits such as setuid, and equality then demands exactly 0600: any group
  // or other access fails, and so does an execute bit.
  EXPECT_EQ(perms & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace pendrel::db
