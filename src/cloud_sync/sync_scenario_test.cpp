// Two computers of one lawyer, each a pendrel-headless on its own data folder, syncing
// through one loopback fake of the cloud service.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "core/keys/device.h"
#include "testing/cloud_fake.h"
#include "testing/temp_dir.h"

namespace pendrel::cloud_sync {
namespace {

namespace fs = std::filesystem;
using commands::test_support::Headless;
using Json = Headless::Json;

const std::string kPassword = "correct horse";

// One simulated machine. The app holds nothing until start, and a reset ends that run while its
// folder stays for the next.
struct Computer {
  fs::path dir;
  std::unique_ptr<Headless> app;
};

// Both computers use the same fake, so what one pass sends is there for the other's next pass.
// After SetUp both are unlocked at 11:00 without periodic passes, and a test decides when each one
// syncs.
class TwoComputers : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.add_device("tok-a", "Office");
    fake.add_device("tok-b", "Laptop");
    // The first computer is set up; the second starts from a copy of its data folder (both
    // hold the same database key, as after a restore).
    a.dir = root.path() / "a";
    b.dir = root.path() / "b";
    fs::create_directories(a.dir);
    {
      // The braces end this Headless before its folder is copied, so the copy is not taken from
      // under a live one.
      Headless setup(a.dir);
      setup.control({{"clock", "2026-01-05T10:00:00Z"}});
      const Json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                            {"bar_number", "B-1"}};
      setup.ok("setup", {{"profile", profile}, {"password", kPassword}, {"locale", "es"}});
    }
    // The copy makes b's folder itself. It comes before the device files, so b starts with the
    // shared data but is given an id and token of its own.
    fs::copy(a.dir, b.dir, fs::copy_options::recursive);
    write_device(a.dir, "dev-a", "tok-a", "Office");
    write_device(b.dir, "dev-b", "tok-b", "Laptop");
    start(a, "2026-01-05T11:00:00Z");
    start(b, "2026-01-05T11:00:00Z");
  }

  // The token has to be one that SetUp registered with the fake. Sync is switched on in the file,
  // so the tests need no command for it.
  static void write_device(const fs::path& dir, const std::string& id, const std::string& token, const std::string& name) {
    keys::Device d;
    d.device_id = id;
    d.token = token;
    d.name = name;
    d.cloud.sync = true;
    keys::write_device_file(dir, d);
  }

  void start(Computer& c, const std::string& clock, bool loops = false) {
    // The new Headless is built before the assignment destroys an old one. A test that restarts a
    // computer must therefore reset the app first, or two would use one folder for a moment.
    c.app = std::make_unique<Headless>(
        c.dir, std::vector<std::string>{"PENDREL_CLOUD_BASE=" + fake.base(), "PENDREL_CLOUD_SECOND_MS=" + second_ms,
                                        std::string("PENDREL_CLOUD_LOOPS=") + (loops ? "1" : "0")});
    // Set before the unlock, so that whatever the unlock stamps already carries the test's time.
    c.app->control({{"clock", clock}});
    c.app->ok("unlock", {{"password", kPassword}});
  }

  // An outcome such as "off" also comes back as a successful answer, so callers check the
  // "outcome" member themselves.
  Json sync(Computer& c) { return c.app->ok("cloud_sync_now"); }

  // Members are destroyed in reverse order: the computers end first, then the temporary folder and
  // the fake they were using.
  pendrel::testing::CloudFake fake;
  pendrel::testing::TempDir root;
  // Read when an app starts, so a change only reaches later starts. At "1" the periodic pass comes
  // every 120 ms.
  std::string second_ms = "1";
  Computer a, b;
};

TEST_F(TwoComputers, AnArchiveMadeOnOneAppearsOnTheOtherWithTheMergedEvent) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  Json first = sync(a);
  EXPECT_EQ(first["outcome"], "done") << first.dump();
  EXPECT_EQ(first["sent"], true);
  EXPECT_GE(fake.change_count(), 1u);

  Json second = sync(b);
  ASSERT_EQ(second["outcome"], "done") << second.dump();
  ASSERT_FALSE(second["merged"].empty()) << second.dump();
  // The merged entry names the computer that sent the change, not the one that received it.
  EXPECT_EQ(second["merged"][0]["device"], "Office");
  EXPECT_GE(second["merged"][0]["changes"].get<std::uint64_t>(), 1u);
  ASSERT_TRUE(b.app->wait_event("sync-merged"));
  EXPECT_EQ(b.app->ok("get_archive", {{"id", id}})["archive"]["display_name"], "Marta Gil");

  // The status after the passes: sync on, nothing running, last_sync recorded.
  Json status = b.app->ok("cloud_backup_state");
  EXPECT_EQ(status["activated"], true);
  EXPECT_TRUE(status["busy"].is_null());
  EXPECT_EQ(status["sync"], true);
  EXPECT_EQ(status["last_sync"], "2026-01-05T11:00:00Z");
  EXPECT_TRUE(status["sync_error"].is_null());

  // No request to storage ever carried the device token.
  for (const auto& r : fake.requests()) {
    if (r.server == "storage") {
      EXPECT_FALSE(r.headers.contains("authorization")) << r.path;
    }
  }
}

