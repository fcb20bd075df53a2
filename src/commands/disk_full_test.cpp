// The data folder on a disk that fills up, driven through the built pendrel-headless: every save
// the full disk refuses keeps its code and says in its detail that the disk is full; the work
// session stays open, to be billed once space is freed. A backup, a sync pass or a cloud backup
// the disk has no room for says so too, at once, in its answer and in the cloud status, though
// the disk refuses the record of it; once the record can be written, it keeps that detail.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/cloud_fake.h"
#include "testing/eventually.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::Headless;

const json kDiskFullProfile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                               {"bar_number", "B-1"}};

// A device of the cloud service, so that its preferences are written to device.json.
void write_linked_device(const fs::path& data) {
  std::ofstream(data / "device.json") << R"({"device_id": "d1", "token": "t1", "name": "Office", "cloud": {
    "auto": false, "last_success": null, "last_attempt": null, "last_error": null, "sync": false,
    "sync_cursor": 0, "sync_full_pushed": false, "last_sync": null, "sync_error": null}})";
}

TEST(DiskFull, EverySaveAFullDiskRefusesSaysSoAndGoesThroughOnceSpaceIsFreed) {
  testing::TempDir dir;
  testing::SmallDisk disk(dir.path() / "disk", 32u << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  const fs::path data = disk.path() / "data";
  Headless app(data);
  app.ok("setup", {{"profile", kDiskFullProfile}, {"password", test_support::kPassword}, {"locale", "es"}});
  write_linked_device(data);
  const json archive = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"}}}});
  const std::string session = app.ok("open_archive", {{"id", archive["archive"]["id"]}})["session"]["id"];
  // A file of the lawyer's elsewhere, staged for import as the open dialog answers it.
  const fs::path letter = dir.path() / "letter.txt";
  std::ofstream(letter) << std::string(256 * 1024, 'l');
  app.control({{"dialog", {{"open", json::array({letter.string()})}}}});
  const json picked = app.ok("pick_files");

  ASSERT_TRUE(disk.fill());
  json profile = kDiskFullProfile;
  profile["firm_name"] = "Ruiz & Asociados";
  const json bill = {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}}};
  struct Case {
    const char* command;
    json args;
    const char* code;
  };
  const Case cases[] = {
      {"update_profile", {{"profile", profile}}, "database"},
      {"close_session", bill, "database"},
      {"import_pending",
       {{"token", picked["token"]}, {"archiveId", archive["archive"]["id"]}, {"caseId", nullptr}, {"skip", json::array()}},
       "io"},
      {"cloud_backup_set_auto", {{"on", false}}, "io"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const json answer = app.call(c.command, c.args);
    ASSERT_TRUE(answer.contains("err") && answer["err"].is_object()) << answer.dump();
    EXPECT_EQ(answer["err"]["code"], c.code) << answer.dump();
    EXPECT_EQ(answer["err"]["detail"], "disk_full") << answer.dump();
  }
  // Left unbilled, the session is still the open one.
  EXPECT_EQ(app.ok("current_session")["session"]["id"], session);

  disk.free_up();
  EXPECT_EQ(app.ok("update_profile", {{"profile", profile}})["firm_name"], "Ruiz & Asociados");
  EXPECT_EQ(app.ok("close_session", bill)["id"], session);
}

