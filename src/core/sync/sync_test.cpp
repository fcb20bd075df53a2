// Two data folders with one database key exchanging change sets: what travels, how conflicts
// resolve, and what is refused.
#include <gtest/gtest.h>

#include <zlib.h>

#include <fstream>

#include "core/eventlog/verify.h"
#include "core/sync/test_world.h"
#include "core/util/app_error.h"
#include "core/vault/sealed_part.h"

namespace pendrel::sync::test {
namespace {

// Every time here is 1 January 2026, so the February edits in the tests are later. There is one
// archive, one case, one note and one default, which lets queries without a WHERE read a single
// row.
const char* kSeed = R"sql(
  INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at)
    VALUES ('arc1', 'person', 'Ana Ruiz', 'R-1', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO person_details (archive_id, first_name, last_name) VALUES ('arc1', 'Ana', 'Ruiz');
  INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at)
    VALUES ('case-1', 'arc1', 1, 'Desahucio', '2026-01-01', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO note (id, archive_id, body, created_at, updated_at)
    VALUES ('note-1', 'arc1', 'primera nota', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');
  INSERT INTO field_default (key, label, value, updated_at)
    VALUES ('city', 'Ciudad', 'San Juan', '2026-01-01T00:00:00Z');
)sql";

void seed(Folder& f) { f.exec(kSeed); }

// Gives the code and message as one text, such as "validation: ...", so a test can compare both at
// once. Exceptions other than AppError pass through and fail the test.
std::string error_code_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return std::string(error_code(e)) + ": " + e.message();
  }
  return "no error";
}

TEST_F(SyncWorld, EditsToDifferentFieldsOfOneArchiveMergeFieldByField) {
  make_pair(seed);
  // Only a changes the name and only b the reference, so neither edit may undo the other although
  // b's row is later.
  a_.exec("UPDATE archive SET display_name = 'Ana Ruiz Soto', updated_at = '2026-02-01T10:00:00Z' WHERE id = 'arc1'");
  b_.exec("UPDATE archive SET reference = 'R-2', updated_at = '2026-02-01T11:00:00Z' WHERE id = 'arc1'");
  // person_details has no time column; its version is the archive's updated_at, which the line
  // before moved to 11:00 on b.
  b_.exec("UPDATE person_details SET first_name = 'Ana María' WHERE archive_id = 'arc1'");
  exchange();
  for (Folder* f : {&a_, &b_}) {
    // Both edits survive, and the row takes the later of the two times.
    EXPECT_EQ(f->text("SELECT display_name || '|' || reference || '|' || updated_at FROM archive"),
              "Ana Ruiz Soto|R-2|2026-02-01T11:00:00Z");
    EXPECT_EQ(f->text("SELECT first_name FROM person_details"), "Ana María");
    // An import must put the flag back, whatever it wrote in between.
    EXPECT_EQ(f->text("SELECT applying FROM sync_meta"), "0");
  }
  EXPECT_EQ(a_.dump(), b_.dump());
  // Merged rows are not queued again: nothing goes back.
  EXPECT_FALSE(build(a_));
  EXPECT_FALSE(build(b_));
}

// One field that both computers change before they exchange anything, with the value both must end
// up with.
struct Conflict {
  const char* name;
  // The table name must be followed by a single space and the condition, because the test cuts the
  // text at the first space.
  const char* table_and_key;  // "archive WHERE id = 'arc1'"
  const char* column;
  // Placed in the statement as written, so texts bring their own quotes and numbers have none.
  const char* a_value;  // SQL literals
  const char* a_time;
  const char* b_value;
  const char* b_time;
  const char* expected;
};

// In the second case 10:00+02:00 is 08:00 UTC, so b's 09:00 wins although a's text sorts later. At
// equal times the values decide as texts: Smyth beats Smith because y sorts after i, and 5 beats
// 12 because the character 5 sorts after 1, where comparing numbers would pick 12.
const Conflict kConflicts[] = {
    {"the later version wins", "archive WHERE id = 'arc1'", "display_name", "'Smith'", "2026-02-01T10:00:00Z",
     "'Smyth'", "2026-02-01T09:00:00Z", "Smith"},
    {"offsets compare as instants", "archive WHERE id = 'arc1'", "display_name", "'Smith'",
     "2026-02-01T10:00:00+02:00", "'Smyth'", "2026-02-01T09:00:00Z", "Smyth"},
    {"equal versions: the greater text", "archive WHERE id = 'arc1'", "display_name", "'Smyth'",
     "2026-02-01T10:00:00Z", "'Smith'", "2026-02-01T10:00:00Z", "Smyth"},
    {"equal versions: 5 beats 12 as JSON text", "revision_type WHERE id = 'consultation'", "rate_cents", "12",
     "2026-02-01T10:00:00Z", "5", "2026-02-01T10:00:00Z", "5"},
};

