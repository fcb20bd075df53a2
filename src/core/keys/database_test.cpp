/*
 * Exercises opening against real files in a temporary folder, with an in-memory credential store.
 * The fixture creates an empty keyed database first, because opening refuses to create one. Tests
 * go through the fixture's open(), which fills slot_ and notes in last_buffer_zero_ whether the
 * key buffer was wiped, even when the opening throws. Several tests call open() repeatedly on the
 * same folder, so their later checks depend on what the earlier openings left there.
 */
#include "core/keys/database.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <functional>
#include <vector>

#include "core/db/keyed.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/scope_exit.h"
#include "testing/temp_dir.h"

namespace pendrel::keys {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Every byte differs from the others and none is zero, so a wiped or shifted copy cannot compare
// equal to it.
constexpr std::array<std::uint8_t, 32> kKey = {
    0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x1b, 0x1c, 0x1d, 0x1e, 0x1f,
    0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x2b, 0x2c, 0x2d, 0x2e, 0x2f};
constexpr std::string_view kNow = "2026-03-05T07:08:09Z";

bool all_zero(const util::SecretBytes& b) {
  return std::all_of(b.span().begin(), b.span().end(), [](std::uint8_t x) { return x == 0; });
}

class OpenDatabaseTest : public ::testing::Test {
 protected:
  // The database as setup makes it, before its schema: opening never creates one.
  OpenDatabaseTest() { make_database(); }
  void make_database() { db::open_with_raw_key(dir_ / "pendrel.db", kKey).exec("PRAGMA user_version = 0;"); }

  MigrationInfo open(std::string_view version = "1.1.1",
                     std::span<const std::uint8_t, 32> key = kKey) {
    util::SecretBytes buffer(key);
    // Reset first, so a result from an earlier call cannot satisfy the next check.
    last_buffer_zero_ = false;
    // Declared after buffer and therefore destroyed before it, so the lambda still reads a live
    // buffer once open_database has returned or thrown.
    util::ScopeExit check_wiped([&] { last_buffer_zero_ = all_zero(buffer); });
    return open_database(slot_, dir_.path(), version, store_, kNow, buffer);
  }
  // Reads the first column of the first row only, and needs slot_ to be filled.
  std::int64_t scalar(const std::string& sql) {
    db::Stmt stmt = slot_->db.prepare(sql);
    EXPECT_TRUE(stmt.step());
    return stmt.column_int64(0);
  }

  TempDir dir_;
  // Must stay above store_, which keeps a reference to it. Tests also reach into it directly to
  // plant an entry or make the store fail.
  MemoryCredentialStore::Backing backing_;
  MemoryCredentialStore store_{backing_, "data-key-0123456789abcdef"};
  std::optional<OpenDatabase> slot_;
  bool last_buffer_zero_ = false;
};

TEST_F(OpenDatabaseTest, FreshFolderGetsTheWholeSchemaTriggersAndOneInstallRecord) {
  const MigrationInfo info = open();
  EXPECT_TRUE(last_buffer_zero_);
  ASSERT_TRUE(slot_);
  EXPECT_EQ(info.from, 0u);
  EXPECT_EQ(info.to, 12u);
  // Starting from version 0 there is no earlier data to keep, so no copy is reported.
  EXPECT_FALSE(info.backup);
  EXPECT_TRUE(std::equal(slot_->key.span().begin(), slot_->key.span().end(), kKey.begin()));
  EXPECT_EQ(scalar("PRAGMA user_version"), 12);
  // In LIKE an underscore matches any one character. The escape makes it literal, so a name such
  // as "syncs_x" is not counted.
  EXPECT_EQ(scalar("SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' ESCAPE '\\'"), 63);
  EXPECT_EQ(scalar("SELECT count(*) FROM install_history WHERE app_version = '1.1.1' AND schema_version = 12"), 1);
  EXPECT_EQ(scalar("PRAGMA foreign_keys"), 1);

  // Opening again with the same version finds its row and adds none; the new version below adds
  // the second.
  open();
  EXPECT_EQ(scalar("SELECT count(*) FROM install_history"), 1);
  open("1.2.0");
  EXPECT_EQ(scalar("SELECT count(*) FROM install_history"), 2);
}

// The key given was proved by the key file, so a file it does not open is damaged or belongs
// to other data: never a wrong password, which would send the lawyer to the recovery key.
TEST_F(OpenDatabaseTest, AFileTheKeyDoesNotOpenIsDamageAndLeavesTheStateLocked) {
  open();
  std::array<std::uint8_t, 32> other = kKey;
  // Flips all eight bits of one byte, 0x15 to 0xea, which is enough to make it a different key.
  other[5] ^= 0xff;
  try {
    open("1.1.1", other);
    FAIL() << "opened with another key";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Database);
    EXPECT_EQ(e.message(), "database error: the database file is damaged or belongs to other data");
  }
  EXPECT_TRUE(last_buffer_zero_);
  EXPECT_FALSE(slot_);
}