TEST_F(TwoComputers, EditsOfDifferentFieldsOnBothComputersAreMergedFieldByField) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  sync(a);
  sync(b);
  // The edits carry times five minutes apart, b's being the later one.
  a.app->control({{"clock", "2026-01-05T12:00:00Z"}});
  b.app->control({{"clock", "2026-01-05T12:05:00Z"}});
  // Each edit happens within a work session on the archive, closed (and billed) before the pass.
  auto edit = [&](Computer& c, const Json& input) {
    std::string session = c.app->ok("open_archive", {{"id", id}})["session"]["id"];
    c.app->ok("update_archive", {{"id", id}, {"input", input}});
    c.app->ok("close_session", {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                                {"summary", "update"}, {"caseId", nullptr}});
  };
  edit(a, {{"kind", "person"}, {"display_name", "Marta Gil Soler"}});
  // This input repeats the old name beside the new reference. Were the later record taken whole,
  // "Marta Gil" would replace a's "Marta Gil Soler"; only the field b really changed may count.
  edit(b, {{"kind", "person"}, {"display_name", "Marta Gil"}, {"reference", "R-7"}});
  // Three passes are needed: a sends the name, b fetches it and sends the reference, and a fetches
  // the reference. Without the last one a would still lack "R-7".
  sync(a);
  sync(b);
  sync(a);
  for (Computer* c : {&a, &b}) {
    Json archive = c->app->ok("get_archive", {{"id", id}})["archive"];
    EXPECT_EQ(archive["display_name"], "Marta Gil Soler");
    EXPECT_EQ(archive["reference"], "R-7");
  }
}

TEST_F(TwoComputers, ARateLimitedFeedIsAskedAgainAfterRetryAfter) {
  fake.script({.method = "GET", .path_prefix = "/v1/sync/changes", .status = 429,
               .body = R"({"error":{"code":"rate_limited"}})", .retry_after = "2"});
  Json outcome = sync(a);
  EXPECT_EQ(outcome["outcome"], "done") << outcome.dump();
  int feed_requests = 0;
  // rfind with position 0 tests for the prefix only, and each match adds 1.
  for (const auto& r : fake.requests()) feed_requests += r.path.rfind("/v1/sync/changes", 0) == 0;
  // The refused request and its repeat make two; further feed requests are allowed.
  EXPECT_GE(feed_requests, 2);
}

TEST_F(TwoComputers, SyncOffAndBusyOutcomes) {
  write_device(a.dir, "dev-a", "tok-a", "Office");
  Json status = a.app->ok("cloud_sync_set", {{"on", false}});
  EXPECT_EQ(status["sync"], false);
  // The whole answer is compared, so a pass that is off reports no other member.
  EXPECT_EQ(sync(a), Json({{"outcome", "off"}}));
  EXPECT_EQ(a.app->ok("cloud_sync_before_close"), false);
}

}  // namespace
}  // namespace pendrel::cloud_sync

namespace pendrel::cloud_sync {
namespace {

TEST_F(TwoComputers, ThePeriodicPassBringsChangesWithoutACommand) {
  a.app->ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}});
  sync(a);
  // A new run of the second computer with its periodic pass (every 120 ms here).
  b.app.reset();
  start(b, "2026-01-05T11:30:00Z", true);
  // The event can only come from the periodic pass, as b is sent no sync command here.
  EXPECT_TRUE(b.app->wait_event("sync-merged", 20000));
  Json list = b.app->ok("list_archives", {{"query", nullptr}, {"kind", nullptr}});
  EXPECT_NE(list.dump().find("Acme"), std::string::npos) << list.dump();
}

}  // namespace
}  // namespace pendrel::cloud_sync
