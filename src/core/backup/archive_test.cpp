#include <sys/stat.h>
#include <zip.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/backup/archive_format.h"
#include "core/backup/reader.h"
#include "core/backup/zip_writer.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/temp_dir.h"

namespace pendrel::backup {
namespace {

using pendrel::testing::read_file;
using pendrel::testing::TempDir;
namespace fs = std::filesystem;

TEST(BackupEntryName, OnlyTheFixedFilesAndVaultFilesUnderTheirOwnPrefix) {
  struct Case {
    const char* name;
    bool allowed;
  };
  const Case cases[] = {
      {"pendrel.db", true},
      {"keys.json", true},
      {"config.json", true},
      {"vault/ab/ab0123456789abcdef0123456789abcd", true},
      {"vault/Ab/Ab0123456789abcdef0123456789ABCD", true},
      {"vault/ab/cd0123456789abcdef0123456789abcd", false},  // prefix differs
      {"vault/AB/ab0123456789abcdef0123456789abcd", false},  // case differs
      {"vault/ab/ab0123456789abcdef0123456789abcd/x", false},
      {"vault/ab/ab0123456789abcdef0123456789abc", false},
      {"vault/ab/ab0123456789abcdef0123456789abcg", false},
      {"vault/", false},
      {"manifest.json", false},
      {"../keys.json", false},
      {"/pendrel.db", false},
      {"vault/../ab0123456789abcdef0123456789abcdef", false},
      {"vault\\ab\\ab0123456789abcdef0123456789abcd", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_allowed_backup_entry(c.name), c.allowed) << c.name;
}

TEST(BackupManifest, IsWrittenIndentedInItsOrderAndReadBack) {
  Manifest m;
  m.app_version = "1.2.3";
  m.schema_version = 12;
  m.created_at = "2026-03-01T10:00:00Z";
  m.firm_name = "Pérez \"y\" Asociados";
  m.attachments = 2;
  m.files = {{"pendrel.db", 4096, std::string(64, 'a')}};
  const std::string text = write_backup_manifest(m);
  EXPECT_EQ(text,
            "{\n  \"format\": \"pendrel-backup\",\n  \"version\": 1,\n  \"app_version\": \"1.2.3\",\n"
            "  \"schema_version\": 12,\n  \"created_at\": \"2026-03-01T10:00:00Z\",\n"
            "  \"firm_name\": \"Pérez \\\"y\\\" Asociados\",\n  \"attachments\": 2,\n  \"files\": [\n    {\n"
            "      \"path\": \"pendrel.db\",\n      \"size\": 4096,\n      \"blake3\": \"" +
                std::string(64, 'a') + "\"\n    }\n  ]\n}");
  EXPECT_EQ(manifest_from_json(text), m);
  m.sync_cursor = 57;
  EXPECT_NE(write_backup_manifest(m).find("\"sync_cursor\": 57\n}"), std::string::npos);
  EXPECT_EQ(manifest_from_json(write_backup_manifest(m)), m);
}

TEST(BackupManifest, ReaderAcceptsOnlyWellTypedManifests) {
  const std::string files = R"("files": [{"path": "pendrel.db", "size": 1, "blake3": "x"}])";
  const std::string head = R"("format": "pendrel-backup", "version": 1, "app_version": "1", "schema_version": 3,
      "created_at": "t", "firm_name": "", "attachments": -1, )";
  struct Case {
    std::string text;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"{" + head + files + "}", true},
      {"{" + head + files + R"(, "own": [1, 2], "sync_cursor": null})", true},
      {"  {" + head + files + R"(, "sync_cursor": -5} )" "\n", true},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0, [["pendrel.db", 1, "x"]]])", true},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0, [], 9])", true},
      {"{" + head + files + "} x", false},
      {"{" + head + files + R"(, "version": 1})", false},               // a key twice
      {"{" + head + "}", false},                                          // files missing
      {"{" + head + R"("files": [{"path": "a", "size": 12.0, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": "a", "size": -1, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": "a", "size": 1e2, "blake3": "x"}]})", false},
      {"{" + head + R"("files": [{"path": 1, "size": 1, "blake3": "x"}]})", false},
      {R"({"format": "pendrel-backup", "version": 4294967296, "app_version": "1", "schema_version": 3,
         "created_at": "t", "firm_name": "", "attachments": 0, "files": []})", false},
      {R"(["pendrel-backup", 1, "1", 3, "t", "", 0])", false},
      {"", false},
  };
  for (const Case& c : cases) {
    bool ok = true;
    try {
      manifest_from_json(c.text);
    } catch (const std::invalid_argument&) {
      ok = false;
    }
    EXPECT_EQ(ok, c.ok) << c.text;
  }
}

std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
}

