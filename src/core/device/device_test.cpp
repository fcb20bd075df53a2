/*
 * Checks the device file through real files, with a fresh temporary folder for each test. Some
 * tests write a Device and compare the exact text or read it back; others put hand-made text or
 * special files in place and expect the reader to give no device. The last ones cover a leftover
 * temporary file and the update after a restore. Comparisons of whole Device values rely on its
 * defaulted equality, so they cover fields a test does not name.
 */
#include "core/device/device.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/util/app_error.h"
#include "testing/temp_dir.h"

namespace pendrel::device {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The three required members without braces, so that each case differs only in what with() adds.
constexpr const char* kIdentity = R"("device_id": "d1", "token": "t1", "name": "Office")";

// The added members must bring their own leading comma. Passing "} x" closes the object early and
// so makes a case with text after it.
std::string with(const std::string& members) { return "{" + std::string(kIdentity) + members + "}"; }

TEST(DeviceFile, WritesTheFixedLayoutAndReadsItBack) {
  TempDir dir;
  Device device{"d1", "t1", "Office", {}};
  device.cloud.auto_backup = true;
  device.cloud.last_error = "network";
  // A negative cursor shows that the sign survives the round trip.
  device.cloud.sync_cursor = -1;
  write_device_file(dir.path(), device);
  // The whole text is compared, so a change in member order, indentation or null handling fails
  // here. The unset detail members do not appear at all.
  EXPECT_EQ(testing::read_file(dir / "device.json"),
            "{\n  \"device_id\": \"d1\",\n  \"token\": \"t1\",\n  \"name\": \"Office\",\n  \"cloud\": {\n"
            "    \"auto\": true,\n    \"last_success\": null,\n    \"last_attempt\": null,\n"
            "    \"last_error\": \"network\",\n    \"sync\": false,\n    \"sync_cursor\": -1,\n"
            "    \"sync_full_pushed\": false,\n    \"last_sync\": null,\n    \"sync_error\": null\n  }\n}");
  EXPECT_EQ(read_device_file(dir.path()), device);
  EXPECT_FALSE(fs::exists(dir / "device.tmp"));
}

// A failure's detail follows the fixed members, only when there is one, and reads back.
TEST(DeviceFile, AFailuresDetailIsWrittenAfterTheFixedMembersAndReadBack) {
  TempDir dir;
  Device device{"d1", "t1", "Office", {}};
  device.cloud.last_error = "database";
  device.cloud.last_error_detail = "disk_full";
  device.cloud.sync_error = "io";
  device.cloud.sync_error_detail = "disk_full";
  write_device_file(dir.path(), device);
  const std::string text = testing::read_file(dir / "device.json");
  // The expected piece runs to the closing braces, which proves that nothing follows the two
  // details.
  EXPECT_NE(text.find("\"sync_error\": \"io\",\n    \"last_error_detail\": \"disk_full\",\n"
                      "    \"sync_error_detail\": \"disk_full\"\n  }\n}"),
            std::string::npos)
      << text;
  EXPECT_EQ(read_device_file(dir.path()), device);
}

TEST(DeviceFile, UnreadableFilesAreNoDeviceAndMissingPreferencesTakeTheirDefaults) {
  TempDir dir;
  EXPECT_FALSE(read_device_file(dir.path()));
  // In turn: no text, no members, a root that is not an object, a missing name, a null token, and
  // a repeated member, refused even though both values agree.
  const char* unreadable[] = {
      "", "{}", "[]", R"({"device_id": "d1", "token": "t1"})",
      R"({"device_id": "d1", "token": null, "name": "n"})",
      R"({"device_id": "d1", "device_id": "d1", "token": "t1", "name": "n"})",
  };
  for (const char* text : unreadable) {
    testing::write_file(dir / "device.json", text);
    EXPECT_FALSE(read_device_file(dir.path())) << text;
  }
  // Each text has a valid identity, so the rest is what gets it refused. The number 1e3 is whole
  // but written with an exponent, and 9223372036854775808 is one past the signed maximum.
  for (const std::string& text :
       {with(R"(, "cloud": {"sync": true})"), with(R"(, "cloud": {"auto": true, "sync_cursor": 1.5})"),
        with(R"(, "cloud": {"auto": true, "sync_cursor": 9223372036854775808})"),
        with(R"(, "cloud": {"auto": true, "sync_cursor": 1e3})"), with(R"(, "cloud": null)"),
        with(R"(, "cloud": {"auto": true, "auto": false})"), with("} x")}) {
    testing::write_file(dir / "device.json", text);
    EXPECT_FALSE(read_device_file(dir.path())) << text;
  }

  // An unknown member, even a nested one, and white space after the object do not stop the
  // reading.
  testing::write_file(dir / "device.json", with(R"(, "extra": [1, {"x": 2}])") + " \n");
  std::optional<Device> device = read_device_file(dir.path());
  ASSERT_TRUE(device);
  EXPECT_EQ(device->cloud, CloudPrefs{});
  // The lowest signed 64-bit value is still a valid cursor, so the lower end of the range is open
  // to its last number.
  testing::write_file(dir / "device.json",
                      with(R"(, "cloud": {"auto": true, "sync_cursor": -9223372036854775808, "other": 1})"));
  device = read_device_file(dir.path());
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->cloud.auto_backup);
  EXPECT_EQ(device->cloud.sync_cursor, INT64_MIN);
}

