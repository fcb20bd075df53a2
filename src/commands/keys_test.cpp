// The keys and unlocking commands driven through the built pendrel-headless with JSON lines,
// as the page calls them: first run, lock and unlock, recovery, password change, the lock
// policy across restarts, the profile and the status.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/headless_driver.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;  // answers keep their member order
using test_support::Headless;
using test_support::kPassword;
using testing::names_in;

// The blanks around the name are there on purpose: later checks expect "Ana Ruiz", so they fail if
// the program stops trimming. The tests need a profile that is accepted as it stands, and each one
// spoils a single member of a copy.
const json kProfile = {{"full_name", "  Ana Ruiz "}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                       {"bar_number", "B-123"}};

// The password is a std::string here, so a test that needs a value of another type has to put it
// into the returned object afterwards.
json setup_args(json profile = kProfile, std::string password = kPassword, std::string locale = "en") {
  return {{"profile", std::move(profile)}, {"password", std::move(password)}, {"locale", std::move(locale)}};
}

// Counts units, not bytes. The unit may be a character of several bytes: repeat("ñ", 9) gives 9
// characters in 18 bytes, which is how the length checks tell characters from bytes.
std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

// Each test gets a temporary folder of its own. The program's data folder is a subfolder that does
// not exist until something makes it, and the rest of dir_ is free for files that a test moves out
// of the program's reach.
class KeysScenario : public ::testing::Test {
 protected:
  fs::path data() const { return dir_ / "data"; }
  // Leaves the program unlocked, so tests that need it locked must lock it next. An answer without
  // the key gives an empty string, which the length check in the setup test catches.
  std::string set_up(Headless& app) {
    json answer = app.ok("setup", setup_args());
    return answer.value("recovery_key", "");
  }

  testing::TempDir dir_;
};

TEST_F(KeysScenario, EmptyFolderNeedsSetupAndRefusedSetupsLeaveNoFiles) {
  Headless app(data());
  // The whole answer is compared, and two ordered_json objects are equal only if their members
  // also come in the same order. The schema number 12 recurs in the status and migration checks
  // below, so a new schema version changes all of them.
  EXPECT_EQ(app.ok("app_status"), json({{"stage", "needs_setup"},
                                        {"locale", "es"},
                                        {"app_version", PENDREL_VERSION},
                                        {"schema_version", nullptr},
                                        {"latest_schema_version", 12},
                                        {"data_dir", data().string()},
                                        {"lock", {{"mode", "always"}}}}));
  json empty_name = kProfile;
  // Only blanks, not an empty string: the refusal shows that the name is trimmed before it is
  // judged.
  empty_name["full_name"] = " \t ";
  EXPECT_EQ(app.call("setup", setup_args(empty_name))["err"]["message"], "invalid input: full_name is required");
  // Nine characters but 18 bytes in UTF-8. A limit of ten counted in bytes would let this password
  // through.
  EXPECT_EQ(app.call("setup", setup_args(kProfile, repeat("ñ", 9)))["err"]["message"],
            "invalid input: password must have at least 10 characters");
  EXPECT_TRUE(app.refused("setup", setup_args(kProfile, kPassword, "EN")));
  json no_bar = kProfile;
  no_bar.erase("bar_number");
  EXPECT_TRUE(app.refused("setup", setup_args(no_bar)));
  // A password of the wrong type is refused without being quoted.
  json numeric = setup_args();
  numeric["password"] = 1234567890123;
  const json refusal = app.call("setup", numeric);
  // This refusal is a plain string, unlike the ones above that carry a message member. The test
  // stops here if it is anything else, because get<std::string> would throw on it.
  ASSERT_TRUE(refusal["err"].is_string()) << refusal.dump();
  EXPECT_EQ(refusal["err"].get<std::string>().find("1234567890123"), std::string::npos) << refusal.dump();
  // Only the lock by which the running program holds the folder.
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"pendrel.lock"});
  EXPECT_EQ(app.ok("try_auto_unlock"), false);
}

