// The import job's checks of the file, the cursor and the foreign-key retry.
#include <gtest/gtest.h>

#include <zlib.h>

#include "core/sync/test_world.h"
#include "core/util/app_error.h"
#include "core/vault/sealed_part.h"

namespace pendrel::sync::test {
namespace {

// Turns a call into "code: message", or "ok" if nothing was thrown, so one comparison checks both
// parts. Exceptions other than AppError pass through and fail the test.
std::string outcome(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return std::string(error_code(e)) + ": " + e.message();
  }
  return "ok";
}

std::string u32_be(std::uint32_t n) {
  // The braces build the string from four single characters, so zero bytes are kept: 300 becomes
  // 00 00 01 2C, always four bytes.
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8), static_cast<char>(n)};
}

std::string with_header(const Header& h) {
  const std::string json = vault::render_part_header(h);
  // The four letters after the header are not a sealed body. That is enough for cases that end at
  // the header or at the unwrapping of the key.
  return "PNS1" + u32_be(static_cast<std::uint32_t>(json.size())) + json + "body";
}

// Format, version and schema are the highest the import accepts, so a case that changes one field
// is refused for that field alone. The 96 letters A do not unwrap under b's key.
Header plain_header() {
  Header h;
  h.format = "pendrel-changes";
  h.version = 1;
  h.schema_version = 12;
  h.app_version = "1.1.1";
  h.device = "d";
  h.created_at = "2026-03-01T00:00:00Z";
  h.key = std::string(96, 'A');
  h.blake3 = std::string(64, '0');
  return h;
}

class ImportTest : public SyncWorld {
 protected:
  void SetUp() override {
    // Seeds the archive that the tests change on a_ and then look for on b_, where its name starts
    // as "Ana".
    make_pair([](Folder& f) {
      f.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES "
             "('arc1', 'person', 'Ana', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z')");
    });
  }

  // Imports `bytes` as b's downloaded file.
  std::string import_bytes(const std::string& bytes) {
    fs::create_directories(b_.cloud());
    const fs::path incoming = b_.cloud() / std::string(kIncomingName);
    testing::write_file(incoming, bytes);
    // The context is filled by position: database, key, data folder, clock time, session flag; the
    // remaining members keep their defaults. Any successful import would move the cursor to 7.
    std::string got = outcome([&] { import_change_set(incoming, {&b_.db, b_.key, b_.data(), now_, false}, 7); });
    EXPECT_FALSE(fs::exists(incoming)) << "the downloaded file is always deleted";
    return got;
  }
};