class ConflictTest : public SyncWorld, public ::testing::WithParamInterface<Conflict> {};

TEST_P(ConflictTest, OneFieldChangedOnBothSidesResolvesAlikeOnBoth) {
  const Conflict& c = GetParam();
  make_pair(seed);
  const std::string where = std::string(c.table_and_key);
  // "archive WHERE id = 'arc1'" splits into the table archive and a condition that keeps its
  // leading space, so it can be appended directly.
  const std::string table = where.substr(0, where.find(' '));
  const std::string cond = where.substr(where.find(' '));
  // Both updates start from the same seeded value, and neither computer has seen the other's.
  a_.exec("UPDATE " + table + " SET " + c.column + " = " + c.a_value + ", updated_at = '" + c.a_time + "'" + cond);
  b_.exec("UPDATE " + table + " SET " + c.column + " = " + c.b_value + ", updated_at = '" + c.b_time + "'" + cond);
  exchange();
  EXPECT_EQ(a_.text("SELECT " + std::string(c.column) + " FROM " + where), c.expected);
  // The chosen value is not enough; the rest of the row, its time included, has to agree too.
  EXPECT_EQ(a_.dump(), b_.dump());
}

// Test names allow only letters, digits and underscores, so the index is used and not the
// descriptive name.
INSTANTIATE_TEST_SUITE_P(Cases, ConflictTest, ::testing::ValuesIn(kConflicts),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

// The two computers set different deletion times on one note, and each in turn finds its own row
// newer than the one arriving. If both simply kept their own value, the times would differ for
// good.
TEST_F(SyncWorld, AFieldKeptOnBothSidesBecauseEachRowWasNewerStillEndsAlike) {
  make_pair(seed);
  b_.exec("UPDATE note SET deleted_at = '2026-02-01T00:00:09Z', updated_at = '2026-02-01T00:00:09Z' WHERE id = 'note-1'");
  a_.exec("UPDATE note SET deleted_at = '2026-02-01T00:00:14Z', updated_at = '2026-02-01T00:00:14Z' WHERE id = 'note-1'");
  send(b_, a_);  // a's row (14) is newer: a keeps its time
  b_.exec("UPDATE note SET body = 'otra', updated_at = '2026-02-01T00:00:16Z' WHERE id = 'note-1'");
  send(a_, b_);  // b's row (16) is newer by then: b keeps its time, and sends it again
  // The queued row is what lets b's kept time reach a later on.
  EXPECT_EQ(b_.count("SELECT count(*) FROM sync_dirty WHERE tbl = 'note'"), 1);
  a_.exec("UPDATE note SET body = 'nueva', updated_at = '2026-02-01T00:00:20Z' WHERE id = 'note-1'");
  // More rounds than should be needed; the empty builds below then show that the exchange has come
  // to rest and does not go round in circles.
  for (int round = 0; round < 4; ++round) exchange();
  EXPECT_EQ(a_.dump(), b_.dump());
  EXPECT_FALSE(build(a_));
  EXPECT_FALSE(build(b_));
}

TEST_F(SyncWorld, DeletionsWinOverEarlierChangesAsTombstones) {
  // Covers both ways of deleting: a row removed outright leaves a tombstone, while a soft deletion
  // is a change to the deleted_at field of a row that stays.
  make_pair(seed);
  // Outright deletion on a; an older change of the same row on b.
  a_.exec("DELETE FROM field_default WHERE key = 'city'");
  // Earlier than the tombstone, which carries the real time at which the test runs.
  b_.exec("UPDATE field_default SET value = 'Ponce', updated_at = '2026-02-01T00:00:00Z' WHERE key = 'city'");
  // Soft deletion of a note on a, after b changed its text.
  a_.exec("UPDATE note SET deleted_at = '2026-02-03T00:00:00Z', updated_at = '2026-02-03T00:00:00Z' WHERE id = 'note-1'");
  b_.exec("UPDATE note SET body = 'cambiada', updated_at = '2026-02-02T00:00:00Z' WHERE id = 'note-1'");
  std::optional<ImportReport> report = send(a_, b_);
  ASSERT_TRUE(report);
  // Only the outright deletion counts; the note's soft deletion is an update of its row.
  EXPECT_EQ(report->deleted, 1u);
  send(b_, a_);
  for (Folder* f : {&a_, &b_}) {
    EXPECT_EQ(f->count("SELECT count(*) FROM field_default"), 0);
    // The computer that received the deletion keeps a tombstone as well, or it could not turn down
    // an older copy later.
    EXPECT_EQ(f->count("SELECT count(*) FROM sync_tombstone WHERE tbl = 'field_default' AND pk = 'city'"), 1);
    EXPECT_EQ(f->text("SELECT deleted_at FROM note"), "2026-02-03T00:00:00Z");
  }
  EXPECT_EQ(a_.dump(), b_.dump());

  // An older copy of the deleted row arriving later does not bring it back.
  a_.exec("INSERT INTO field_default (key, label, value, updated_at) VALUES ('zip', 'CP', '00901', '2020-01-01T00:00:00Z')");
  // Puts the old copy on a without the usual tracking of local changes, which is why the row is
  // added to sync_dirty by hand.
  a_.exec("UPDATE sync_meta SET applying = 1; INSERT INTO field_default (key, label, value, updated_at) VALUES "
          "('city', 'Ciudad', 'vieja', '2020-01-01T00:00:00Z'); INSERT INTO sync_dirty (tbl, pk) VALUES "
          "('field_default', 'city'); UPDATE sync_meta SET applying = 0;");
  send(a_, b_);
  // The copy from 2020 loses to b's tombstone.
  EXPECT_EQ(b_.count("SELECT count(*) FROM field_default WHERE key = 'city'"), 0);
  EXPECT_EQ(b_.count("SELECT count(*) FROM field_default WHERE key = 'zip'"), 1);
}

TEST_F(SyncWorld, ARowChangedAfterItsDeletionElsewhereComesBackOnBoth) {
  make_pair(seed);
  a_.exec("DELETE FROM field_default WHERE key = 'city'");
  // A far future time, because the deletion on a has the real time of the test run and this edit
  // must be later than it.
  b_.exec("UPDATE field_default SET value = 'Ponce', updated_at = '2099-01-01T00:00:00Z' WHERE key = 'city'");
  send(a_, b_);  // b's row is later than the deletion: it stays
  EXPECT_EQ(b_.text("SELECT value FROM field_default"), "Ponce");
  // Keeping the row means not storing the tombstone beside it.
  EXPECT_EQ(b_.count("SELECT count(*) FROM sync_tombstone"), 0);
  send(b_, a_);  // and goes to a whole, replacing a's tombstone
  EXPECT_EQ(a_.text("SELECT value FROM field_default"), "Ponce");
  // A tombstone left here would disagree with the live row and with b.
  EXPECT_EQ(a_.count("SELECT count(*) FROM sync_tombstone"), 0);
  EXPECT_EQ(a_.dump(), b_.dump());
}

// Rows of every kind of user table written on a, as the commands would leave them.
const char* kEverything = R"sql(
  INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason,
      revision_type_id, currency, duration_s, billed_minutes, amount_cents, summary, case_id)
    VALUES ('ses-1', 'arc1', '2026-02-01T09:00:00Z', '2026-02-01T10:00:00Z', '2026-02-01T10:00:00Z', 'user',
      'consultation', 'USD', 3600, 60, 15000, 'consulta inicial', 'case-1');
  INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
      revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
    VALUES ('ses-1:1', 'ses-1', 1, 'consultation', 'Consulta', 'Consultation', 'hourly', 15000, 60, 15000);
  INSERT INTO note (id, archive_id, body, created_at, updated_at, case_id)
    VALUES ('note-2', 'arc1', 'nota del caso', '2026-02-01T09:10:00Z', '2026-02-01T09:10:00Z', 'case-1');
  INSERT INTO note_revision (id, note_id, session_id, body, created_at)
    VALUES ('nrev-1', 'note-2', 'ses-1', 'nota del caso', '2026-02-01T09:10:00Z');
  INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at)
    VALUES ('doc-1', 'arc1', 'Poder', '{"type":"doc"}', '2026-02-01T09:20:00Z', '2026-02-01T09:20:00Z');
  INSERT INTO document_revision (id, document_id, session_id, title, body_json, created_at)
    VALUES ('drev-1', 'doc-1', 'ses-1', 'Poder', '{"type":"doc"}', '2026-02-01T09:20:00Z');
  INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob,
      wrapped_key, created_at, updated_at)
    VALUES ('att-1', 'arc1', 'ses-1', 'pdf', 'contrato.pdf', 'application/pdf', 1234, 'ab',
      '0123456789abcdef0123456789abcdef', 'wrapped', '2026-02-01T09:30:00Z', '2026-02-01T09:30:00Z');
  INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at)
    VALUES ('ann-1', 'att-1', '{"kind":"file"}', 'revisar', '2026-02-01T09:31:00Z', '2026-02-01T09:31:00Z');
  INSERT INTO annotation_revision (id, annotation_id, session_id, anchor_json, body, created_at)
    VALUES ('arev-1', 'ann-1', 'ses-1', '{"kind":"file"}', 'revisar', '2026-02-01T09:31:00Z');
  INSERT INTO research_item (id, archive_id, kind, source, source_id, title, content_json, created_at, updated_at)
    VALUES ('res-1', 'arc1', 'opinion', 'courtlistener', '42', 'Pueblo v. Pérez', '{}',
      '2026-02-01T09:40:00Z', '2026-02-01T09:40:00Z');
  INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at)
    VALUES ('quo-1', 'res-1', 'cita', 'nota', '2026-02-01T09:41:00Z', '2026-02-01T09:41:00Z');
  INSERT INTO research_quote_revision (id, quote_id, note, created_at)
    VALUES ('qrev-1', 'quo-1', 'nota', '2026-02-01T09:41:00Z');
  INSERT INTO archive_field_value (archive_id, key, value, updated_at)
    VALUES ('arc1', 'city', 'Mayagüez', '2026-02-01T09:50:00Z');
  INSERT INTO template (id, category, locale, name, body_json, created_at, updated_at)
    VALUES ('tpl-1', 'poderes', 'es', 'Poder general', '{}', '2026-02-01T09:55:00Z', '2026-02-01T09:55:00Z');
  INSERT INTO case_summary (id, archive_id, case_id, created_at, lang, model, summary, key_points_json,
      suggestions_json, sources_json)
    VALUES ('sum-1', 'arc1', 'case-1', '2026-02-01T09:56:00Z', 'es', 'm', 'resumen', '[]', '[]', '[]');
  UPDATE archive SET photo = x'FFD8FF00', updated_at = '2026-02-01T09:57:00Z' WHERE id = 'arc1';
)sql";

