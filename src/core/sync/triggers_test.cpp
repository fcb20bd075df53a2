/*
 * Runs the generated triggers against a real migrated database and reads the bookkeeping tables
 * afterwards. The fixture prepares a keyed database in a temporary folder; the tests then write
 * ordinary SQL and compare the queue, the bases and the tombstones. Some tests also check the
 * generated SQL text itself, so a change of spacing there can make them fail. The last test needs
 * no database.
 */
#include "core/sync/triggers.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/db/keyed.h"
#include "core/db/migrations.h"
#include "core/sync/rules.h"
#include "testing/temp_dir.h"

namespace pendrel::sync {
namespace {

using testing::TempDir;

constexpr std::array<std::uint8_t, 32> kKey = {3, 1, 4, 1, 5, 9, 2, 6, 5, 3, 5, 8, 9, 7, 9, 3,
                                               2, 3, 8, 4, 6, 2, 6, 4, 3, 3, 8, 3, 2, 7, 9, 5};
const std::string kT = "'2026-01-05T10:00:00Z'";

class TriggersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = db::open_with_raw_key(dir_ / "pendrel.db", kKey);
    // Migrations come first: the generator reads the columns of the tables they create, and the
    // installation needs sync_meta.
    db::run_migrations(db_, dir_ / "backups", "1.1.1", nullptr);
    install_sync_triggers(db_);
  }

  std::vector<std::string> dirty() {
    db::Stmt stmt = db_.prepare("SELECT tbl || ':' || replace(pk, char(31), '|') FROM sync_dirty ORDER BY id");
    std::vector<std::string> out;
    while (stmt.step()) out.push_back(stmt.column_text(0));
    return out;
  }
  std::int64_t scalar(const std::string& sql) {
    db::Stmt stmt = db_.prepare(sql);
    EXPECT_TRUE(stmt.step()) << sql;
    return stmt.column_int64(0);
  }
  // A NULL gives a marker text while a missing row fails the expectation, so a stored NULL base
  // can be told from no base.
  std::string text(const std::string& sql) {
    db::Stmt stmt = db_.prepare(sql);
    EXPECT_TRUE(stmt.step()) << sql;
    return stmt.is_null(0) ? "<null>" : stmt.column_text(0);
  }
  // Emptying sync_base lets the next update store a base again; while one exists, the triggers
  // keep it.
  void clear_bookkeeping() { db_.exec("DELETE FROM sync_dirty; DELETE FROM sync_base; DELETE FROM sync_tombstone;"); }

  // Declared before db_, so db_ is destroyed first and the folder outlives the database.
  TempDir dir_;
  db::Db db_;
};

TEST_F(TriggersTest, InstallsSixtyThreeTriggersOnceAndRecordsTheSet) {
  // 24 of the 63 are the insert triggers, one per table; the other 39 are two for each versioned
  // table and three for each child table. A new rule changes the number.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE '\\'"), 63);
  const std::string sql = generate_sync_trigger_sql(db_);
  EXPECT_EQ(text("SELECT triggers FROM sync_meta"), rule_set_id(sql));
  EXPECT_EQ(rule_set_id(sql).size(), 16u);
  EXPECT_EQ(sql.rfind("CREATE TRIGGER sync_profile_ins ", 0), 0u);
  // The two spaces before END surround the empty base statement of a table that is not versioned.
  EXPECT_NE(sql.find("CREATE TRIGGER sync_event_log_ins AFTER INSERT ON event_log WHEN (SELECT applying FROM sync_meta) = 0 BEGIN DELETE FROM sync_dirty WHERE tbl = 'event_log' AND pk = CAST(NEW.seq AS TEXT); INSERT INTO sync_dirty (tbl, pk) VALUES ('event_log', CAST(NEW.seq AS TEXT)); DELETE FROM sync_tombstone WHERE tbl = 'event_log' AND pk = CAST(NEW.seq AS TEXT);  END;\n"),
            std::string::npos);
  EXPECT_EQ(sql.substr(sql.size() - 8), ";  END;\n");  // the log has no base statement

  // A second installation with the same rules changes nothing.
  const std::int64_t changes_before = scalar("SELECT total_changes()");
  // A rebuild would show up in the count, since it updates the sync_meta row.
  install_sync_triggers(db_);
  EXPECT_EQ(scalar("SELECT total_changes()"), changes_before);
}

TEST_F(TriggersTest, AMissingTriggerMakesTheNextInstallRebuildTheSet) {
  // The recorded id still matches after this, so only the count, 62 against 63, leads to the
  // rebuild.
  db_.exec("DROP TRIGGER sync_note_upd;");
  install_sync_triggers(db_);
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE '\\'"), 63);
}

TEST_F(TriggersTest, PhotoColumnIsWrittenAsHexObjectInTheBase) {
  const std::string sql = generate_sync_trigger_sql(db_);
  // The generator picks this form by the declared column type, not by the value in the row.
  EXPECT_NE(sql.find("'photo', json(CASE WHEN OLD.\"photo\" IS NULL THEN 'null' ELSE '{\"$hex\":\"' || hex(OLD.\"photo\") || '\"}' END)"),
            std::string::npos);
  EXPECT_NE(sql.find("'display_name', OLD.\"display_name\""), std::string::npos);
}