TEST_F(KeysScenario, SetupUnlocksAndASecondSetupChangesNothing) {
  Headless app(data());
  const std::string recovery_key = set_up(app);
  // Eight groups of four characters and seven dashes: 8 * 4 + 7 = 39. The dashes therefore stand
  // at 4, 9, 14 and so on up to 34, the positions where i % 5 is 4. The other characters come from
  // the Base32 alphabet, A to Z and 2 to 7.
  ASSERT_EQ(recovery_key.size(), 39u);
  for (std::size_t i = 0; i < recovery_key.size(); ++i) {
    const char c = recovery_key[i];
    if (i % 5 == 4) {
      EXPECT_EQ(c, '-') << recovery_key;
    } else {
      EXPECT_TRUE((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7')) << recovery_key;
    }
  }
  json status = app.ok("app_status");
  EXPECT_EQ(status["stage"], "unlocked");
  EXPECT_EQ(status["schema_version"], 12);
  EXPECT_EQ(status["locale"], "en");

  const std::string keys_before = testing::read_file(data() / "keys.json");
  const std::string config_before = testing::read_file(data() / "config.json");
  const auto names_before = names_in(data());
  // The password is too short and the locale differs from the stored one. The answer shows that an
  // existing setup is noticed before the arguments are judged, and a configuration written by
  // mistake would show up as "es" in the comparison below.
  EXPECT_EQ(app.code("setup", setup_args(kProfile, "short", "es")), "already_set_up");
  EXPECT_EQ(testing::read_file(data() / "keys.json"), keys_before);
  EXPECT_EQ(testing::read_file(data() / "config.json"), config_before);
  EXPECT_EQ(names_in(data()), names_before);
}

TEST_F(KeysScenario, LockUnlockRecoverAndChangePassword) {
  Headless app(data());
  const std::string recovery_key = set_up(app);
  EXPECT_EQ(app.ok("lock"), nullptr);
  EXPECT_EQ(app.ok("app_status")["stage"], "locked");
  // The schema version is known only while the database is open, so it goes back to null with the
  // lock.
  EXPECT_EQ(app.ok("app_status")["schema_version"], nullptr);
  EXPECT_EQ(app.code("unlock", {{"password", "wrong password"}}), "invalid_password");
  EXPECT_EQ(app.code("get_profile"), "locked");
  // Equal versions mean that there was nothing to migrate, and so no backup was made.
  EXPECT_EQ(app.ok("unlock", {{"password", kPassword}}),
            json({{"migration", {{"from", 12}, {"to", 12}, {"backup", nullptr}}}}));
  EXPECT_EQ(app.ok("app_status")["stage"], "unlocked");
  // Unlocking an unlocked application opens the database anew.
  EXPECT_EQ(app.ok("unlock", {{"password", kPassword}})["migration"]["from"], 12);

  // Recovery with the key as a person might type it: lower case, spaces, line breaks.
  EXPECT_EQ(app.ok("lock"), nullptr);
  std::string typed;
  for (std::size_t i = 0; i < recovery_key.size(); ++i) {
    const char c = recovery_key[i];
    // The dash at 19 is the middle one of the seven and becomes a line break, the others become
    // spaces: "ABCD-EFGH" turns into "abcd efgh". The cast is needed because tolower returns an
    // int.
    typed += c == '-' ? (i == 19 ? std::string("\r\n") : std::string(" ")) : std::string(1, static_cast<char>(std::tolower(c)));
  }
  // The key is right and the password has nine characters, one too few. The same key must still
  // work below, so a refused recovery may not use it up.
  EXPECT_EQ(app.code("recover", {{"recoveryKey", typed}, {"newPassword", "too short"}}), "validation");
  // Two ways for a key to be wrong: one character too many, then the right length with a 0, which
  // is not in the key's alphabet.
  EXPECT_EQ(app.code("recover", {{"recoveryKey", typed + "a"}, {"newPassword", "new password 1"}}),
            "invalid_recovery_key");
  EXPECT_EQ(app.code("recover", {{"recoveryKey", "0" + typed.substr(1)}, {"newPassword", "new password 1"}}),
            "invalid_recovery_key");
  EXPECT_EQ(app.ok("recover", {{"recoveryKey", typed}, {"newPassword", "new password 1"}})["migration"]["to"], 12);
  EXPECT_EQ(app.ok("app_status")["stage"], "unlocked");
  EXPECT_EQ(app.ok("lock"), nullptr);
  // Recovery replaces the password, so the old one must stop working at once.
  EXPECT_EQ(app.code("unlock", {{"password", kPassword}}), "invalid_password");
  EXPECT_TRUE(app.call("unlock", {{"password", "new password 1"}}).contains("ok"));

  // Changing the password works locked or unlocked; the recovery key stays valid.
  EXPECT_EQ(app.code("change_password", {{"current", "wrong password"}, {"newPassword", "new password 2"}}),
            "invalid_password");
  EXPECT_EQ(app.code("change_password", {{"current", "new password 1"}, {"newPassword", "short"}}), "validation");
  EXPECT_EQ(app.ok("change_password", {{"current", "new password 1"}, {"newPassword", "new password 2"}}), nullptr);
  EXPECT_EQ(app.ok("lock"), nullptr);
  EXPECT_EQ(app.code("unlock", {{"password", "new password 1"}}), "invalid_password");
  EXPECT_TRUE(app.call("unlock", {{"password", "new password 2"}}).contains("ok"));
  EXPECT_EQ(app.ok("lock"), nullptr);
  // The key is given this time as setup printed it, upper case with dashes, after one recovery and
  // one password change. Neither of them may have issued a new key or spoiled this one.
  EXPECT_TRUE(app.call("recover", {{"recoveryKey", recovery_key}, {"newPassword", "new password 3"}}).contains("ok"));
}

TEST_F(KeysScenario, AnEmptyOrDamagedDatabaseIsReportedAsSuchAndNothingIsWritten) {
  Headless app(data());
  const std::string recovery_key = set_up(app);
  EXPECT_EQ(app.ok("lock"), nullptr);
  // Read after the lock, when the program no longer has the database open. These bytes are the
  // source of every damaged copy below and are put back at the end.
  const std::string whole = testing::read_file(data() / "pendrel.db");

  struct Case {
    const char* name;
    std::string bytes;
    std::string message;
  };
  const std::string missing = "database error: the database file is missing or empty";
  const std::string damaged = "database error: the database file is damaged or belongs to other data";
  std::string first_damaged = whole;
  // A single flipped bit in the first page. The size stays the same, so only a check of the
  // content can notice it.
  first_damaged[200] ^= 1;
  for (const Case& c : {Case{"empty", "", missing}, Case{"first page damaged", first_damaged, damaged},
                        Case{"not a database", std::string(whole.size(), 'x'), damaged}}) {
    SCOPED_TRACE(c.name);
    testing::write_file(data() / "pendrel.db", c.bytes);
    const auto names = names_in(data());
    const std::string keys = testing::read_file(data() / "keys.json");
    // Both secrets are right, so the refusal can only come from the database. The recovery must
    // fail before it stores the new password: keys.json is compared after each command, and
    // kPassword has to stay the valid password for the cases that follow.
    for (const json& args : {json{{"password", kPassword}}, json{{"recoveryKey", recovery_key}, {"newPassword", "new password 1"}}}) {
      const std::string command = args.contains("password") ? "unlock" : "recover";
      const json answer = app.call(command, args);
      const json error = answer.value("err", json());
      EXPECT_EQ(error.value("code", ""), "database") << command << answer.dump();
      EXPECT_EQ(error.value("message", ""), c.message) << command;
      EXPECT_EQ(app.ok("app_status")["stage"], "locked");
      EXPECT_EQ(testing::read_file(data() / "pendrel.db"), c.bytes) << command;
      EXPECT_EQ(testing::read_file(data() / "keys.json"), keys) << command;
      EXPECT_EQ(names_in(data()), names) << command;
    }
    // A wrong password is still a wrong password.
    EXPECT_EQ(app.code("unlock", {{"password", "wrong password"}}), "invalid_password");
  }

  // A damaged page further in is reported as damage whenever the unlock reads it: never as a
  // wrong password, never as out of memory.
  int detected = 0;
  // The first page was covered above. The bound keeps the changed byte inside the file: page 3 is
  // tried only if there are at least 4 * 4096 = 16384 bytes, and the byte changed is then 3 * 4096
  // + 200 = 12488.
  for (std::size_t page = 1; page < 40 && (page + 1) * 4096 <= whole.size(); ++page) {
    std::string damaged_page = whole;
    damaged_page[page * 4096 + 200] ^= 1;
    testing::write_file(data() / "pendrel.db", damaged_page);
    const json unlocked = app.call("unlock", {{"password", kPassword}});
    // An unlock need not read every page, so it may succeed over a damaged one. The program must
    // then be locked again before the next round overwrites the file.
    if (unlocked.contains("ok")) {
      EXPECT_EQ(app.ok("lock"), nullptr);
      continue;
    }
    ++detected;
    const json error = unlocked.value("err", json());
    EXPECT_EQ(error.value("code", ""), "database") << page << unlocked.dump();
    EXPECT_NE(error.value("message", "").find("the database file is damaged or belongs to other data"),
              std::string::npos)
        << page << unlocked.dump();
  }
  // Without this the test would pass even if no unlock ever met the damage and none of the checks
  // above had run.
  EXPECT_GT(detected, 0);
  testing::write_file(data() / "pendrel.db", whole);
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));
  EXPECT_EQ(app.ok("get_profile")["full_name"], "Ana Ruiz");
}