TEST_F(ImportTest, FilesThatAreNotChangeSetsOfThisVersionAreRefused) {
  Header backup = plain_header();
  backup.format = "pendrel-backup";
  Header v2 = plain_header();
  v2.version = 2;
  Header v0 = plain_header();
  v0.version = 0;
  Header newer = plain_header();
  newer.schema_version = 13;
  // The largest length allowed, followed by that many spaces: it passes the length check and is
  // read whole, then fails as JSON.
  std::string max_header = "PNS1" + u32_be(1048576) + std::string(1048576, ' ');
  struct Case {
    const char* name;
    std::string bytes;
    const char* expected;
  };
  // The declared lengths matter. 27 is exactly the size of the object with two format keys, so the
  // repeated key is what refuses it, while 100 with only two bytes following is a file that ends
  // too early. Version 0 passes the version check, which refuses only numbers above 1, and gets as
  // far as the key.
  const Case cases[] = {
      {"seven bytes", "PNS1\0\0\0", "validation: invalid input: not a change set"},
      {"a sealed vault file", "PNV1" + u32_be(2) + "{}", "validation: invalid input: not a change set"},
      {"a header length above 1 MiB", "PNS1" + u32_be(1048577) + "{}", "validation: invalid input: not a change set"},
      {"a file ending inside its header", "PNS1" + u32_be(100) + "{}", "validation: invalid input: not a change set"},
      {"a header of exactly 1 MiB is read (and is not JSON)", max_header, "validation: invalid input: not a change set"},
      {"a header with a key twice", "PNS1" + u32_be(27) + R"({"format":"a","format":"b"})",
       "validation: invalid input: not a change set"},
      {"another format", with_header(backup), "validation: invalid input: not a change set this version can read"},
      {"version 2", with_header(v2), "validation: invalid input: not a change set this version can read"},
      {"version 0 is read (its key does not unwrap)", with_header(v0),
       "sync_other_data: the other computer's data was set up separately and does not open with this computer's key"},
      {"a newer schema", with_header(newer),
       "database_newer_than_app: database schema v13 is newer than this app supports (v12); please update Pendrel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_bytes(c.bytes), c.expected);
  }
  // Each case ran as number 7, so a cursor still at 0 shows that no refusal advanced it.
  EXPECT_EQ(b_.cursor(), 0);
}

TEST_F(ImportTest, TheCursorOnlyMovesForward) {
  // Starts the cursor in the middle, so that the two imports below fall on either side of it.
  b_.write_device(45);
  a_.exec("UPDATE archive SET display_name = 'Ana B', updated_at = '2026-02-01T00:00:00Z'");
  // The set is imported twice, so it is copied away from the place where it was built.
  const fs::path kept = a_.data() / "kept";
  fs::copy_file(build(a_)->path, kept);
  // 40 is behind 45: the import succeeds and the cursor stays. 46 then moves it, although the same
  // contents were merged before.
  import_file(b_, kept, 40);
  EXPECT_EQ(b_.cursor(), 45);
  import_file(b_, kept, 46);
  EXPECT_EQ(b_.cursor(), 46);
}

TEST_F(ImportTest, AnOpenWorkSessionRefusesTheImportAndDeletesTheFile) {
  a_.exec("UPDATE archive SET display_name = 'Ana B', updated_at = '2026-02-01T00:00:00Z'");
  fs::create_directories(b_.cloud());
  const fs::path incoming = b_.cloud() / std::string(kIncomingName);
  fs::copy_file(build(a_)->path, incoming);
  // The last context member says that a work session is open, which is refused before the file is
  // looked at.
  EXPECT_EQ(outcome([&] { import_change_set(incoming, {&b_.db, b_.key, b_.data(), now_, true}, 3); }),
            "session_already_open: another archive is open; close it first");
  EXPECT_FALSE(fs::exists(incoming));
  // The file is already gone here. A null database is checked before the path is opened, so the
  // answer is "locked" and not a read error.
  EXPECT_EQ(outcome([&] { import_change_set(incoming, {nullptr, b_.key, b_.data(), now_, false}, 3); }),
            "locked: the database is locked");
  EXPECT_EQ(b_.cursor(), 0);
  EXPECT_EQ(b_.text("SELECT display_name FROM archive"), "Ana");
}

TEST_F(ImportTest, RowsNamingRowsNotHereAreMergedOnceMoreWithoutForeignKeys) {
  // A note of an archive b has never seen (its record would come in a later change set).
  a_.exec("PRAGMA foreign_keys = OFF");
  a_.exec("INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES "
          "('note-x', 'arc-missing', 'suelta', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z')");
  // Enforcement was off only to let a_ hold a note whose archive does not exist; it is back on
  // before the set is built.
  a_.exec("PRAGMA foreign_keys = ON");
  // The first merge on b_ fails on the missing archive and the second, without enforcement, goes
  // through.
  std::optional<ImportReport> report = send(a_, b_);
  ASSERT_TRUE(report);
  // The report carries the counts of the second attempt only, so the note is counted once.
  EXPECT_EQ(report->inserted, 1u);
  EXPECT_EQ(b_.text("SELECT body FROM note WHERE id = 'note-x'"), "suelta");
  // Reads the setting back from b_'s connection: left off, every later write there would skip
  // foreign-key checks.
  EXPECT_EQ(b_.text("PRAGMA foreign_keys"), "1");
  EXPECT_EQ(b_.cursor(), 1);
}

TEST_F(ImportTest, AFailureInTheLastRecordUndoesTheWholeChangeSet) {
  a_.exec("UPDATE archive SET display_name = 'Ana B', updated_at = '2026-02-01T00:00:00Z'");
  std::optional<BuiltChangeSet> built = build(a_);
  ASSERT_TRUE(built);
  // A good import first, which moves b_ from "Ana" to "Ana B" and gives the later rollback a known
  // state to return to.
  EXPECT_EQ(import_file(b_, built->path).updated, 1u);

  Header h = plain_header();
  // A record whose key column is missing fails the merge after the first record applied.
  const std::string records =
      R"({"t":"archive","row":{"display_name":"Otra","id":"arc1","updated_at":"2027-01-01T00:00:00Z"},"v":"2027-01-01T00:00:00Z"})"
      "\n"
      R"({"t":"note","row":{"body":"sin id"}})"
      "\n";
  z_stream z{};
  // Negative window bits select raw DEFLATE without the zlib header and checksum, the form of a
  // change-set body.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound gives the worst-case size, so the single call with Z_FINISH can complete; the
  // buffer is cut to the bytes really written afterwards.
  std::vector<std::uint8_t> body(deflateBound(&z, records.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(records.data()));
  z.avail_in = static_cast<uInt>(records.size());
  z.next_out = body.data();
  z.avail_out = static_cast<uInt>(body.size());
  deflate(&z, Z_FINISH);
  body.resize(z.total_out);
  deflateEnd(&z);
  const fs::path crafted = a_.data() / "crafted";
  vault::seal_part(crafted, h, body, kKey);
  // The message comes from the merge, so the crafted file has to pass the header, key and digest
  // checks first.
  EXPECT_EQ(outcome([&] { import_file(b_, crafted); }), "validation: invalid input: a note row without its key");
  // The first record is dated 2027 and is newer than b_'s row, so it would have set "Otra".
  // Finding "Ana B" shows that it was rolled back together with the failing one.
  EXPECT_EQ(b_.text("SELECT display_name FROM archive"), "Ana B");
  // The applying mark in sync_meta has to read 0 after a failed merge as well.
  EXPECT_EQ(b_.text("SELECT applying FROM sync_meta"), "0");
}

}  // namespace
}  // namespace pendrel::sync::test