TEST_F(OpenDatabaseTest, AMissingEmptyOrForeignFileIsNeverOpenedOrFilled) {
  const fs::path file = dir_ / "pendrel.db";
  struct Case {
    const char* name;
    std::function<void()> make;
    std::string_view text;
  };
  const std::string missing = "database error: the database file is missing or empty";
  const std::string damaged = "database error: the database file is damaged or belongs to other data";
  // Each case spoils a good database in its own way. Things that are not regular files are
  // expected to read as missing, while a regular file with unusable content reads as damaged,
  // including a valid SQLite file that was never encrypted.
  const std::vector<Case> cases = {
      {"missing", [&] { fs::remove(file); }, missing},
      {"empty", [&] { fs::resize_file(file, 0); }, missing},
      {"a pipe", [&] { fs::remove(file), mkfifo(file.c_str(), 0600); }, missing},
      {"a folder", [&] { fs::remove(file), fs::create_directory(file); }, missing},
      {"random bytes", [&] { testing::write_file(file, std::string(8192, '\x5a')); }, damaged},
      {"plain SQLite", [&] {
         fs::remove(file);
         db::Db plain = db::Db::open(file);
         plain.exec("CREATE TABLE t(v); INSERT INTO t VALUES (1);");
       }, damaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is rebuilt for each case, so a pipe or directory left by the previous one cannot
    // affect the next.
    fs::remove_all(dir_.path());
    fs::create_directories(dir_.path());
    make_database();
    c.make();
    // Only a regular file is read here; reading the pipe would block with no writer on the other
    // end.
    const std::string before = fs::is_regular_file(file) ? testing::read_file(file) : "";
    // Looks at the type without opening the file, so it works for the pipe and gives not_found for
    // the missing case.
    const fs::file_type type = fs::symlink_status(file).type();
    try {
      open();
      FAIL() << "opened";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Database);
      EXPECT_EQ(e.message(), c.text);
    }
    EXPECT_FALSE(slot_);
    EXPECT_TRUE(last_buffer_zero_);
    EXPECT_EQ(fs::symlink_status(file).type(), type);
    if (type == fs::file_type::regular) { EXPECT_EQ(testing::read_file(file), before); }
    // Nothing else is written either: no copy, no journal, no install record elsewhere.
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename());
    // The folder must list just the database, or nothing at all when it was missing, which proves
    // that a refused opening creates no files.
    EXPECT_EQ(names, type == fs::file_type::not_found ? std::vector<std::string>{}
                                                       : std::vector<std::string>{"pendrel.db"});
  }
}

TEST_F(OpenDatabaseTest, NewerDatabaseIsRefusedAndLeavesTheStateLocked) {
  {
    db::Db db = db::open_with_raw_key(dir_ / "pendrel.db", kKey);
    // One above the 12 this build migrates to. The inner block closes the connection before open()
    // runs.
    db.exec("PRAGMA user_version = 13;");
  }
  try {
    open();
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::DatabaseNewerThanApp);
  }
  EXPECT_TRUE(last_buffer_zero_);
  EXPECT_FALSE(slot_);
}

