// What the builder writes for each state of the queue, and the bookkeeping after an upload.
#include <gtest/gtest.h>

#include "core/sync/test_world.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync::test {
namespace {

// The header and record lines of a change-set file.
struct Opened {
  Header header;
  std::vector<std::string> lines;
};

// Takes a change-set file apart: four leading bytes, a four-byte big-endian header length, the
// header JSON, then the sealed body. The header must parse, as its optional is dereferenced
// unchecked.
Opened open_file(const fs::path& path) {
  const std::string bytes = testing::read_file(path);
  // Each byte goes through uint8_t because a plain char may be signed and would spread its sign
  // bit over the higher bytes. Bytes 00 00 01 2C give n = 300, so the header is at 8 to 307 and
  // the body starts at 308.
  const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[4])) << 24) | (std::uint32_t(std::uint8_t(bytes[5])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[6])) << 8) | std::uint32_t(std::uint8_t(bytes[7]));
  Opened out;
  out.header = *read_change_set_header(bytes.substr(8, n));
  const fs::path body = path.parent_path() / "body.tmp";
  // open_sealed_file takes a path, so the body gets a file of its own beside the change set,
  // removed again at the end.
  testing::write_file(body, bytes.substr(8 + n));
  // The file key is stored wrapped in the header and is unwrapped with the database key the build
  // was given.
  vault::SealedFile sealed = vault::open_sealed_file(body, vault::unwrap_file_key(out.header.key, kKey));
  const std::vector<std::uint8_t> plain = vault::vault_read_range(sealed, 0, sealed.length());
  RecordReader reader(plain);
  while (std::optional<std::string> line = reader.next_line()) out.lines.push_back(*line);
  fs::remove(body);
  return out;
}

// Starts every test from the same few rows. The tests rely on these being settled already:
// AnOpenSessionStopsTheBuildAndLeavesTheQueue expects exactly one queue entry after one insert.
class BuildTest : public SyncWorld {
 protected:
  void SetUp() override {
    make_pair([](Folder& f) {
      // The seeded session has a closed_at, since an open one would make every build refuse.
      f.exec(R"sql(
        INSERT INTO archive (id, kind, display_name, created_at, updated_at)
          VALUES ('arc1', 'person', 'Ana', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
        INSERT INTO field_default (key, label, value, updated_at) VALUES ('city', 'Ciudad', 'SJ', '2026-01-01T00:00:00Z');
        INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at)
          VALUES ('ses-1', 'arc1', '2026-01-01T09:00:00Z', '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z');
        INSERT INTO session_line (id, session_id, position, revision_type_name_es, revision_type_name_en,
            pricing, rate_cents, billed_minutes, amount_cents)
          VALUES ('l1', 'ses-1', 1, 'Consulta', 'Consultation', 'hourly', 100, 6, 10);
      )sql");
    });
  }
  // An empty result means there was nothing to send. It does not call finish_change_set_upload
  // itself, so after a real build the queue and the bases still await that call.
  std::vector<std::string> lines_of_a() {
    std::optional<BuiltChangeSet> built = build(a_);
    if (!built) return {};
    return open_file(built->path).lines;
  }
};