TEST_F(KeysScenario, AutomaticUnlockNeverOpensOrFillsAnEmptyOrDamagedDatabase) {
  Headless app(data());
  set_up(app);
  // Under the default policy try_auto_unlock answers false whatever the database holds, and the
  // refusals below would prove nothing.
  EXPECT_EQ(app.ok("set_lock_policy", {{"policy", {{"mode", "never"}}}, {"password", kPassword}}),
            json({{"mode", "never"}}));
  const std::string whole = testing::read_file(data() / "pendrel.db");
  for (const std::string& bytes : {std::string(), std::string(whole.size(), 'x')}) {
    SCOPED_TRACE(bytes.size());
    // The program comes back locked after a restart, so the file is replaced while it is not open.
    // The automatic unlock that follows is then the first to see the new bytes.
    app.control({{"restart", true}});
    testing::write_file(data() / "pendrel.db", bytes);
    const auto names = names_in(data());
    EXPECT_EQ(app.ok("try_auto_unlock"), false);
    EXPECT_EQ(app.ok("app_status")["stage"], "locked");
    EXPECT_EQ(testing::read_file(data() / "pendrel.db"), bytes);
    EXPECT_EQ(names_in(data()), names);
    // The saved key went with the refusal; the password still opens the whole file.
    testing::write_file(data() / "pendrel.db", whole);
    EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));
  }
}

