#include "core/util/drive.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;

// A drive is told by its file system's UUID wherever its device is, by its type and source where
// it has no device, and not at all where its device's file system shows no UUID: a device's
// name alone would pass another stick put in its place for this one.
TEST(DriveInMountinfo, TellsADriveByItsFileSystemAndNeverByItsDevicesName) {
  const std::map<std::string, std::string> uuids = {
      {"/dev/sda2", "1b2c3d4e-0000-4000-8000-00000000abcd"},
      {"/dev/loop3", "7F67-BF92"},
      {"/dev/sdc1", "7F67-BF92"},  // the same stick put in again on another port
      {"/dev/sdd1", "0000-0000"},  // a stick formatted without a serial
  };
  const auto uuid_of = [&](const std::string& device) {
    const auto found = uuids.find(device);
    return found == uuids.end() ? std::string() : found->second;
  };
  const std::string table =
      "21 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
      "3 21 0:5 / /proc rw - proc proc rw\n"
      "36 21 7:3 / /media/ana/PENDRIVE rw,nosuid - fuseblk /dev/loop3 rw,user_id=0\n"
      "37 21 8:33 / /media/ana/STICK rw shared:7 master:2 - exfat /dev/sdc1 rw\n"
      "38 21 8:17 / /media/ana/OLD rw - vfat /dev/sdb1 rw\n"
      "39 21 0:50 / /mnt/oficina rw - cifs //servidor/Mis\\040Documentos rw\n"
      "40 21 0:51 / /mnt/nas rw - nfs4 nas:/export/despacho rw\n"
      "41 21 0:52 / /home/ana/Vista rw - fuse.bindfs /home/ana/Fuente rw\n"
      "42 21 0:53 / /media/cut rw -\n"
      "43 21 0:54 / /media/odd rw no-dash-here\n"
      "44 21 8:49 / /media/ana/CERO rw - exfat /dev/sdd1 rw\n"
      "45 21 0:55 / /run/user/1000/telefono rw - fuse.jmtpfs jmtpfs rw\n"
      "46 21 0:56 / /run/user/1000/gvfs rw - fuse.gvfsd-fuse gvfsd-fuse rw\n"
      "47 21 0:57 / /home/ana/Remoto rw - fuse.sshfs ana@servidor:/docs rw\n"
      "48 1 254:0 / / rw - ext4 /dev/vda rw\n"
      "49 48 254:0 /srv /mnt/srv rw - ext4 /dev/vda rw\n";
  const struct {
    long mount;
    const char* drive;
  } cases[] = {
      {21, "uuid:1b2c3d4e-0000-4000-8000-00000000abcd"},
      {3, "proc:proc"},  // not the line of mount 36 or 37, which start alike
      {36, "uuid:7F67-BF92"},
      {37, "uuid:7F67-BF92"},
      {38, ""},  // a device whose file system shows no UUID here
      {39, "cifs://servidor/Mis Documentos"},
      {40, "nfs4:nas:/export/despacho"},
      {41, "fuse.bindfs:/home/ana/Fuente"},
      {42, ""},  // no type or source
      {43, ""},
      {44, ""},  // a serial of zeros: every such stick's
      {45, ""},  // phones: the driver's name, the same for every phone
      {46, ""},
      {47, "fuse.sshfs:ana@servidor:/docs"},
      {48, "root:ext4"},  // the system's own root, whose UUID cannot be read here
      {49, "root:ext4"},  // a folder of it shown elsewhere
      {99, ""},  // no such mount
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("mount " + std::to_string(c.mount));
    EXPECT_EQ(drive_in_mountinfo(table, c.mount, uuid_of), c.drive);
  }
  EXPECT_EQ(drive_in_mountinfo("", 21, uuid_of), "");
}