TEST_F(SyncWorld, EveryKindOfRowAndTheActivityLogTravel) {
  make_pair(seed);
  a_.exec(kEverything);
  a_.log("2026-02-01T09:00:00Z", "session_opened", "arc1");
  a_.log("2026-02-01T10:00:00Z", "session_closed", "arc1");
  // Made on b before anything arrives, so each log already has entries of its own when the other's
  // come in.
  b_.log("2026-02-01T11:00:00Z", "note_created", "arc1");

  std::optional<ImportReport> report = send(a_, b_);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->device, "device-a");
  EXPECT_EQ(report->created_at, now_);
  // The line of the session travels inside the session's record and is not counted on its own.
  EXPECT_EQ(report->inserted, 14u);  // 10 versioned rows and 4 revisions
  EXPECT_EQ(report->updated, 1u);    // the archive's photo
  // Equal although b has an entry in its log that a has not seen yet: the dump leaves the activity
  // log out, so the logs are compared separately below.
  EXPECT_EQ(a_.dump(), b_.dump());
  // Read as hex to show that the bytes arrived as a blob and unchanged.
  EXPECT_EQ(b_.text("SELECT hex(photo) FROM archive"), "FFD8FF00");
  // The attachment's row has arrived, but its content has not, so b notes the blob's name among
  // those it still needs.
  EXPECT_EQ(b_.text("SELECT group_concat(blob) FROM sync_blob_wanted"), "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(b_.count("SELECT count(*) FROM session_line WHERE session_id = 'ses-1'"), 1);

  send(b_, a_);
  for (Folder* f : {&a_, &b_}) {
    SCOPED_TRACE(f->device);
    std::vector<std::string> entries = f->log_entries();
    std::sort(entries.begin(), entries.end());
    // Imported entries are added to the receiver's own, so both logs reach three.
    EXPECT_EQ(entries.size(), 3u);  // two made on a, one on b
    // The merged log must still verify on each computer, with foreign entries among its own.
    EXPECT_TRUE(eventlog::verify_log(f->db).ok);
    // Everything made locally has been sent, and what came from the other side was not queued to
    // go back.
    EXPECT_EQ(f->count("SELECT count(*) FROM sync_dirty"), 0);
  }
  // Sorted because the same entries stand in a different order on each computer.
  std::vector<std::string> la = a_.log_entries(), lb = b_.log_entries();
  std::sort(la.begin(), la.end());
  std::sort(lb.begin(), lb.end());
  EXPECT_EQ(la, lb);
  // One record for each entry that came from the other computer: a received one, b two.
  EXPECT_EQ(a_.count("SELECT count(*) FROM sync_event_origin"), 1);
  EXPECT_EQ(b_.count("SELECT count(*) FROM sync_event_origin"), 2);
}