TEST_F(KeysScenario, APipeInPlaceOfAFileOfTheDataFolderNeverHoldsACommand) {
  Headless app(data());
  set_up(app);
  EXPECT_EQ(app.ok("lock"), nullptr);
  const std::string keys = testing::read_file(data() / "keys.json");
  // Opening a pipe for reading blocks until somebody opens it for writing, and here nobody does: a
  // command that opened it like a plain file would never answer. The real files wait in dir_,
  // outside the data folder, until they are moved back.
  for (const char* name : {"keys.json", "config.json"}) {
    fs::rename(data() / name, dir_ / name);
    ASSERT_EQ(mkfifo((data() / name).c_str(), 0600), 0);
  }
  // Each answers (Headless gives up on an answer after 30 s and the check fails).
  EXPECT_EQ(app.code("unlock", {{"password", kPassword}}), "io");
  EXPECT_EQ(app.code("change_password", {{"current", kPassword}, {"newPassword", "new password 1"}}), "io");
  EXPECT_EQ(app.ok("app_status")["lock"], json({{"mode", "always"}}));  // the defaults
  EXPECT_EQ(app.ok("try_auto_unlock"), false);
  // The refused password change must not have replaced the pipe with a new keys file.
  EXPECT_TRUE(fs::is_fifo(data() / "keys.json"));
  for (const char* name : {"keys.json", "config.json"}) {
    fs::remove(data() / name);
    fs::rename(dir_ / name, data() / name);
  }
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));
  EXPECT_EQ(testing::read_file(data() / "keys.json"), keys);
}