TEST_F(OpenDatabaseTest, OlderDatabaseIsCopiedFirstAndTheCopyIsReported) {
  {
    db::Db db = db::open_with_raw_key(dir_ / "pendrel.db", kKey);
    // Applies only the first nine migrations, which leaves a version 9 database. No copy callback
    // is passed, since this run starts from version 0.
    db::run_migrations(db, dir_ / "backups", "1.0.0", nullptr,
                       db::migrations().first(9));
  }
  const MigrationInfo info = open();
  EXPECT_EQ(info.from, 9u);
  ASSERT_TRUE(info.backup);
  EXPECT_EQ(fs::path(*info.backup).parent_path(), dir_ / "backups");
  // The name carries the version doing the upgrade, 1.1.1, and not the 1.0.0 that built the old
  // schema.
  EXPECT_NE(info.backup->find("pre-migration-v9-to-v12-app1.1.1"), std::string::npos);
  EXPECT_EQ(scalar("SELECT schema_version FROM install_history"), 12);
}

TEST_F(OpenDatabaseTest, CredentialEntryFollowsTheLockPolicy) {
  // Planted so that the check below proves a deletion and not merely that nothing was stored.
  backing_.entries["data-key-0123456789abcdef"] = "stale";
  open();  // no config.json: Always
  EXPECT_FALSE(store_.get());
  EXPECT_FALSE(fs::exists(dir_ / "last_active"));

  lockout::write_config(dir_.path(), {lockout::Locale::En, {lockout::LockPolicy::Mode::After, 15}});
  open();
  EXPECT_EQ(store_.get(), util::to_hex(kKey));
  EXPECT_EQ(testing::read_file(dir_ / "last_active"), kNow);

  // The stamp and the entry from the After step are cleared, so the Never checks cannot pass on
  // leftovers.
  fs::remove(dir_ / "last_active");
  store_.remove();
  lockout::write_config(dir_.path(), {lockout::Locale::En, {lockout::LockPolicy::Mode::Never, 0}});
  open();
  EXPECT_EQ(store_.get(), util::to_hex(kKey));
  // refresh_credential_entry calls record_last_active under Never too, so it is that function
  // which must leave the file unwritten.
  EXPECT_FALSE(fs::exists(dir_ / "last_active"));

  // An unreachable store does not fail the opening.
  backing_.fail = true;
  // The policy is still Never, so the opening does try to store the key and has to absorb the
  // failure.
  EXPECT_NO_THROW(open());
  EXPECT_TRUE(slot_);
}

TEST_F(OpenDatabaseTest, SaveLocaleKeepsTheLockPolicy) {
  // Both locale and policy differ from what an absent config gives, so a save that dropped the
  // policy would show.
  lockout::write_config(dir_.path(), {lockout::Locale::Es, {lockout::LockPolicy::Mode::After, 60}});
  save_locale(dir_.path(), lockout::Locale::En);
  const lockout::Config config = lockout::read_config(dir_.path());
  EXPECT_EQ(config.locale, lockout::Locale::En);
  EXPECT_EQ(config.lock, (lockout::LockPolicy{lockout::LockPolicy::Mode::After, 60}));
}

TEST_F(OpenDatabaseTest, ProfileRowTakesOneTimeForBothStamps) {
  open();
  insert_profile_row(slot_->db, "p1", "Ana", "ana@example.com", "Ruiz", "B-1", kNow);
  EXPECT_EQ(scalar("SELECT count(*) FROM profile WHERE created_at = updated_at AND created_at = '2026-03-05T07:08:09Z'"), 1);
  // The profile is tracked for sync like any other versioned row.
  EXPECT_EQ(scalar("SELECT count(*) FROM sync_dirty WHERE tbl = 'profile' AND pk = 'p1'"), 1);
}

}  // namespace
}  // namespace pendrel::keys