TEST_F(SyncWorld, AReplayedChangeSetChangesNothing) {
  make_pair(seed);
  a_.exec(kEverything);
  a_.log("2026-02-01T09:00:00Z", "session_opened", "arc1");
  // Adds a tombstone to the change set, so that the replay covers insertions, updates, log entries
  // and a deletion.
  a_.exec("DELETE FROM field_default WHERE key = 'city'");
  std::optional<BuiltChangeSet> built = build(a_);
  ASSERT_TRUE(built);
  const fs::path kept = a_.data() / "kept.changes";
  // A copy of its own lets the same bytes be imported twice.
  fs::copy_file(built->path, kept);
  ImportReport first = import_file(b_, kept, 1);
  EXPECT_GT(first.inserted, 0u);
  const std::string dump = b_.dump();
  const auto log_size = b_.log_entries().size();
  // Sent under the next sequence number, as a new arrival would be, so the contents have to prove
  // harmless by themselves.
  ImportReport again = import_file(b_, kept, 2);
  EXPECT_EQ(again.inserted + again.updated + again.deleted, 0u);
  EXPECT_EQ(b_.dump(), dump);
  // Counted separately because the dump does not show the log; a second copy of an entry would.
  EXPECT_EQ(b_.log_entries().size(), log_size);
  EXPECT_TRUE(eventlog::verify_log(b_.db).ok);
}