TEST_F(KeysScenario, ADataFolderOthersMayEnterIsMadePrivateWhenOpened) {
  // In octal these are 0755, 0777 and 0770; each must end as 0700.
  for (const fs::perms loose : {fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec,
                                fs::perms::all, fs::perms::owner_all | fs::perms::group_all}) {
    fs::create_directories(data());
    // Set in a step of its own, because the mode of a newly created folder is cut down by the
    // umask.
    fs::permissions(data(), loose);
    {
      Headless app(data());
      app.ok("app_status");
      EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);
    }
    // The program has ended with the block above, so nothing holds the folder any more. Removing
    // it also lets the last part of the test start without one.
    fs::remove_all(data());
  }
  // A folder that does not exist is made private by opening, to hold the lock by which the
  // program holds it.
  Headless app(data());
  app.ok("app_status");
  EXPECT_EQ(fs::status(data()).permissions(), fs::perms::owner_all);
  EXPECT_EQ(names_in(data()), std::vector<std::string>{"pendrel.lock"});
}

TEST_F(KeysScenario, UnlockBeforeSetupIsNotSetUpAndChangePasswordIsIo) {
  Headless app(data());
  EXPECT_EQ(app.code("unlock", {{"password", kPassword}}), "not_set_up");
  // Both the key and the new password are unfit, yet the answer is not_set_up: the missing setup
  // is noticed before either of them is judged.
  EXPECT_EQ(app.code("recover", {{"recoveryKey", "x"}, {"newPassword", "short"}}), "not_set_up");
  EXPECT_EQ(app.code("change_password", {{"current", kPassword}, {"newPassword", "new password 1"}}), "io");
}