// The one reading of the mount table: each mount with its place, and the mount that shows a
// path by its name (the deepest place above it; of two at one place, the later).
TEST(MountsIn, ReadsEachMountAndFindsTheOneThatShowsAPath) {
  const std::vector<MountEntry> mounts = mounts_in(
      "21 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      "not a mount line\n"
      "36 21 0:50 /Compartida /mnt/Mi\\040Oficina rw - cifs //servidor/docs rw\n"
      "37 21 8:33 / /media/ana/STICK rw - exfat /dev/sdc1 rw\n"
      "38 21 8:49 / /media/ana/STICK rw - vfat /dev/sdd1 rw\n"
      "39 21 0:51 / /media/cut rw\n");
  ASSERT_EQ(mounts.size(), 5u);
  EXPECT_EQ(mounts[1].id, 36);
  EXPECT_EQ(mounts[1].device, "0:50");
  EXPECT_EQ(mounts[1].root, "/Compartida");
  EXPECT_EQ(mounts[1].point, "/mnt/Mi Oficina");
  EXPECT_EQ(mounts[1].type, "cifs");
  EXPECT_EQ(mounts[1].source, "//servidor/docs");
  EXPECT_EQ(mounts[4].type, "");
  const auto holding = [&](const char* path) {
    const MountEntry* mount = mount_holding(path, mounts);
    return mount == nullptr ? -1L : mount->id;
  };
  EXPECT_EQ(holding("/mnt/Mi Oficina/Actas/Acta.pdf"), 36);
  EXPECT_EQ(holding("/mnt/Mi Oficinas/Acta.pdf"), 21);
  EXPECT_EQ(holding("/media/ana/STICK/Acta.pdf"), 38);
  EXPECT_EQ(holding("/media/ana/STICK"), 38);
  EXPECT_EQ(holding("/home/ana"), 21);
  EXPECT_EQ(mount_holding("/home/ana", {}), nullptr);
}

TEST(UnescapedMountField, ReadsTheOctalEscapesOfTheMountTable) {
  EXPECT_EQ(unescaped_mount_field("/media/ana/MI\\040USB"), "/media/ana/MI USB");
  EXPECT_EQ(unescaped_mount_field("a\\011b\\012c\\134d"), "a\tb\nc\\d");
  EXPECT_EQ(unescaped_mount_field("plain\\04"), "plain\\04");  // cut short: as it reads
  EXPECT_EQ(unescaped_mount_field("\\999"), "\\999");
}

// Real exFAT sticks, each formatted anew: a stick is the same drive wherever it is mounted and on
// whatever loop device, and another stick at its very place is another drive; the folder of
// its mount point, the stick away, is on the drive that holds that folder.
TEST(DriveOf, AStickIsItselfOnAnyDeviceAndAnotherStickAtItsPlaceIsNot) {
  testing::TempDir dir;
  const fs::path at = dir / "PENDRIVE";
  testing::ExFatVolume first(dir / "first.img", at);
  if (!first.mount()) GTEST_SKIP() << first.why_not();
  fs::create_directories(at / "Expedientes");
  const std::string drive = drive_of(at / "Expedientes");
  if (drive.empty()) GTEST_SKIP() << "the stick's file system shows no identity here";
  EXPECT_TRUE(drive.starts_with("uuid:")) << drive;
  EXPECT_EQ(drive_of(at), drive);

  ASSERT_TRUE(first.mount());  // put back, on another loop device
  EXPECT_EQ(drive_of(at / "Expedientes"), drive);

  first.unmount();
  const std::string place = drive_of(at);
  EXPECT_NE(place, drive);
  EXPECT_EQ(place, drive_of(dir.path()));

  testing::ExFatVolume second(dir / "second.img", at);
  ASSERT_TRUE(second.mount()) << second.why_not();
  const std::string other = drive_of(at);
  EXPECT_NE(other, "");
  EXPECT_NE(other, drive);
  EXPECT_NE(other, place);
}

TEST(DriveOf, IsUnknownForAFolderThatCannotBeOpened) {
  testing::TempDir dir;
  EXPECT_EQ(drive_of(dir / "missing"), "");
  EXPECT_EQ(drive_of(-1), "");
}

}  // namespace
}  // namespace pendrel::util