TEST_F(SyncWorld, ClashingCaseNumbersAreSettledAndTheRenumberedCaseGoesBack) {
  make_pair(seed);
  // Both new cases take number 2 in the same archive and have equal times, so only their ids tell
  // which one keeps it.
  const char* insert = "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
                       "VALUES ('%s', 'arc1', 2, '%s', '2026-02-01', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z')";
  char sql[512];
  std::snprintf(sql, sizeof sql, insert, "case-a", "de a");
  a_.exec(sql);
  std::snprintf(sql, sizeof sql, insert, "case-b", "de b");
  b_.exec(sql);
  send(a_, b_);
  // case-a sorts first and keeps 2; b's own case moves to 3 and is queued to go up.
  EXPECT_EQ(b_.text("SELECT number || ' ' || updated_at FROM legal_case WHERE id = 'case-b'"), "3 " + now_);
  EXPECT_EQ(b_.text("SELECT number FROM legal_case WHERE id = 'case-a'"), "2");
  // Without this entry a would never hear of the move to 3.
  EXPECT_EQ(b_.count("SELECT count(*) FROM sync_dirty WHERE tbl = 'legal_case' AND pk = 'case-b'"), 1);
  send(b_, a_);
  // Listed in order of number, so a duplicate or a gap would show.
  EXPECT_EQ(a_.text("SELECT group_concat(id || '=' || number, ' ') FROM (SELECT * FROM legal_case ORDER BY number)"),
            "case-1=1 case-a=2 case-b=3");
  EXPECT_EQ(a_.dump(), b_.dump());
}