TEST_F(KeysScenario, LockPolicyRefusalsAndAutomaticUnlockAcrossRestarts) {
  Headless app(data());
  // A fixed clock makes the stamps in last_active exact, so they can be compared as text further
  // down.
  app.control({{"clock", "2026-01-05T10:00:00Z"}});
  set_up(app);
  const json after15 = {{"mode", "after"}, {"minutes", 15}};

  // Refusals, in their order: the minutes, the password, the lock state.
  EXPECT_EQ(app.code("set_lock_policy", {{"policy", {{"mode", "after"}, {"minutes", 10}}}, {"password", "x"}}),
            "validation");
  EXPECT_TRUE(app.refused("set_lock_policy", {{"policy", {{"mode", "sometimes"}}}, {"password", kPassword}}));
  EXPECT_TRUE(app.refused("set_lock_policy", {{"policy", {{"mode", "after"}}}, {"password", kPassword}}));
  EXPECT_TRUE(app.refused("set_lock_policy", {{"policy", {{"mode", "never"}}}}));
  EXPECT_EQ(app.code("set_lock_policy", {{"policy", after15}, {"password", "wrong password"}}), "invalid_password");
  EXPECT_EQ(app.ok("lock"), nullptr);
  // The policy and the password are right this time, so only the lock state is left to refuse the
  // change. The status after it shows that none of the refused calls altered the policy.
  EXPECT_EQ(app.code("set_lock_policy", {{"policy", after15}, {"password", kPassword}}), "locked");
  EXPECT_EQ(app.ok("app_status")["lock"], json({{"mode", "always"}}));
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));

  // Never: every start unlocks by itself, until a lock.
  EXPECT_EQ(app.ok("set_lock_policy", {{"policy", {{"mode", "never"}}}, {"password", kPassword}}),
            json({{"mode", "never"}}));
  // Only the policy with a time window needs the stamp of the last activity.
  EXPECT_FALSE(fs::exists(data() / "last_active"));
  app.control({{"restart", true}});
  // A start does not unlock by its own doing: the program stays locked until try_auto_unlock is
  // called. Calling it again once unlocked still answers true.
  EXPECT_EQ(app.ok("app_status")["stage"], "locked");
  EXPECT_EQ(app.ok("try_auto_unlock"), true);
  EXPECT_EQ(app.ok("try_auto_unlock"), true);
  EXPECT_EQ(app.ok("app_status")["stage"], "unlocked");
  EXPECT_EQ(app.ok("lock"), nullptr);
  app.control({{"restart", true}});
  EXPECT_EQ(app.ok("try_auto_unlock"), false);  // lock removed the entry
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));

  // After 15 minutes: inside the window a start unlocks; outside it the entry is dropped.
  EXPECT_EQ(app.ok("set_lock_policy", {{"policy", after15}, {"password", kPassword}}), after15);
  EXPECT_EQ(testing::read_file(data() / "last_active"), "2026-01-05T10:00:00Z");
  app.control({{"restart", true}});
  // The stamp says 10:00:00 and 15 * 60 = 900 seconds bring the clock to 10:15:00, the very edge
  // of the window. The unlock then moves the stamp to 10:15:00.
  app.control({{"advance", 15 * 60}});
  EXPECT_EQ(app.ok("try_auto_unlock"), true);  // exactly 15 minutes old still counts
  EXPECT_EQ(testing::read_file(data() / "last_active"), "2026-01-05T10:15:00Z");
  app.control({{"restart", true}});
  // One second beyond the window: 901 seconds after 10:15:00 it is 10:30:01.
  app.control({{"advance", 15 * 60 + 1}});
  EXPECT_EQ(app.ok("try_auto_unlock"), false);
  // The clock goes back to one minute after the stamp, well inside the window. Age can no longer
  // be the reason for a refusal, so the next answer shows that the entry itself is gone.
  app.control({{"clock", "2026-01-05T10:16:00Z"}});
  app.control({{"restart", true}});
  EXPECT_EQ(app.ok("try_auto_unlock"), false);  // the entry went with the refusal
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));  // writes it again
  app.control({{"restart", true}});
  testing::write_file(data() / "last_active", "2026-01-05T10:17:00Z");  // a minute in the future
  EXPECT_EQ(app.ok("try_auto_unlock"), false);
  // This stamp is as old as the clock says now and would count if the entry were still there.
  testing::write_file(data() / "last_active", "2026-01-05T10:16:00Z");
  EXPECT_EQ(app.ok("try_auto_unlock"), false);  // the future stamp dropped the entry

  // Always: no start unlocks by itself.
  EXPECT_TRUE(app.call("unlock", {{"password", kPassword}}).contains("ok"));
  // Minutes given with a mode that has no use for them are accepted and left out of both the
  // answer and the status.
  EXPECT_EQ(app.ok("set_lock_policy", {{"policy", {{"mode", "always"}, {"minutes", 5}}}, {"password", kPassword}}),
            json({{"mode", "always"}}));
  app.control({{"restart", true}});
  EXPECT_EQ(app.ok("try_auto_unlock"), false);
  EXPECT_EQ(app.ok("app_status")["lock"], json({{"mode", "always"}}));
  EXPECT_EQ(app.ok("app_status")["locale"], "en");
}

