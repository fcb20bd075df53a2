/*
 * Runs first-run setup, locking, unlocking, recovery, lock policy changes, status and profile
 * updates against a real temporary folder. Each test builds a KeyState over the fixture's members,
 * calls the key operations through it, then checks both the files on disk and the shared members.
 * The slot tells whether the database is open, the credential backing shows what was stored, and
 * the clock decides time stamps and policy windows. Most tests call setup() first, which leaves
 * the slot open, so a test that needs a locked folder must empty the slot itself.
 */
#include "core/keys/setup.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/keys/auto_unlock.h"
#include "core/keys/profile.h"
#include "core/keys/status.h"
#include "core/keys/unlock.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "testing/temp_dir.h"

namespace pendrel::keys {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using Mode = lockout::LockPolicy::Mode;

const ProfileInput kProfile{"Ana Ruiz", "ana@firm.es", "Ruiz & Co", "B-123"};
constexpr std::string_view kPassword = "correct horse";

// The optional is dereferenced without a test, so `text` must be a valid RFC 3339 time.
util::TimePoint at(std::string_view text) { return *util::parse_rfc3339(text); }

// A data folder and the parts of the application state the key operations work on, with
// cheap Argon2 parameters and a clock the test sets.
class KeyStateTest : public ::testing::Test {
 protected:
  // Each call builds a new KeyState over the same slot, session and store. That is why setup() can
  // use its own while a test holds another: both see the same open database.
  KeyState state() {
    return KeyState{dir_.path(), "1.1.1", slot_, session_, store_, kdf_, clock_};
  }
  std::string setup() {
    KeyState s = state();
    return run_setup(s, kProfile, kPassword, lockout::Locale::En);
  }
  // Directory iteration has no fixed order, so the names are sorted to make the result repeatable.
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Turns a thrown AppError into its kind so that it can be compared. Exceptions of other types
  // pass through to the test framework.
  AppError::Kind error_of(const std::function<void()>& call) {
    try {
      call();
    } catch (const AppError& e) {
      return e.kind();
    }
    // The Io returned below is only a filler. Since this failure is already recorded, a test that
    // expects Io still fails when the call throws nothing.
    ADD_FAILURE() << "no error";
    return AppError::Kind::Io;
  }

