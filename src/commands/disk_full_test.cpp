// The data folder on a disk that fills up, driven through the built pendrel-headless: every save
// the full disk refuses keeps its code and says in its detail that the disk is full; the work
// session stays open, to be billed once space is freed.
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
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

}  // namespace
}  // namespace pendrel::commands