TEST_F(TriggersTest, InsertUpdateAndDeleteOfTrackedRowsAreRecorded) {
  // A tombstone planted by hand shows that inserting the same key again removes it.
  db_.exec("INSERT INTO sync_tombstone VALUES ('archive', 'a1', " + kT + ");");
  db_.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a1', 'person', 'Ana', " + kT + ", " + kT + ");");
  EXPECT_EQ(dirty(), (std::vector<std::string>{"archive:a1"}));
  EXPECT_EQ(text("SELECT base FROM sync_base WHERE tbl = 'archive' AND pk = 'a1'"), "<null>");
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_tombstone"), 0);

  // With a base already there, an update only re-queues (new id).
  const std::int64_t first_id = scalar("SELECT id FROM sync_dirty");
  db_.exec("UPDATE archive SET display_name = 'Ana María' WHERE id = 'a1';");
  // The queue held just this row, so a higher id also shows that a deleted id is not handed out
  // again.
  EXPECT_GT(scalar("SELECT id FROM sync_dirty WHERE pk = 'a1'"), first_id);
  EXPECT_EQ(text("SELECT base FROM sync_base WHERE pk = 'a1'"), "<null>");

  // Without a base, an update keeps the old row, the photo as a $hex object or null.
  clear_bookkeeping();
  // The base holds the row before the update: the insert left photo NULL, so the base says null
  // although the row now has bytes.
  db_.exec("UPDATE archive SET photo = x'ABCD' WHERE id = 'a1';");
  EXPECT_EQ(text("SELECT json_extract(base, '$.display_name') || '|' || json_type(base, '$.photo') FROM sync_base WHERE pk = 'a1'"),
            "Ana María|null");
  clear_bookkeeping();
  db_.exec("UPDATE archive SET display_name = 'Ana M.' WHERE id = 'a1';");
  EXPECT_EQ(text("SELECT json_extract(base, '$.photo.$hex') FROM sync_base WHERE pk = 'a1'"), "ABCD");

  // A composite key is joined with char(31); a delete queues and leaves a tombstone.
  clear_bookkeeping();
  db_.exec("INSERT INTO archive_field_value VALUES ('a1', 'city', 'Quito', " + kT + ");");
  // The delete's queue entry replaces the insert's, so two changes leave one entry.
  db_.exec("DELETE FROM archive_field_value;");
  EXPECT_EQ(dirty(), (std::vector<std::string>{"archive_field_value:a1|city"}));
  EXPECT_EQ(text("SELECT replace(pk, char(31), '|') FROM sync_tombstone"), "a1|city");
  // The form YYYY-MM-DDTHH:MM:SSZ is 20 characters long.
  EXPECT_EQ(text("SELECT deleted_at FROM sync_tombstone").size(), 20u);
}

TEST_F(TriggersTest, ChildRowsQueueTheirParentAndLogEntriesOnlyTheirSequence) {
  db_.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a1', 'person', 'Ana', " + kT + ", " + kT + ");"
           "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('s1', 'a1', " + kT + ", " + kT + ");");
  // The two inserts queued their own rows, which would hide what the line's insert adds.
  clear_bookkeeping();
  db_.exec("INSERT INTO session_line VALUES ('l1', 's1', 1, NULL, '', '', 'hourly', 0, 0, 0);");
  EXPECT_EQ(dirty(), (std::vector<std::string>{"session:s1"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_base"), 0);

  clear_bookkeeping();
  // seq is left to the database; as the first entry it gets 1, which is the queued key.
  db_.exec("INSERT INTO event_log (at, kind, payload, prev_hash, hash) VALUES (" + kT + ", 'k', '{}', '0', 'h');");
  EXPECT_EQ(dirty(), (std::vector<std::string>{"event_log:1"}));
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_base"), 0);
}

TEST_F(TriggersTest, UntrackedTablesAndMergesRecordNothing) {
  db_.exec("INSERT INTO install_history (app_version, schema_version, first_seen_at) VALUES ('1', 12, " + kT + ");");
  db_.exec("INSERT INTO sync_blob_wanted VALUES ('b');");
  EXPECT_TRUE(dirty().empty());

  db_.exec("UPDATE sync_meta SET applying = 1;");
  db_.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a9', 'entity', 'X', " + kT + ", " + kT + ");"
           "UPDATE archive SET display_name = 'Y'; DELETE FROM archive;");
  EXPECT_TRUE(dirty().empty());
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_base") + scalar("SELECT count(*) FROM sync_tombstone"), 0);
}

TEST(SyncRules, TwentyFourTablesInTheirFixedOrder) {
  const auto rules = sync_table_rules();
  ASSERT_EQ(rules.size(), 24u);
  EXPECT_EQ(rules.front().table, "profile");
  EXPECT_EQ(rules.back().table, "event_log");
  EXPECT_EQ(find_rule("archive_field_value")->key_columns.size(), 2u);
  // Names match by exact case, and a name without a rule answers null instead of throwing.
  EXPECT_EQ(find_rule("Archive"), nullptr);
  EXPECT_EQ(find_rule("install_history"), nullptr);
  const std::vector<std::string_view> two = {"archive_id", "key"};
  EXPECT_EQ(sync_pk_expression(two, "OLD"),
            "CAST(OLD.archive_id AS TEXT) || char(31) || CAST(OLD.key AS TEXT)");
}

}  // namespace
}  // namespace pendrel::sync