// Every entry is stored, dated 1980-01-01 00:00, mode 0100644, and its local header carries the
// ZIP64 field with the sizes; a ZIP library reads the bytes back with their CRC checked.
TEST(BackupArchive, EntriesAreStoredWithFixedSettingsAndReadBack) {
  TempDir dir;
  const fs::path path = dir / "a.zip";
  const std::vector<std::pair<std::string, std::string>> entries = {
      {"pendrel.db", std::string(300000, 'd')}, {"keys.json", "{}"}, {"empty", ""}};
  {
    StoredZipWriter zip(path);
    for (const auto& [name, bytes] : entries) {
      zip.start_entry(name);
      zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    zip.finish();
  }
  const std::string raw = read_file(path);
  EXPECT_EQ(u16_at(raw, 4), 45);       // version needed
  EXPECT_EQ(u16_at(raw, 8), 0);        // stored
  EXPECT_EQ(u16_at(raw, 10), 0x0000);  // time
  EXPECT_EQ(u16_at(raw, 12), 0x0021);  // date
  EXPECT_EQ(u16_at(raw, 28), 20);      // the ZIP64 field
  EXPECT_EQ(u16_at(raw, 30 + 10), 0x0001);

  int error = 0;
  zip_t* za = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
  ASSERT_NE(za, nullptr) << error;
  ASSERT_EQ(zip_get_num_entries(za, 0), 3);
  for (zip_uint64_t i = 0; i < 3; ++i) {
    zip_stat_t st;
    ASSERT_EQ(zip_stat_index(za, i, 0, &st), 0);
    EXPECT_EQ(std::string(st.name), entries[i].first);
    EXPECT_EQ(st.comp_method, ZIP_CM_STORE);
    EXPECT_EQ(st.size, entries[i].second.size());
    zip_uint8_t os = 0;
    zip_uint32_t attributes = 0;
    ASSERT_EQ(zip_file_get_external_attributes(za, i, 0, &os, &attributes), 0);
    EXPECT_EQ(os, ZIP_OPSYS_UNIX);
    EXPECT_EQ(attributes >> 16, 0100644u);
  }
  zip_close(za);

  ZipReader reader(path);
  for (const auto& [name, bytes] : entries) {
    auto stream = reader.open(name);
    ASSERT_TRUE(stream);
    const EntryCheck check = check_backup_entry(*stream);
    EXPECT_EQ(check.size, bytes.size());
    EXPECT_EQ(check.blake3, util::to_hex(util::blake3(bytes)));
  }
  EXPECT_FALSE(reader.open("manifest.json"));
}

TEST(BackupArchive, ReaderTellsAMissingFileFromOneThatIsNoArchive) {
  TempDir dir;
  try {
    open_backup_archive(dir / "none.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
  }
  pendrel::testing::write_file(dir / "text.pendrel", "hello");
  try {
    open_backup_archive(dir / "text.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid input: not an Pendrel backup");
  }
}

// Entries must be stored, each in bytes of its own, before anything is read: a small archive
// whose entries share one compressed stream cannot make the check inflate gigabytes.
TEST(BackupArchive, CompressedOrOverlappingEntriesAreRefusedBeforeAnythingIsRead) {
  TempDir dir;
  const std::string manifest = "{}";  // never read: the layout is refused first
  {
    int error = 0;
    zip_t* za = zip_open((dir / "deflated.pendrel").c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(za, nullptr);
    const std::string big(1 << 20, 'a');
    for (const auto& [name, bytes] : {std::pair<const char*, const std::string*>{"manifest.json", &manifest},
                                      {"pendrel.db", &big}, {"keys.json", &manifest}}) {
      zip_source_t* source = zip_source_buffer(za, bytes->data(), bytes->size(), 0);
      const zip_int64_t index = zip_file_add(za, name, source, ZIP_FL_ENC_UTF_8);
      ASSERT_GE(index, 0);
      ASSERT_EQ(zip_set_file_compression(za, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9), 0);
    }
    ASSERT_EQ(zip_close(za), 0);
  }
  {
    StoredZipWriter zip(dir / "overlapping.pendrel");
    for (const char* name : {"manifest.json", "pendrel.db", "keys.json"}) {
      zip.start_entry(name);
      const std::string bytes(1000, 'x');
      zip.write(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }
    zip.finish();
  }
  // The third directory record points at the second entry's local header.
  std::string raw = read_file(dir / "overlapping.pendrel");
  std::vector<std::size_t> records;
  for (std::size_t at = raw.find("PK\x01\x02"); at != std::string::npos; at = raw.find("PK\x01\x02", at + 1)) {
    records.push_back(at);
  }
  ASSERT_EQ(records.size(), 3u);
  raw.replace(records[2] + 42, 4, raw.substr(records[1] + 42, 4));
  pendrel::testing::write_file(dir / "overlapping.pendrel", raw);

  for (const char* name : {"deflated.pendrel", "overlapping.pendrel"}) {
    try {
      open_backup_archive(dir / name);
      ADD_FAILURE() << name;
    } catch (const AppError& e) {
      EXPECT_EQ(std::string(e.what()), "invalid input: backup is damaged") << name;
    }
  }
}

// A FIFO named like a backup is refused at once instead of blocking its reader for good.
TEST(BackupArchive, AFifoIsRefusedWithoutWaitingForAWriter) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir / "x.pendrel").c_str(), 0600), 0);
  try {
    open_backup_archive(dir / "x.pendrel");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace pendrel::backup
