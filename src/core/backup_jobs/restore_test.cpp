#include "core/backup_jobs/restore.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/backup_jobs/snapshot.h"
#include "core/device/device.h"
#include "core/keys/setup.h"
#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/spanish_reasons.h"
#include "testing/temp_dir.h"

namespace pendrel::backup {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

const char* const kPassword = "restore password";

// A data folder set up and unlocked, as a command's job sees it.
struct Folder {
  fs::path dir;
  std::optional<keys::OpenDatabase> slot;
  std::optional<std::string> session;
  keys::MemoryCredentialStore::Backing backing;
  keys::MemoryCredentialStore credentials{backing, "test"};
  keys::KdfParams kdf{8, 1, 1};
  std::function<util::TimePoint()> clock = [] { return std::chrono::system_clock::now(); };

  explicit Folder(fs::path d) : dir(std::move(d)) {}
  keys::KeyState state() { return keys::KeyState{dir, "1.0.0", slot, session, credentials, kdf, clock}; }
  void set_up() {
    keys::KeyState keys = state();
    keys::run_setup(keys, keys::ProfileInput{"Ana Ruiz", "ana@firm.es", "Firm", "B-1"}, kPassword, lockout::Locale::Es);
  }
  Manifest back_up_to(const fs::path& archive) {
    write_backup_archive(
        create_backup_snapshot({dir, slot->db, std::span<const std::uint8_t, 32>(slot->key.data(), 32), "1.0.0"}),
        archive);
    return open_backup_archive(archive);
  }
};

device::Device device_with(bool sync, bool full_pushed, std::int64_t cursor) {
  device::Device device{"d1", "token", "Office", {}};
  device.cloud.sync = sync;
  device.cloud.sync_full_pushed = full_pushed;
  device.cloud.sync_cursor = cursor;
  device.cloud.last_sync = "2026-03-01T10:00:00Z";
  return device;
}

TEST(Restore, DeviceFileTakesTheBackupsSyncPositionAndKeepsTheRest) {
  struct Case {
    const char* what;
    device::Device source;
    std::optional<std::int64_t> manifest_cursor;
  };
  const Case cases[] = {
      {"synced and fully pushed", device_with(true, true, 57), 57},
      {"sync off", device_with(false, true, 57), std::nullopt},
      {"never fully pushed", device_with(true, false, 57), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    Folder source(dir / "source");
    source.set_up();
    device::write_device_file(source.dir, c.source);
    const Manifest manifest = source.back_up_to(dir / "b.pendrel");
    EXPECT_EQ(manifest.sync_cursor, c.manifest_cursor);

    Folder target(dir / "target");
    target.set_up();
    device::write_device_file(target.dir, device_with(true, true, 900));
    keys::KeyState keys = target.state();
    ASSERT_TRUE(restore_backup_job(keys, dir / "b.pendrel", kPassword));
    const auto device = device::read_device_file(target.dir);
    ASSERT_TRUE(device);
    EXPECT_EQ(device->cloud.sync_cursor, c.manifest_cursor.value_or(0));
    EXPECT_EQ(device->cloud.sync_full_pushed, c.manifest_cursor.has_value());
    EXPECT_EQ(device->cloud.last_sync, "2026-03-01T10:00:00Z");
    EXPECT_EQ(device->device_id, "d1");
    EXPECT_FALSE(target.slot) << "the restore leaves the data locked";
  }
}

TEST(Restore, ItemsTheBackupLacksAreOnlyMovedAsideAndACloudDownloadIsRemovedAfterSuccess) {
  TempDir dir;
  Folder source(dir / "source");
  source.set_up();
  fs::remove(source.dir / "config.json");
  fs::create_directories(dir / "target" / "cloud");
  const fs::path archive = dir / "target" / "cloud" / "fetched.pendrel";
  const Manifest manifest = source.back_up_to(archive);
  ASSERT_EQ(manifest.files.size(), 2u) << "database and key file only (never the folder's mark)";

  Folder target(dir / "target");
  target.set_up();
  fs::create_directories(target.dir / "vault" / "ab");
  write_file(target.dir / "vault" / "ab" / ("ab" + std::string(30, '0')), "old sealed file");
  write_file(target.dir / "device.json", "not a device file");
  keys::KeyState keys = target.state();
  const std::string mark = read_file(target.dir / util::kDataFolderMarkName);

  // A wrong password changes nothing and keeps the download.
  try {
    restore_backup_job(keys, archive, "wrong");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidPassword);
  }
  EXPECT_TRUE(target.slot) << "still unlocked";
  EXPECT_TRUE(fs::exists(archive));

  const std::optional<fs::path> previous = restore_backup_job(keys, archive, kPassword);
  ASSERT_TRUE(previous);
  EXPECT_FALSE(fs::exists(target.dir / "config.json"));
  // The folder keeps its mark, and its new vault (empty here) gets it.
  EXPECT_EQ(read_file(target.dir / util::kDataFolderMarkName), mark);
  EXPECT_EQ(pendrel::testing::names_in(target.dir / "vault"), std::vector<std::string>{std::string(util::kDataFolderMarkName)});
  EXPECT_EQ(read_file(target.dir / "vault" / util::kDataFolderMarkName), mark);
  EXPECT_TRUE(fs::exists(*previous / "config.json"));
  EXPECT_EQ(read_file(*previous / "vault" / "ab" / ("ab" + std::string(30, '0'))), "old sealed file");
  EXPECT_EQ(read_file(target.dir / "device.json"), "not a device file") << "an unreadable device file is left alone";
  EXPECT_FALSE(fs::exists(target.dir / "cloud"));
  for (const auto& entry : fs::directory_iterator(target.dir)) {
    const std::string name = entry.path().filename();
    EXPECT_NE(name.rfind("restore-staging-", 0), 0u) << name;
  }
}

TEST(Restore, ACloudDownloadNamedThroughALinkIsRemovedToo) {
  // The archive's path reaches the data folder through a symbolic link: it is still the
  // download inside the cloud folder.
  TempDir dir;
  Folder source(dir / "source");
  source.set_up();
  fs::create_directories(dir / "target" / "cloud");
  fs::create_directory_symlink(dir / "target", dir / "linked");
  const fs::path archive = dir / "linked" / "cloud" / "fetched.pendrel";
  source.back_up_to(archive);
  Folder target(dir / "target");
  target.set_up();
  keys::KeyState keys = target.state();
  ASSERT_NO_THROW(restore_backup_job(keys, archive, kPassword));
  EXPECT_FALSE(fs::exists(target.dir / "cloud"));
}

// Every file a folder holds, by its path inside the folder.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return out;
}