// A case written before values were checked may hold another type for its number: the case
// moved out of a clash still takes the next whole number after the archive's whole numbers.
TEST_F(SyncWorld, AClashingCaseIsRenumberedPastACaseWhoseNumberIsDamaged) {
  make_pair(seed);
  // The second placeholder has no quotes around it, so one template can insert both the whole
  // number 2 and a quoted text.
  const char* insert = "INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
                       "VALUES ('%s', 'arc1', %s, 't', '2026-02-01', '2026-02-01T00:00:00Z', '2026-02-01T00:00:00Z')";
  char sql[512];
  std::snprintf(sql, sizeof sql, insert, "case-a", "2");
  a_.exec(sql);
  std::snprintf(sql, sizeof sql, insert, "case-b", "2");
  b_.exec(sql);
  std::snprintf(sql, sizeof sql, insert, "case-t", "'abc'");
  b_.exec(sql);
  send(a_, b_);
  // The archive's whole numbers are 1 and 2, so 3 is next. SQLite sorts text above every number,
  // so a plain max(number) would have answered abc.
  EXPECT_EQ(b_.text("SELECT number FROM legal_case WHERE id = 'case-b'"), "3");
}

// ---- refusals ----

std::vector<std::uint8_t> raw_deflate(const std::string& text) {
  z_stream z{};
  // Negative window bits ask for a raw DEFLATE stream, without the zlib header and checksum.
  deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // Room for the worst case, so that a single call with Z_FINISH completes the stream.
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()));
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A sealed change set of the given record text under `key`.
fs::path craft(const fs::path& dir, const std::string& records, std::span<const std::uint8_t, 32> key) {
  // The header is one that imports accept, so a refusal comes from the key or from the records and
  // not from here.
  Header header;
  header.format = "pendrel-changes";
  header.version = 1;
  header.schema_version = 12;
  header.app_version = "1.1.1";
  header.device = "device-x";
  header.created_at = "2026-03-01T00:00:00Z";
  // Always the same name: a second call in one folder writes to the same path, so import or move
  // the first file before crafting another.
  const fs::path path = dir / "crafted.changes";
  vault::seal_part(path, header, raw_deflate(records), key);
  return path;
}

// Counts back from the end, 1 being the last byte. Flipping the lowest bit is certain to change
// the byte whatever it was.
void flip_byte(const fs::path& path, std::uintmax_t offset_from_end) {
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekg(-static_cast<std::streamoff>(offset_from_end), std::ios::end);
  char c = 0;
  f.read(&c, 1);
  // Reading moved the position on by one, and a file stream needs a seek between reading and
  // writing.
  f.seekp(-static_cast<std::streamoff>(offset_from_end), std::ios::end);
  c ^= 0x01;
  f.write(&c, 1);
}