// The window closed without billing on a full disk: the close's time is kept in the record the
// opening prepared, and the next start bills the session up to it, not to the last activity the
// database took; without that record the close says the session will be billed up to that
// activity, and the next start does so.
TEST(DiskFull, AWindowClosedWithoutBillingIsBilledUpToWhatTheCloseSaid) {
  struct Case {
    const char* why;
    bool record_prepared;
    bool recorded;
    const char* billed_until;
    int duration_s;
  };
  const Case cases[] = {
      {"the record the opening prepared takes the close", true, true, "2026-03-02T09:02:00Z", 120},
      {"no record to take it", false, false, "2026-03-02T09:00:00Z", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    testing::TempDir dir;
    testing::SmallDisk disk(dir.path() / "disk", 32u << 20);
    if (!disk.made()) GTEST_SKIP() << disk.why_not();
    const fs::path data = disk.path() / "data";
    Headless app(data);
    app.control({{"clock", "2026-03-02T09:00:00Z"}});
    app.ok("setup", {{"profile", kDiskFullProfile}, {"password", test_support::kPassword}, {"locale", "es"}});
    const json archive = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"}}}});
    const std::string session = app.ok("open_archive", {{"id", archive["archive"]["id"]}})["session"]["id"];
    if (!c.record_prepared) fs::remove(data / "unbilled-close");

    ASSERT_TRUE(disk.fill());
    app.control({{"advance", 120}});
    EXPECT_EQ(app.code("heartbeat"), "database") << "the two minutes worked do not reach the database";
    const json left = app.ok("leave_session_unbilled", {{"sessionId", session}});
    EXPECT_EQ(left["recorded"], c.recorded);
    EXPECT_EQ(left["billed_until"], c.billed_until);

    // The next start, with space freed.
    app.control({{"advance", 3600}});
    app.control({{"restart", true}});
    disk.free_up();
    app.ok("unlock", {{"password", test_support::kPassword}});
    const json open = app.ok("current_session");
    EXPECT_EQ(open["orphaned"], true);
    EXPECT_EQ(open["left_unbilled_at"], c.recorded ? json(c.billed_until) : json(nullptr));
    const json preview = app.ok("close_preview", {{"sessionId", session}});
    EXPECT_EQ(preview["ends_at"], c.billed_until);
    EXPECT_EQ(preview["duration_s"], c.duration_s);
  }
}

// A cloud status once no transfer runs.
json idle_status(Headless& app) {
  json status;
  EXPECT_TRUE(testing::eventually([&] {
    status = app.ok("cloud_backup_state");
    return status["busy"].is_null();
  }));
  return status;
}

TEST(DiskFull, ABackupASyncOrACloudBackupTheDiskHasNoRoomForSaysSoAtOnce) {
  testing::TempDir dir;
  testing::SmallDisk disk(dir.path() / "disk", 32u << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  pendrel::testing::CloudFake cloud;
  cloud.add_device("t1", "Office");
  const fs::path data = disk.path() / "data";
  const std::vector<std::string> env = {"PENDREL_CLOUD_BASE=" + cloud.base(), "PENDREL_CLOUD_SECOND_MS=1",
                                        "PENDREL_CLOUD_LOOPS=0"};
  auto app = std::make_unique<Headless>(data, env);
  app->ok("setup", {{"profile", kDiskFullProfile}, {"password", test_support::kPassword}, {"locale", "es"}});
  write_linked_device(data);
  app->ok("cloud_sync_set", {{"on", true}});
  idle_status(*app);
  // Enough records that no copy of the database fits in what is left free.
  for (int i = 0; i < 60; ++i) {
    app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Cliente " + std::to_string(i)},
                                          {"reference", std::string(10000, 'r')}}}});
  }

  // However little room is left, where the copy fails (making its file, within it, or writing
  // its version) the disk is said to be full.
  for (const std::size_t free_bytes : {std::size_t{0}, std::size_t{64} << 10, std::size_t{384} << 10}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    ASSERT_TRUE(disk.fill(free_bytes));
    const json answer = app->call("backup_now");
    disk.free_up();
    ASSERT_TRUE(answer.contains("err")) << answer.dump();
    EXPECT_EQ(answer["err"]["detail"], "disk_full") << answer.dump();
  }

  // Not a byte left: device.json cannot take the outcome, and the status says it all the same.
  ASSERT_TRUE(disk.fill());
  const json pass = app->ok("cloud_sync_now");
  EXPECT_EQ(pass["outcome"], "failed") << pass.dump();
  EXPECT_EQ(pass["detail"], "disk_full") << pass.dump();
  json status = app->ok("cloud_backup_state");
  EXPECT_EQ(status["sync_error"], pass["code"]) << status.dump();
  EXPECT_EQ(status["sync_error_detail"], "disk_full") << status.dump();
  app->ok("cloud_backup_now");
  status = idle_status(*app);
  EXPECT_EQ(status["last_error_detail"], "disk_full") << status.dump();
  disk.free_up();

  // Room for device.json but not for the backup: the record keeps the detail, which the next
  // start reads.
  ASSERT_TRUE(disk.fill(64u << 10));
  app->ok("cloud_backup_now");
  EXPECT_EQ(idle_status(*app)["last_error_detail"], "disk_full");
  disk.free_up();
  app.reset();
  app = std::make_unique<Headless>(data, env);
  app->ok("unlock", {{"password", test_support::kPassword}});
  status = app->ok("cloud_backup_state");
  EXPECT_TRUE(status["last_error"].is_string()) << status.dump();
  EXPECT_EQ(status["last_error_detail"], "disk_full") << status.dump();
}

}  // namespace
}  // namespace pendrel::commands