// A copy of `archive` in which entry `name` holds other bytes of the same length. Each entry's
// ZIP checksum is written anew, so only the manifest's digest can tell.
void copy_with_altered_entry(const fs::path& archive, const fs::path& copy, const std::string& name) {
  ZipReader in(archive);
  StoredZipWriter out(copy);
  for (const ZipReader::Layout& layout : in.entries()) {
    const std::string& entry = layout.name;
    std::optional<ZipReader::Stream> stream = in.open(entry);
    ASSERT_TRUE(stream);
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(65536);
    for (std::size_t n; (n = stream->read(buffer)) > 0;) bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + n);
    if (entry == name) {
      ASSERT_FALSE(bytes.empty());
      bytes[bytes.size() / 2] ^= 0x01;
    }
    out.start_entry(entry);
    out.write(bytes);
  }
  out.finish();
}

// The archive is read once, each entry checked while it is extracted: an entry whose bytes do
// not match the manifest's digest, first or last, fails the restore before anything is
// switched, with the staging folder gone and the current data as it was.
TEST(Restore, AnEntryThatFailsItsDigestWhileExtractedLeavesTheDataAsItWas) {
  TempDir dir;
  Folder source(dir / "source");
  source.set_up();
  const std::string blob = "ab" + std::string(30, '1');
  fs::create_directories(source.dir / "vault" / "ab");
  write_file(source.dir / "vault" / "ab" / blob, std::string(300000, 's'));
  const Manifest manifest = source.back_up_to(dir / "good.pendrel");
  ASSERT_EQ(manifest.files.back().path, "vault/ab/" + blob) << "the vault's files come last";

  Folder target(dir / "target");
  target.set_up();
  fs::create_directories(target.dir / "vault" / "cd");
  write_file(target.dir / "vault" / "cd" / ("cd" + std::string(30, '2')), "current sealed file");
  const std::map<std::string, std::string> before = files_of(target.dir);

  // The last case flips a byte of the vault file in the archive as it lies on disk, its directory
  // left as it was: the bytes fail the manifest's BLAKE3, with the same outcome.
  for (const std::string& altered :
       {manifest.files.front().path, manifest.files.back().path, std::string("bytes on disk")}) {
    SCOPED_TRACE(altered);
    const fs::path archive = dir / "altered.pendrel";
    if (altered == "bytes on disk") {
      std::string bytes = read_file(dir / "good.pendrel");
      const std::size_t at = bytes.find(std::string(1000, 's'));
      ASSERT_NE(at, std::string::npos);
      bytes[at + 500] = 't';
      write_file(archive, bytes);
    } else {
      copy_with_altered_entry(dir / "good.pendrel", archive, altered);
    }
    keys::KeyState keys = target.state();
    try {
      restore_backup_job(keys, archive, kPassword);
      ADD_FAILURE() << "restored";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Validation);
      EXPECT_EQ(std::string(e.what()), "invalid input: backup is damaged");
    }
    EXPECT_TRUE(target.slot) << "still unlocked";
    EXPECT_EQ(files_of(target.dir), before) << "nothing switched, no staging folder, no previous folder";
  }

  // The good archive restores exactly the backed-up files.
  keys::KeyState keys = target.state();
  const std::optional<fs::path> previous = restore_backup_job(keys, dir / "good.pendrel", kPassword);
  ASSERT_TRUE(previous);
  for (const Entry& entry : manifest.files) {
    const std::string bytes = read_file(target.dir / entry.path);
    util::Blake3 hasher;
    hasher.update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    EXPECT_EQ(bytes.size(), entry.size) << entry.path;
    EXPECT_EQ(util::to_hex(hasher.finalize()), entry.blake3) << entry.path;
  }
  EXPECT_EQ(read_file(target.dir / "vault" / "ab" / blob), std::string(300000, 's'));
  EXPECT_EQ(read_file(target.dir / "keys.json"), read_file(source.dir / "keys.json"));
  EXPECT_EQ(read_file(*previous / "vault" / "cd" / ("cd" + std::string(30, '2'))), "current sealed file");
}