TEST_F(SyncWorld, RefusedChangeSetsWriteNothing) {
  make_pair(seed);
  a_.exec(kEverything);
  // A valid new note, left without its two closing braces and line feed, which each use adds.
  // Where it comes before the bad record, a partly applied change set would show up as note-9 in
  // the dump.
  const std::string note = R"({"t":"note","row":{"archive_id":"arc1","body":"x","created_at":"2026-03-01T00:00:00Z","id":"note-9","updated_at":"2026-03-01T00:00:00Z")";
  struct Case {
    const char* name;
    // Called inside the loop and not while the table is built, because the crafted files share one
    // name.
    std::function<fs::path()> make;
    // Left at the defaults except in the last two cases, which lower them so that a few megabytes
    // are enough to pass them.
    InflateLimits limits;
    const char* expected;
  };
  const Case cases[] = {
      {"a change set of other data", [&] { return craft(a_.data(), note + "}}\n", kOtherKey); }, {},
       "sync_other_data: the other computer's data was set up separately and does not open with this computer's key"},
      {"a tampered sealed body",
       [&] {
         // A real change set from a; the 20th byte from the end lies in the sealed body rather
         // than in the header.
         fs::path p = build(a_)->path;
         flip_byte(p, 20);
         return p;
       },
       {}, "crypto"},
      {"a value nested 30,000 deep",
       [&] {
         // The reader has to stop at a depth limit of its own; following every level by recursion
         // could use up the stack.
         return craft(a_.data(), note + "}}\n" + R"({"t":"archive","row":{"id":"arc1","reference":)" +
                                     std::string(30000, '[') + std::string(30000, ']') + "}}\n",
                      kKey);
       },
       {}, "serialization: serialization error: change-set record: nested too deeply"},
      {"a blob where text belongs",
       [&] { return craft(a_.data(), note + "}}\n" + R"({"t":"archive","row":{"display_name":{"$hex":"00ff"},"id":"arc1"}})" "\n", kKey); },
       {}, "validation: invalid input: the change set gives archive.display_name a value of another type"},
      {"a base64 blob in a new row's time",
       [&] { return craft(a_.data(), R"({"t":"note","row":{"archive_id":"arc1","body":"x","created_at":"2026-03-01T00:00:00Z","id":"note-9","updated_at":{"$b64":"AAE="}}})" "\n", kKey); },
       {}, "validation: invalid input: the change set gives note.updated_at a value of another type"},
      {"text where an integer belongs",
       [&] { return craft(a_.data(), R"({"t":"legal_case","row":{"archive_id":"arc1","created_at":"t","id":"case-9","number":"7","opened_on":"2026-01-01","title":"x","updated_at":"t"}})" "\n", kKey); },
       {}, "validation: invalid input: the change set gives legal_case.number a value of another type"},
      {"an array in a text column",
       [&] { return craft(a_.data(), note + "}}\n" + R"({"t":"archive","row":{"id":"arc1","reference":["R"]}})" "\n", kKey); },
       {}, "validation: invalid input: the change set gives archive.reference a value of another type"},
      {"text where a blob belongs",
       [&] { return craft(a_.data(), note + "}}\n" + R"({"t":"archive","row":{"id":"arc1","photo":"FFD8"}})" "\n", kKey); },
       {}, "validation: invalid input: the change set gives archive.photo a value of another type"},
      {"a negative amount on a session's line",
       [&] {
         // The session itself is acceptable and only its line is not, which shows that child rows
         // go through the same checks as their parents.
         return craft(a_.data(), note + "}}\n" + R"({"t":"session","row":{"archive_id":"arc1","closed_at":"2026-03-01T10:00:00Z","id":"ses-9","last_heartbeat_at":"2026-03-01T10:00:00Z","opened_at":"2026-03-01T09:00:00Z"},"children":{"session_line":[{"amount_cents":-1500,"billed_minutes":60,"id":"ses-9:1","position":1,"pricing":"hourly","rate_cents":1500,"revision_type_name_en":"Consultation","revision_type_name_es":"Consulta","session_id":"ses-9"}]}})" "\n", kKey);
       },
       {}, "validation: invalid input: the change set gives session_line.amount_cents a value out of range"},
      {"a negative duration",
       [&] {
         // The right type but below zero, so it is the range check and not the type check that
         // refuses it.
         return craft(a_.data(), note + "}}\n" + R"({"t":"session","row":{"archive_id":"arc1","closed_at":"2026-03-01T10:00:00Z","duration_s":-3600,"id":"ses-9","last_heartbeat_at":"2026-03-01T10:00:00Z","opened_at":"2026-03-01T09:00:00Z"}})" "\n", kKey);
       },
       {}, "validation: invalid input: the change set gives session.duration_s a value out of range"},
      {"a billing increment of 0 over a field",
       [&] {
         // The value column holds text, so "0" has the right type; it is refused for what this key
         // allows. The version in 2099 makes the change later than b's, so it would otherwise be
         // applied.
         return craft(a_.data(), note + "}}\n" + R"({"t":"app_setting","row":{"key":"billing_increment_minutes","value":"0"},"from":{"value":"6"},"v":"2099-01-01T00:00:00Z"})" "\n", kKey);
       },
       {}, "validation: invalid input: the change set gives app_setting.value a value out of range"},
      {"a DEFLATE bomb", [&] { return craft(a_.data(), note + "}}\n" + std::string(8 << 20, '\n'), kKey); },
       {.max_total = 1 << 20, .max_line = 1 << 20}, "validation: invalid input: the change set inflates beyond its limit"},
      {"one endless record", [&] { return craft(a_.data(), note + "}}\n" + std::string(4 << 20, 'x'), kKey); },
       {.max_total = 64 << 20, .max_line = 1 << 20},
       "validation: invalid input: a change-set record is larger than its limit"},
  };
  // Taken once, since no case may change b; every later comparison goes back to this state.
  const std::string before = b_.dump();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = c.make();
    std::string got = error_code_of([&] { import_file(b_, file, 99, c.limits); });
    // Only the code is compared for these errors; their message is not part of what the test
    // fixes.
    if (got.rfind("crypto", 0) == 0) got = "crypto";
    EXPECT_EQ(got, c.expected);
    EXPECT_EQ(b_.dump(), before);
    // A refusal part-way must also undo the flag, not just the rows.
    EXPECT_EQ(b_.text("SELECT applying FROM sync_meta"), "0");
    // Neither the received file nor the one being opened may stay behind in the folder.
    EXPECT_FALSE(fs::exists(b_.cloud() / std::string(kIncomingName)));
    EXPECT_FALSE(fs::exists(b_.cloud() / "incoming.opening"));
    // The import was given number 99; a refused change set must not move the cursor to it.
    EXPECT_EQ(b_.cursor(), 0);
    // Clears the shared path for the next case.
    fs::remove(file);
  }
}