TEST_F(BuildTest, EachQueuedRowBecomesTheRightKindOfRecord) {
  // Nine changes and queue entries, four records: the note's two writes merge into one, the
  // session's summary ends where it began, so only its line differs, and the last two entries have
  // no row with a tombstone or no table rule and give nothing.
  a_.exec(R"sql(
    INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('n1', 'arc1', 'a', 't1', 't1');
    UPDATE note SET body = 'b', updated_at = 't2' WHERE id = 'n1';
    UPDATE archive SET display_name = 'Ana R', updated_at = '2026-02-01T00:00:00Z' WHERE id = 'arc1';
    DELETE FROM field_default WHERE key = 'city';
    UPDATE session SET summary = 'x' WHERE id = 'ses-1';
    UPDATE session SET summary = NULL WHERE id = 'ses-1';
    UPDATE session_line SET billed_minutes = 12 WHERE id = 'l1';
    INSERT INTO sync_dirty (tbl, pk) VALUES ('archive', 'vanished'), ('no_such_table', 'x');
  )sql");
  // The deletion time is not chosen by the test, so the expected line is built from the stored
  // one.
  const std::string deleted_at = a_.text("SELECT deleted_at FROM sync_tombstone WHERE pk = 'city'");
  std::vector<std::string> lines = lines_of_a();
  ASSERT_EQ(lines.size(), 4u);
  // The deletion comes first although it was made after the note and archive edits: the lines
  // follow the order of the table rules.
  EXPECT_EQ(lines[0], R"({"t":"field_default","gone":"city","at":")" + deleted_at + R"("})");
  EXPECT_EQ(lines[1], R"({"t":"archive","row":{"display_name":"Ana R","id":"arc1","updated_at":"2026-02-01T00:00:00Z"},"from":{"display_name":"Ana","updated_at":"2026-01-01T00:00:00Z"},"v":"2026-02-01T00:00:00Z"})");
  // Only its lines changed: the key alone, no old values, and the lines.
  EXPECT_EQ(lines[2], R"({"t":"session","row":{"id":"ses-1"},"from":{},"v":"2026-01-01T10:00:00Z","children":{"session_line":[{"amount_cents":10,"billed_minutes":12,"id":"l1","position":1,"pricing":"hourly","rate_cents":100,"revision_type_id":null,"revision_type_name_en":"Consultation","revision_type_name_es":"Consulta","session_id":"ses-1"}]}})");
  // Made here and changed again before the upload: one full row.
  EXPECT_EQ(lines[3], R"({"t":"note","row":{"archive_id":"arc1","body":"b","case_id":null,"created_at":"t1","deleted_at":null,"id":"n1","updated_at":"t2"},"v":"t2"})");
}

// Checks both the hashing of a long old value and that `from` holds the value last sent rather
// than one in between.
TEST_F(BuildTest, LongOldValuesTravelAsTheirHash) {
  const std::string long_name(250, 'n');
  const std::string short_name(150, 's');
  a_.exec("UPDATE archive SET display_name = '" + long_name + "' WHERE id = 'arc1'");
  // An id above any in the queue, so the whole queue and its bases go. The long name thereby
  // counts as sent and is the old value for the next edit.
  finish_change_set_upload(&a_.db, 1 << 30);
  a_.exec("UPDATE archive SET display_name = 'x', reference = '" + short_name + "' WHERE id = 'arc1'");
  // `reference` is edited twice before the build. The base was fixed by the first edit, so the
  // 150-letter value in between must not show up.
  a_.exec("UPDATE archive SET reference = 'y' WHERE id = 'arc1'");
  std::vector<std::string> lines = lines_of_a();
  ASSERT_EQ(lines.size(), 1u);
  Record r = parse_record(lines[0]);
  // The hash covers the compact JSON text, so the surrounding quotes are part of its input.
  EXPECT_EQ(compact_json(r.from->at("display_name")),
            R"({"$h":")" + util::to_hex(util::blake3("\"" + long_name + "\"")) + R"("})");
  // The old value is null, as it was before either edit.
  EXPECT_EQ(r.from->at("reference"), nullptr);
}

TEST_F(BuildTest, NothingToSendClearsTheQueueAndRowsChangedBackSendNothing) {
  a_.exec("UPDATE archive SET display_name = 'Otra' WHERE id = 'arc1'");
  // updated_at is untouched by both edits, so the row is equal to its base again and write_diff
  // writes no record.
  a_.exec("UPDATE archive SET display_name = 'Ana' WHERE id = 'arc1'");
  EXPECT_TRUE(lines_of_a().empty());
  // The build settled the queue itself; no finish call was made by the test.
  EXPECT_EQ(a_.count("SELECT count(*) FROM sync_dirty"), 0);
  EXPECT_EQ(a_.count("SELECT count(*) FROM sync_base"), 0);
}

TEST_F(BuildTest, AnOpenSessionStopsTheBuildAndLeavesTheQueue) {
  a_.exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('open', 'arc1', 't', 't')");
  // The fields are given by position; base_seq is left out and stays 0.
  BuildRequest request{a_.cloud(), a_.data(), a_.device, false, "1.1.1", now_};
  EXPECT_EQ(build_change_set_task(&a_.db, kKey, request).kind, BuildOutcome::Kind::SessionOpen);
  // The one entry is the insert of the open session, still queued after the refusal.
  EXPECT_EQ(a_.count("SELECT count(*) FROM sync_dirty"), 1);
  try {
    // The same state is an answer from the task but an exception from the core function.
    build_change_set(a_.db, kKey, request);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::SessionAlreadyOpen);
  }
  try {
    // The null check comes before the session check, so Locked is reported although a session is
    // still open.
    build_change_set_task(nullptr, kKey, request);
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Locked);
  }
}

