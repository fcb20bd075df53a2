/*
 * Runs the settings functions on a newly migrated database in a temporary folder: reading with and
 * without a row, replacing a value, and undoing writes with the caller's transaction.
 */
#include "core/settings/app_settings.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "core/db/migrations.h"
#include "testing/temp_dir.h"

namespace pendrel::settings {
namespace {

class AppSettingsTest : public ::testing::Test {
 protected:
  AppSettingsTest() : db_(db::Db::open(dir_ / "store.db")) {
    // The callback throws, so the fixture itself fails if migrating a new database ever asks for a
    // copy.
    db::run_migrations(db_, dir_ / "backups", "test", [](db::Db&, const std::string&) -> std::string {
      throw std::logic_error("a new database needs no copy");
    });
  }

  std::string updated_at(std::string_view key) {
    db::Stmt stmt = db_.prepare("SELECT updated_at FROM app_setting WHERE key = ?1");
    stmt.bind(1, key);
    return stmt.step() ? stmt.column_text(0) : std::string("(no row)");
  }

  // Must stay above db_: the database path is built from it, and members are destroyed in reverse,
  // so the database goes before its folder.
  testing::TempDir dir_;
  db::Db db_;
};

TEST_F(AppSettingsTest, AKeyWithoutARowReadsAsNoneAndTheSeededOnesAsStored) {
  EXPECT_EQ(read_app_setting(db_, "ui_language"), std::nullopt);
  EXPECT_EQ(read_app_setting(db_, "currency"), "USD");
  EXPECT_EQ(read_app_setting(db_, "CURRENCY"), std::nullopt);
}

TEST_F(AppSettingsTest, AWriteInsertsThenReplacesTheValueAndItsTime) {
  write_app_setting(db_, "ui_language", "en", "2026-01-01T00:00:00Z");
  EXPECT_EQ(read_app_setting(db_, "ui_language"), "en");
  // An empty value is still a row, not a removal.
  write_app_setting(db_, "ui_language", "", "2026-02-01T00:00:00Z");
  EXPECT_EQ(read_app_setting(db_, "ui_language"), "");
  EXPECT_EQ(updated_at("ui_language"), "2026-02-01T00:00:00Z");
  EXPECT_EQ(read_app_setting(db_, "currency"), "USD");
}

TEST_F(AppSettingsTest, AWriteBelongsToTheCallersTransaction) {
  {
    db::Tx tx(db_);
    write_app_setting(db_, "currency", "EUR", "2026-01-01T00:00:00Z");
    write_app_setting(db_, "ui_language", "es", "2026-01-01T00:00:00Z");
  }  // not committed
  // Both kinds of write are undone, the replaced value and the inserted row.
  EXPECT_EQ(read_app_setting(db_, "currency"), "USD");
  EXPECT_EQ(read_app_setting(db_, "ui_language"), std::nullopt);
}

}  // namespace
}  // namespace pendrel::settings