TEST_F(SyncWorld, UnknownTablesAndColumnsOfANewerProgramAreSkippedAndCounted) {
  make_pair(seed);
  // Four records: a table that exists but has no rule, a table unknown here, a note with an extra
  // column, and an archive with a column name that contains quotes and an equals sign.
  const std::string records =
      R"({"t":"sync_meta","row":{"applying":1,"id":1}})" "\n"
      R"({"t":"future_table","gone":"x","at":"2026-03-01T00:00:00Z"})" "\n"
      R"({"t":"note","row":{"archive_id":"arc1","body":"x","color":"red","created_at":"2026-03-01T00:00:00Z","id":"note-9","updated_at":"2026-03-01T00:00:00Z"}})" "\n"
      R"({"t":"archive","row":{"id":"arc1","display_name\" = 'x', \"kind":"y","reference":"R-7"},"from":{"reference":"R-1"},"v":"2026-03-01T00:00:00Z"})" "\n";
  const ImportReport report = import_file(b_, craft(a_.data(), records, kKey), 5);
  // sync_meta and future_table. Existing in the database is not enough; a table needs a rule.
  EXPECT_EQ(report.skipped_records, 2u);
  // The note's color and the archive's odd column name. The rest of each record is still applied.
  EXPECT_EQ(report.dropped_fields, 2u);
  EXPECT_EQ(report.inserted, 1u);
  EXPECT_EQ(report.updated, 1u);
  EXPECT_EQ(b_.text("SELECT body FROM note WHERE id = 'note-9'"), "x");
  // The odd name was treated as an unknown column and never became part of a statement, so kind is
  // still person while the reference beside it changed.
  EXPECT_EQ(b_.text("SELECT kind || '|' || reference FROM archive"), "person|R-7");
  // The skipped sync_meta record asked for 1.
  EXPECT_EQ(b_.text("SELECT applying FROM sync_meta"), "0");
  // Skipped parts do not hold the cursor back; the change set counts as done.
  EXPECT_EQ(b_.cursor(), 5);
}

TEST_F(SyncWorld, ATamperedDigestInTheHeaderIsCrypto) {
  make_pair(seed);
  a_.exec("UPDATE archive SET reference = 'R-9', updated_at = '2026-02-01T00:00:00Z'");
  fs::path p = build(a_)->path;
  std::string bytes = testing::read_file(p);
  // The searched text is 10 characters long, so this is the first digit of the digest.
  const std::size_t at = bytes.find("\"blake3\":\"") + 10;
  // Swaps one digit for another, so the header keeps its length and still reads normally; only the
  // digest is wrong.
  bytes[at] = bytes[at] == '0' ? '1' : '0';
  testing::write_file(p, bytes);
  EXPECT_EQ(error_code_of([&] { import_file(b_, p); }).substr(0, 6), "crypto");
  // The seeded value, so nothing from the change set was applied.
  EXPECT_EQ(b_.text("SELECT reference FROM archive"), "R-1");
}

}  // namespace
}  // namespace pendrel::sync::test