TEST_F(BuildTest, TheHeaderDescribesTheSetAndTheFullPushOffersOnlyValidFiles) {
  // Three cases: a valid name in mixed case, a name that is not 32 hexadecimal digits, and a valid
  // name whose attachment is deleted. All three rows travel, but just the first file may be
  // offered.
  a_.exec(R"sql(
    INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, created_at, updated_at)
      VALUES ('at1', 'arc1', 'ses-1', 'pdf', 'a.pdf', 'application/pdf', 1, 'h', 'ABCDEF0123456789abcdef0123456789', 'w', 't', 't'),
             ('at2', 'arc1', 'ses-1', 'pdf', 'b.pdf', 'application/pdf', 1, 'h', '../../etc/passwd', 'w', 't', 't'),
             ('at3', 'arc1', 'ses-1', 'pdf', 'c.pdf', 'application/pdf', 1, 'h', '0123456789abcdef0123456789abcdef', 'w', 't', 't');
    UPDATE attachment SET deleted_at = 't2' WHERE id = 'at3';
  )sql");
  // The 31 is the sync cursor, expected back as the header's base_seq.
  std::optional<BuiltChangeSet> ordinary = build(a_, false, 31);
  ASSERT_TRUE(ordinary);
  EXPECT_EQ(ordinary->blobs, std::vector<std::string>{"ABCDEF0123456789abcdef0123456789"});
  ASSERT_EQ(ordinary->files.size(), 1u);
  // The folder is the first two characters of the name, with their case kept.
  EXPECT_EQ(ordinary->files[0].second, a_.data() / "vault" / "AB" / "ABCDEF0123456789abcdef0123456789");
  const Opened opened = open_file(ordinary->path);
  EXPECT_EQ(opened.header.format, "pendrel-changes");
  EXPECT_EQ(opened.header.base_seq, 31);
  EXPECT_EQ(opened.header.device, "device-a");
  EXPECT_EQ(opened.header.records, 3u);
  EXPECT_FALSE(opened.header.full);

  // The first build was not finished, which does not matter to a full push: it reads the tables,
  // not the queue.
  BuildRequest request{a_.cloud(), a_.data(), a_.device, true, "1.1.1", now_};
  BuildOutcome full = build_change_set_task(&a_.db, kKey, request);
  ASSERT_EQ(full.kind, BuildOutcome::Kind::Built);
  EXPECT_TRUE(full.built->full);
  ASSERT_EQ(full.built->files.size(), 1u);
  EXPECT_EQ(full.built->files[0].first, "ABCDEF0123456789abcdef0123456789");
  // The sum below leaves out session_line, because those rows travel inside their session's record
  // and are not counted as records.
  const Opened whole = open_file(full.built->path);
  EXPECT_EQ(whole.header.base_seq, 0);
  EXPECT_TRUE(whole.header.full);
  // Every synced row (revision types and settings from the schema included) and the tombstones.
  EXPECT_EQ(whole.header.records, static_cast<std::uint64_t>(
      a_.count("SELECT (SELECT count(*) FROM profile) + (SELECT count(*) FROM app_setting) + "
               "(SELECT count(*) FROM revision_type) + (SELECT count(*) FROM field_default) + "
               "(SELECT count(*) FROM archive) + (SELECT count(*) FROM session) + (SELECT count(*) FROM attachment) + "
               "(SELECT count(*) FROM event_log) + (SELECT count(*) FROM sync_tombstone)")));
}

TEST_F(BuildTest, ARowChangedDuringTheUploadKeepsTheSentRowAsItsBase) {
  a_.exec("UPDATE archive SET display_name = 'Uno' WHERE id = 'arc1'");
  std::optional<BuiltChangeSet> first = build(a_);
  ASSERT_TRUE(first);
  // This edit is queued with an id above first->upto, so the finish call below keeps it.
  a_.exec("UPDATE archive SET reference = 'R' WHERE id = 'arc1'");  // while uploading
  finish_change_set_upload(&a_.db, first->upto);
  std::vector<std::string> lines = lines_of_a();
  ASSERT_EQ(lines.size(), 1u);
  Record r = parse_record(lines[0]);
  // display_name is missing because the sent row, with 'Uno', has become the base; against the
  // older base it would be sent again.
  EXPECT_EQ(compact_json(*r.row), R"({"id":"arc1","reference":"R"})");
  EXPECT_EQ(compact_json(*r.from), R"({"reference":null})");
}

}  // namespace
}  // namespace pendrel::sync::test