TEST(DeviceFile, OnlyASmallRegularFileIsReadAndNothingElseWaitsOrGrows) {
  TempDir dir;
  const fs::path file = dir / "device.json";
  // Opening a pipe for reading normally waits for a writer, so a plain blocking open would hang
  // this test instead of failing it.
  ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
  EXPECT_FALSE(read_device_file(dir.path())) << "a pipe is never opened for reading";
  fs::remove(file);
  // Reading this target never reaches an end, so a reader without a type check or a bound would
  // not return.
  fs::create_symlink("/dev/zero", file);
  EXPECT_FALSE(read_device_file(dir.path())) << "a device never fills memory";
  fs::remove(file);
  fs::create_directory(file);
  EXPECT_FALSE(read_device_file(dir.path()));
  fs::remove(file);
  // A file past the size bound is refused, however valid its start.
  testing::write_file(file, with(R"(, "extra": ")" + std::string(70 * 1024, 'x') + R"(")"));
  EXPECT_FALSE(read_device_file(dir.path()));
  // The same identity without the padding is read, so the 71680 added characters alone caused the
  // refusal above.
  testing::write_file(file, with(""));
  EXPECT_TRUE(read_device_file(dir.path()));
}

TEST(DeviceFile, ALeftoverTemporaryFileDoesNotHinderTheNextWrite) {
  TempDir dir;
  // This text is not JSON, so the successful read below shows that none of it reached device.json.
  testing::write_file(dir / "device.tmp", "half written");
  write_device_file(dir.path(), Device{"d1", "t1", "Office", {}});
  EXPECT_TRUE(read_device_file(dir.path()));
  EXPECT_FALSE(fs::exists(dir / "device.tmp"));
}

TEST(DeviceFile, RestoreSetsTheSyncPositionAndKeepsEverythingElse) {
  TempDir dir;
  Device device{"d1", "t1", "Office", {}};
  device.cloud.auto_backup = true;
  device.cloud.sync = true;
  device.cloud.sync_cursor = 99;
  device.cloud.sync_full_pushed = true;
  device.cloud.last_sync = "2026-01-01T00:00:00Z";
  write_device_file(dir.path(), device);

  // The cursor goes from 99 down to 41: the restored position replaces the old one even when it is
  // lower.
  Device restored = update_device_after_restore(dir.path(), 41);
  EXPECT_EQ(restored.cloud.sync_cursor, 41);
  EXPECT_TRUE(restored.cloud.sync_full_pushed);
  restored = update_device_after_restore(dir.path(), std::nullopt);
  EXPECT_EQ(restored.cloud.sync_cursor, 0);
  EXPECT_FALSE(restored.cloud.sync_full_pushed);
  // The expected value is the original with just these two fields changed, so the comparison also
  // proves that last_sync and both switches were kept.
  device.cloud.sync_cursor = 0;
  device.cloud.sync_full_pushed = false;
  EXPECT_EQ(read_device_file(dir.path()), device);

  fs::remove(dir / "device.json");
  // With no file to read, the update must throw and must not create one.
  EXPECT_THROW(update_device_after_restore(dir.path(), 1), AppError);
  EXPECT_FALSE(fs::exists(dir / "device.json"));
}

}  // namespace
}  // namespace pendrel::device