TEST_F(KeysScenario, ProfileReadAndUpdateWithLimits) {
  Headless app(data());
  set_up(app);
  const json profile = app.ok("get_profile");
  EXPECT_EQ(profile["full_name"], "Ana Ruiz");
  EXPECT_EQ(profile["created_at"], profile["updated_at"]);
  // The four members that were given, plus id, created_at and updated_at.
  EXPECT_EQ(profile.size(), 7u);

  json update = kProfile;
  // Exactly at the limit: 200 characters, which are 400 bytes in UTF-8. The same name with 201
  // characters is refused below.
  update["full_name"] = repeat("é", 200);
  update["email"] = "ANA@FIRM.ES";
  // A member the profile does not know is no reason for a refusal.
  update["extra"] = 1;
  const json stored = app.ok("update_profile", {{"profile", update}});
  EXPECT_EQ(stored["full_name"], repeat("é", 200));
  EXPECT_EQ(stored["email"], "ANA@FIRM.ES");
  EXPECT_EQ(stored["id"], profile["id"]);
  EXPECT_EQ(stored["created_at"], profile["created_at"]);
  EXPECT_EQ(app.ok("get_profile"), stored);

  update["full_name"] = repeat("é", 201);
  EXPECT_EQ(app.call("update_profile", {{"profile", update}})["err"]["message"],
            "invalid input: full_name is too long");
  // Both members are wrong now, and the name is reported first. The steps below mend one fault at
  // a time, so each refusal shows the next check in order.
  update["full_name"] = "";
  update["email"] = "ana@firm";
  EXPECT_EQ(app.call("update_profile", {{"profile", update}})["err"]["message"],
            "invalid input: full_name is required");
  update["full_name"] = "Ana";
  EXPECT_EQ(app.call("update_profile", {{"profile", update}})["err"]["message"], "invalid input: email is invalid");
  // Blanks count as a missing address rather than a malformed one, so the value is trimmed before
  // its form is checked.
  update["email"] = "   ";
  EXPECT_EQ(app.call("update_profile", {{"profile", update}})["err"]["message"],
            "invalid input: email is required");
  update.erase("bar_number");
  EXPECT_TRUE(app.refused("update_profile", {{"profile", update}}));
  // The comparison includes updated_at, so a refused update may not even touch the time.
  EXPECT_EQ(app.ok("get_profile"), stored);

  EXPECT_EQ(app.ok("lock"), nullptr);
  EXPECT_EQ(app.code("update_profile", {{"profile", kProfile}}), "locked");
  json invalid = kProfile;
  invalid["email"] = "@firm.es";
  // Still locked, yet the answer is about the profile: its values are checked before the lock
  // state.
  EXPECT_EQ(app.code("update_profile", {{"profile", invalid}}), "validation");
}

TEST_F(KeysScenario, LocaleIsStoredInEveryStageAndABadConfigReadsAsTheDefaults) {
  Headless app(data());
  EXPECT_EQ(app.ok("set_locale", {{"locale", "en"}}), nullptr);
  EXPECT_EQ(app.ok("app_status")["locale"], "en");
  EXPECT_TRUE(app.refused("set_locale", {{"locale", "EN"}}));
  // The exact text of the file: two spaces of indentation, no line break at the end, and the
  // default lock policy written out although only the locale was set.
  EXPECT_EQ(testing::read_file(data() / "config.json"),
            "{\n  \"locale\": \"en\",\n  \"lock\": {\n    \"mode\": \"always\"\n  }\n}");

  // In turn: a mode that lacks its minutes, text after a complete object, no JSON at all, and a
  // member given twice. Where the text says "en" the status must still say "es", so a file is
  // taken whole or not at all.
  for (const char* bad : {R"({"locale": "en", "lock": {"mode": "after"}})",
                          R"({"locale": "en", "lock": {"mode": "never"}} x)", "not json",
                          R"({"locale": "en", "locale": "en"})"}) {
    testing::write_file(data() / "config.json", bad);
    const json status = app.ok("app_status");
    EXPECT_EQ(status["locale"], "es") << bad;
    EXPECT_EQ(status["lock"], json({{"mode", "always"}})) << bad;
  }
  // The next write replaces the broken file with a whole one.
  EXPECT_EQ(app.ok("set_locale", {{"locale", "en"}}), nullptr);
  EXPECT_EQ(app.ok("app_status")["locale"], "en");
}

TEST_F(KeysScenario, ADataFolderWhosePathIsNotUtf8IsNamedWithReplacementCharacters) {
  // The byte FF occurs in no valid UTF-8 text, while an answer in JSON has to be UTF-8. EF BF BD
  // is the replacement character U+FFFD, one for the one bad byte. Both escapes end before the t
  // because t is not a hexadecimal digit.
  Headless app(dir_ / "da\xfft");
  EXPECT_EQ(app.ok("app_status")["data_dir"], (dir_ / "da\xEF\xBF\xBDt").string());
}

}  // namespace
}  // namespace pendrel::commands