TEST(Restore, StagingLeftByADeadProcessIsRemovedUnlessAJournalNeedsIt) {
  TempDir dir;
  for (const char* name : {"backup-staging-20260301-100000", "restore-staging-20260301-100000-1"}) {
    fs::create_directories(dir / name);
    write_file(dir / name / "keys.json", "{}");
  }
  // A kill just before the journal's rename leaves its temporary file and an empty previous
  // folder: both go; a previous folder that holds data stays.
  fs::create_directories(dir / "previous-20260301-100000");
  write_file(dir / "previous-20260301-100000" / "keys.json", "{}");
  fs::create_directories(dir / "previous-20260301-100500");
  write_file(dir / "restore-journal.tmp", "{\"staging\":");
  fs::create_directories(dir / "backups");
  write_file(dir / "backup-staging-note.txt", "a file, not a folder");
  remove_stale_staging(dir.path());
  EXPECT_FALSE(fs::exists(dir / "backup-staging-20260301-100000"));
  EXPECT_FALSE(fs::exists(dir / "restore-staging-20260301-100000-1"));
  EXPECT_TRUE(fs::exists(dir / "previous-20260301-100000" / "keys.json"));
  EXPECT_FALSE(fs::exists(dir / "previous-20260301-100500"));
  EXPECT_FALSE(fs::exists(dir / "restore-journal.tmp"));
  EXPECT_TRUE(fs::exists(dir / "backups"));
  EXPECT_TRUE(fs::exists(dir / "backup-staging-note.txt"));

  fs::create_directories(dir / "restore-staging-20260301-110000");
  write_file(dir / "restore-journal.json", "{}");
  remove_stale_staging(dir.path());
  EXPECT_TRUE(fs::exists(dir / "restore-staging-20260301-110000"));
}


// A restore asked to stop at any point before the switch ends with cancelled and leaves
// everything as it was; from the switch on it is no longer asked and finishes.
TEST(Restore, ACancelBeforeTheSwitchLeavesTheDataAsItWas) {
  TempDir dir;
  Folder source(dir / "source");
  source.set_up();
  fs::create_directories(source.dir / "vault" / "ab");
  write_file(source.dir / "vault" / "ab" / ("ab" + std::string(30, '1')), std::string(3 * kStreamBuffer, 's'));
  source.back_up_to(dir / "b.pendrel");

  Folder target(dir / "target");
  target.set_up();
  const std::map<std::string, std::string> before = files_of(target.dir);
  // Cancelled at the first ask, then the second, and so on, until a restore is asked no more
  // after its last ask and finishes.
  for (int cancel_at = 1;; ++cancel_at) {
    SCOPED_TRACE(cancel_at);
    int asked = 0;
    keys::KeyState keys = target.state();
    try {
      restore_backup_job(keys, dir / "b.pendrel", kPassword, [&] { return ++asked >= cancel_at; });
    } catch (const AppError& e) {
      ASSERT_EQ(e.kind(), AppError::Kind::Cancelled) << e.what();
      EXPECT_TRUE(target.slot) << "still unlocked";
      EXPECT_EQ(files_of(target.dir), before) << "nothing switched, no staging folder, no previous folder";
      continue;
    }
    EXPECT_GT(cancel_at, 4) << "asked while reading each entry and between the steps";
    EXPECT_FALSE(target.slot) << "restored and locked";
    break;
  }
}

// A folder of a backup's work that cannot be made says why in the system's English words,
// whatever the user's language.
TEST(BackupWorkFolder, OneThatCannotBeMadeSaysWhyInEnglish) {
  TempDir dir;
  const testing::SpanishReasons spanish;
  if (!spanish.spoken()) GTEST_SKIP() << "the system's Spanish reasons are not installed here";
  const std::string base(300, 'n');  // longer than any file system takes
  try {
    create_unique_dir(dir.path(), base);
    FAIL() << "made";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_EQ(e.message(), "i/o error: File name too long: " + (dir.path() / base).string());
  }
}

}  // namespace
}  // namespace pendrel::backup