  TempDir dir_;
  std::optional<OpenDatabase> slot_;
  std::optional<std::string> session_;
  // Declared before `store_`, which is built from it. Tests read and change the entries here
  // directly, and set `fail` to make the store's operations fail.
  MemoryCredentialStore::Backing backing_;
  MemoryCredentialStore store_{backing_, "data-key-0123456789abcdef"};
  KdfParams kdf_{64, 1, 1};
  util::TimePoint now_ = at("2026-03-01T10:00:00Z");
  // Reads `now_` at each call, so assigning `now_` moves the time even for a KeyState that already
  // exists.
  std::function<util::TimePoint()> clock_ = [this] { return now_; };
};

TEST_F(KeyStateTest, SetupLeavesAnUnlockedFolderWithTheProfileAndTheLocale) {
  const std::string key = setup();
  ASSERT_EQ(key.size(), 39u);
  // The 39 characters are eight groups of four joined by seven dashes (32 + 7), so dashes stand at
  // 4, 9, 14 and so on up to 34. The others must come from the Base32 alphabet, A-Z and 2-7.
  for (std::size_t i = 0; i < key.size(); ++i) {
    const bool dash = i % 5 == 4;
    EXPECT_EQ(key[i] == '-', dash) << key;
    if (!dash) {
      EXPECT_TRUE((key[i] >= 'A' && key[i] <= 'Z') || (key[i] >= '2' && key[i] <= '7')) << key;
    }
  }
  ASSERT_TRUE(slot_);
  EXPECT_TRUE(is_set_up(dir_.path()));
  EXPECT_EQ(lockout::read_config(dir_.path()).locale, lockout::Locale::En);
  const Profile profile = read_profile(slot_->db);
  EXPECT_EQ(profile.full_name, "Ana Ruiz");
  EXPECT_EQ(profile.created_at, profile.updated_at);
  EXPECT_EQ(read_key_file(dir_ / "keys.json").kdf, kdf_);
  // A new folder has the Always policy, which needs neither an activity stamp nor a stored copy of
  // the key.
  EXPECT_FALSE(fs::exists(dir_ / "last_active"));
  EXPECT_EQ(backing_.entries.count("data-key-0123456789abcdef"), 0u);
}

TEST_F(KeyStateTest, ASecondSetupIsRefusedBeforeItsArgumentsAreLookedAt) {
  setup();
  const std::string keys_before = testing::read_file(dir_ / "keys.json");
  KeyState s = state();
  // An empty profile and a short password would each give Validation on a fresh folder. Getting
  // AlreadySetUp instead proves the order of the checks.
  EXPECT_EQ(error_of([&] { run_setup(s, ProfileInput{}, "short", lockout::Locale::Es); }),
            AppError::Kind::AlreadySetUp);
  EXPECT_EQ(testing::read_file(dir_ / "keys.json"), keys_before);
  // Still En although the refused call passed Es: the refusal comes before config.json is written.
  EXPECT_EQ(lockout::read_config(dir_.path()).locale, lockout::Locale::En);
}

TEST_F(KeyStateTest, RefusedInputLeavesNoFile) {
  KeyState s = state();
  EXPECT_EQ(error_of([&] { run_setup(s, ProfileInput{"", "a@b.c", "f", "b"}, kPassword, lockout::Locale::Es); }),
            AppError::Kind::Validation);
  // Nine characters, but 18 bytes in UTF-8. That is more bytes than the accepted 13-byte
  // kPassword, so the refusal shows that password length is not counted in bytes.
  EXPECT_EQ(error_of([&] { run_setup(s, kProfile, "ñññññññññ", lockout::Locale::Es); }),
            AppError::Kind::Validation);
  // Not even config.json may exist, although it is the first file setup writes: validation comes
  // before any writing.
  EXPECT_TRUE(files().empty());
}

TEST_F(KeyStateTest, StrayFilesAreMovedAsideAndOrphansNeverOverwriteEachOther) {
  testing::write_file(dir_ / "pendrel.db", "first");
  const fs::path first = move_aside_orphan(dir_ / "pendrel.db", now_);
  testing::write_file(dir_ / "pendrel.db", "second");
  // The clock has not moved, so the second orphan gets the same stamp and must take the "-2"
  // suffix.
  const fs::path second = move_aside_orphan(dir_ / "pendrel.db", now_);
  EXPECT_EQ(first.filename(), "pendrel.orphan-20260301100000");
  EXPECT_EQ(second.filename(), "pendrel.orphan-20260301100000-2");
  EXPECT_EQ(testing::read_file(first), "first");
  EXPECT_EQ(testing::read_file(second), "second");

  // keys.json without a database does not count as set up, so setup goes ahead and moves it aside
  // instead of refusing. Its base name is "keys", so it does not collide with the earlier orphans
  // and needs no counter.
  testing::write_file(dir_ / "keys.json", "stray");
  setup();
  EXPECT_EQ(testing::read_file(dir_ / "keys.orphan-20260301100000"), "stray");
  EXPECT_TRUE(is_set_up(dir_.path()));
}

TEST_F(KeyStateTest, ALocaleThatCannotBeStoredFailsSetupBeforeTheFolderIsSetUp) {
  fs::create_directory(dir_ / "config.json");  // nothing can replace it
  KeyState s = state();
  EXPECT_EQ(error_of([&] { run_setup(s, kProfile, kPassword, lockout::Locale::En); }), AppError::Kind::Io);
  // The locale is written first, so its failure must stop setup before the key file or the
  // database appears. Otherwise the folder could become set up without its recovery key ever being
  // answered.
  EXPECT_FALSE(fs::exists(dir_ / "keys.json"));
  EXPECT_FALSE(fs::exists(dir_ / "pendrel.db"));
  EXPECT_FALSE(slot_);
}

TEST_F(KeyStateTest, AStrayDatabaseIsKeptAsideAndANewOneIsCreated) {
  // A database without keys.json is the other half-present case: it too counts as not set up, and
  // its content must survive under the orphan name.
  testing::write_file(dir_ / "pendrel.db", "not a database");
  setup();
  EXPECT_EQ(testing::read_file(dir_ / "pendrel.orphan-20260301100000"), "not a database");
  ASSERT_TRUE(slot_);
  EXPECT_EQ(read_profile(slot_->db).email, "ana@firm.es");
}

TEST_F(KeyStateTest, UnlockRecoverAndChangePasswordReplaceOnlyThePasswordRecord) {
  const std::string recovery = setup();
  KeyState s = state();
  // setup() left the slot open. Without this lock, the check that a wrong password leaves the slot
  // empty would prove nothing.
  lock_data(s);
  EXPECT_EQ(error_of([&] { unlock_database(s, "wrong password"); }), AppError::Kind::InvalidPassword);
  EXPECT_FALSE(slot_);
  const MigrationInfo info = unlock_database(s, kPassword);
  // Setup creates the database at the latest schema, so opening it migrates nothing (12 to 12) and
  // makes no backup.
  EXPECT_EQ(info.from, 12u);
  EXPECT_EQ(info.to, 12u);
  EXPECT_FALSE(info.backup);

  const KeyFile before = read_key_file(dir_ / "keys.json");
  lock_data(s);
  // This key has the right shape, eight groups of four letters, but is not the one setup answered.
  EXPECT_EQ(error_of([&] { recover_with_key(s, "AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA-AAAA", "new password 1"); }),
            AppError::Kind::InvalidRecoveryKey);
  EXPECT_EQ(error_of([&] { recover_with_key(s, recovery, "short"); }), AppError::Kind::Validation);
  // Neither a wrong key nor a refused new password may alter keys.json.
  EXPECT_EQ(read_key_file(dir_ / "keys.json"), before);
  recover_with_key(s, recovery, "new password 1");
  EXPECT_TRUE(slot_);
  const KeyFile after = read_key_file(dir_ / "keys.json");
  // Recovery wraps the same database key again under the new password. The recovery record
  // therefore stays equal and only the password record differs.
  EXPECT_EQ(after.recovery, before.recovery);
  EXPECT_NE(after.password, before.password);
  // The slot is open here, yet the old password is still refused: unlocking checks the password
  // even when the database is already open.
  EXPECT_EQ(error_of([&] { unlock_database(s, kPassword); }), AppError::Kind::InvalidPassword);

  lock_data(s);
  EXPECT_EQ(error_of([&] { change_password(dir_.path(), "wrong password", "new password 2"); }),
            AppError::Kind::InvalidPassword);
  EXPECT_EQ(error_of([&] { change_password(dir_.path(), "new password 1", "short"); }), AppError::Kind::Validation);
  // Runs while locked and must leave the slot empty, since changing the password works on
  // keys.json alone.
  change_password(dir_.path(), "new password 1", "new password 2");
  EXPECT_FALSE(slot_);
  unlock_database(s, "new password 2");
  lock_data(s);
  recover_with_key(s, recovery, "new password 3");  // the recovery key still works
}

TEST_F(KeyStateTest, LockIsRefusedWhileASessionIsOpenAndRemovesTheEntry) {
  setup();
  KeyState s = state();
  set_lock_policy(s, {Mode::Never, 0}, kPassword);
  // Under Never the store holds the database key as hex text, which is what lets a later start
  // open the data without a password.
  EXPECT_EQ(backing_.entries.at("data-key-0123456789abcdef"), util::to_hex(slot_->key.span()));
  session_ = "some-session";
  // The refusal must come before anything is closed, so the slot is still filled afterwards.
  EXPECT_EQ(error_of([&] { lock_data(s); }), AppError::Kind::SessionAlreadyOpen);
  EXPECT_TRUE(slot_);
  session_.reset();
  lock_data(s);
  EXPECT_FALSE(slot_);
  EXPECT_EQ(backing_.entries.count("data-key-0123456789abcdef"), 0u);
  lock_data(s);  // already locked: still fine
}

TEST_F(KeyStateTest, AutoUnlockFollowsThePolicyWindowAndDropsBadEntries) {
  setup();
  KeyState s = state();
  set_lock_policy(s, {Mode::After, 15}, kPassword);
  // Choosing After stamps the current time at once, so the window has a starting point before any
  // later activity.
  EXPECT_EQ(testing::read_file(dir_ / "last_active"), "2026-03-01T10:00:00Z");
  const std::string entry = backing_.entries.at("data-key-0123456789abcdef");

  // Plays one application start: empties the slot, sets the stamp, the clock and the stored entry,
  // then tries to open. Answers whether it opened and whether the entry is still stored
  // afterwards.
  const auto attempt = [&](std::string_view stamp, std::string_view now,
                           std::optional<std::string> stored) {
    slot_.reset();
    testing::write_file(dir_ / "last_active", std::string(stamp));
    now_ = at(now);
    if (stored) {
      backing_.entries["data-key-0123456789abcdef"] = *stored;
    } else {
      backing_.entries.erase("data-key-0123456789abcdef");
    }
    const bool opened = try_auto_unlock(s);
    const bool kept = backing_.entries.count("data-key-0123456789abcdef") != 0;
    return std::make_pair(opened, kept);
  };
  using P = std::pair<bool, bool>;
  // Exactly 15 minutes old still opens; half a second more, two lines below, does not and also
  // drops the entry.
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:15:00Z", entry), P(true, true));
  EXPECT_EQ(testing::read_file(dir_ / "last_active"), "2026-03-01T10:15:00Z");  // stamped on opening
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:15:00.5Z", entry), P(false, false));
  // The stamp lies one second in the future, so it is refused rather than read as very recent.
  EXPECT_EQ(attempt("2026-03-01T10:00:01Z", "2026-03-01T10:00:00Z", entry), P(false, false));
  // 12:00 at +02:00 is 10:00 UTC, so the stamp is 14 minutes old and inside the window.
  EXPECT_EQ(attempt("2026-03-01T12:00:00+02:00", "2026-03-01T10:14:00Z", entry), P(true, true));
  EXPECT_EQ(attempt(" 2026-03-01T10:00:00Z\n", "2026-03-01T10:01:00Z", entry), P(true, true));
  EXPECT_EQ(attempt("yesterday", "2026-03-01T10:01:00Z", entry), P(false, false));
  // Upper-case hex digits and a line end after them are accepted.
  std::string upper = entry;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", upper + "\n"), P(true, true));
  // The entry is 64 hex digits for a 32-byte key. The next three attempts use 63 digits, 65
  // digits, and 64 characters of which one is not hex; each drops the entry.
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", entry.substr(1)), P(false, false));
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", entry + "0"), P(false, false));
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", "g" + entry.substr(1)), P(false, false));
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", std::string(64, '0')), P(false, false));
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", std::nullopt), P(false, false));

  // With the store failing, the entry can be neither used nor removed. The start stays locked and
  // the entry remains in the backing.
  backing_.fail = true;
  EXPECT_EQ(attempt("2026-03-01T10:00:00Z", "2026-03-01T10:01:00Z", entry), P(false, true));
  backing_.fail = false;
}

TEST_F(KeyStateTest, SetLockPolicyChecksMinutesThenPasswordThenLockState) {
  KeyState s = state();
  // The folder is not set up yet, so Validation shows that the minutes are checked before
  // keys.json is needed. With valid minutes, the next call fails with Io.
  EXPECT_EQ(error_of([&] { set_lock_policy(s, {Mode::After, 10}, kPassword); }), AppError::Kind::Validation);
  EXPECT_EQ(error_of([&] { set_lock_policy(s, {Mode::Never, 0}, kPassword); }), AppError::Kind::Io);
  setup();
  EXPECT_EQ(error_of([&] { set_lock_policy(s, {Mode::Never, 0}, "wrong password"); }),
            AppError::Kind::InvalidPassword);
  // The password is right but no database is open, so the result is Locked, with config.json and
  // the store unchanged.
  slot_.reset();
  EXPECT_EQ(error_of([&] { set_lock_policy(s, {Mode::Never, 0}, kPassword); }), AppError::Kind::Locked);
  EXPECT_EQ(lockout::read_config(dir_.path()).lock.mode, Mode::Always);
  EXPECT_TRUE(backing_.entries.empty());

  unlock_database(s, kPassword);
  backing_.fail = true;
  EXPECT_EQ(error_of([&] { set_lock_policy(s, {Mode::Never, 0}, kPassword); }), AppError::Kind::Keychain);
  backing_.fail = false;
  // When the store refuses the key, config.json must keep Always; otherwise it would promise an
  // automatic unlock that has no stored key behind it.
  EXPECT_EQ(lockout::read_config(dir_.path()).lock.mode, Mode::Always);

  set_lock_policy(s, {Mode::Never, 0}, kPassword);
  EXPECT_EQ(lockout::read_config(dir_.path()), (lockout::Config{lockout::Locale::En, {Mode::Never, 0}}));
  EXPECT_FALSE(fs::exists(dir_ / "last_active"));
  set_lock_policy(s, {Mode::Always, 0}, kPassword);
  // Going back to Always must also remove the stored key, not just change config.json.
  EXPECT_TRUE(backing_.entries.empty());
  set_lock_policy(s, {Mode::Always, 0}, kPassword);  // no entry: still fine
}

TEST_F(KeyStateTest, StatusFollowsTheFolderAndTheSlot) {
  EXPECT_EQ(read_app_status(dir_.path(), "1.1.1", slot_).stage, Stage::NeedsSetup);
  // keys.json alone is not enough to count as set up. It is removed before setup() so that it is
  // not moved aside as an orphan.
  testing::write_file(dir_ / "keys.json", "{}");
  EXPECT_EQ(read_app_status(dir_.path(), "1.1.1", slot_).stage, Stage::NeedsSetup);
  fs::remove(dir_ / "keys.json");
  setup();
  AppStatus status = read_app_status(dir_.path(), "1.1.1", slot_);
  EXPECT_EQ(status.stage, Stage::Unlocked);
  EXPECT_EQ(status.schema_version, 12u);
  // Converting to plain nlohmann::json sorts the members by name, so the expected text is
  // alphabetical and not in the order app_status_to_json writes.
  const nlohmann::json json = app_status_to_json(status);
  EXPECT_EQ(json.dump(),
            R"({"app_version":"1.1.1","data_dir":)" + nlohmann::json(dir_.path().string()).dump() +
                R"(,"latest_schema_version":12,"locale":"en","lock":{"mode":"always"},"schema_version":12,"stage":"unlocked"})");
  slot_.reset();
  status = read_app_status(dir_.path(), "1.1.1", slot_);
  EXPECT_EQ(status.stage, Stage::Locked);
  EXPECT_FALSE(status.schema_version);
}

TEST_F(KeyStateTest, ProfileUpdateStoresTrimmedTextsAndAnEmptyTableIsADatabaseError) {
  setup();
  const Profile before = read_profile(slot_->db);
  const Profile after =
      update_profile(slot_->db, validate_profile_input({" Ana  María ", "ANA@FIRM.ES", "F", "B"}));
  EXPECT_EQ(after.id, before.id);
  EXPECT_EQ(after.created_at, before.created_at);
  // Only the outer spaces go: the two inner ones stay, and the email keeps its upper case.
  EXPECT_EQ(after.full_name, "Ana  María");
  EXPECT_EQ(after.email, "ANA@FIRM.ES");
  // Both reading and updating need the profile row. With the table empty, each must report
  // Database instead of answering an empty profile or updating nothing silently.
  slot_->db.exec("DELETE FROM profile");
  EXPECT_EQ(error_of([&] { read_profile(slot_->db); }), AppError::Kind::Database);
  EXPECT_EQ(error_of([&] { update_profile(slot_->db, kProfile); }), AppError::Kind::Database);
}

}  // namespace
}  // namespace pendrel::keys
