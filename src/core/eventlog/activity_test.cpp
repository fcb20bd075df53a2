/*
 * Checks how activity entries are listed, written as JSON and given file names, mostly against a
 * store opened in a temporary directory. The tests of order and filtering write through
 * append_event, choosing the time themselves while seq follows the order of writing. Tests that
 * need unusual rows insert them by SQL with filler hashes, which works because listing does not
 * check the chain. The last test needs no store and builds its entry by hand.
 */
#include "core/eventlog/activity.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <random>
#include <string>

#include "core/eventlog/test_store.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::eventlog {
namespace {

using nlohmann::json;
using testing::TempDir;

class ArchiveActivity : public ::testing::Test {
 protected:
  // Appends one entry in a transaction of its own and returns its seq. The time is a parameter,
  // not a clock reading, so a test can make time order and seq order differ.
  std::int64_t append(const std::string& at, std::optional<std::string> archive, std::string kind = "note_created") {
    NewEvent event;
    event.kind = std::move(kind);
    event.archive_id = std::move(archive);
    db::Tx tx(db_);
    std::int64_t seq = append_event(db_, at, event);
    tx.commit();
    return seq;
  }

  // Declared before db_ because members are destroyed in reverse order: the database goes first,
  // then the directory it lives in.
  TempDir dir_;
  db::Db db_ = test::open_store(dir_);
};

// The time that many minutes after the start of 2025 in UTC; minute 249, for instance, is 04:09 on
// 1 January.
std::string minute_time(int minute) {
  return util::format_rfc3339(util::parse_rfc3339("2025-01-01T00:00:00Z").value() + std::chrono::minutes(minute));
}

TEST_F(ArchiveActivity, OfTwoHundredFiftyEntriesTheNewestTwoHundredByTimeComeNewestFirst) {
  // Appended out of time order, as entries merged from other computers are.
  std::vector<int> minutes(250);
  for (int i = 0; i < 250; ++i) minutes[i] = i;
  // The fixed seed keeps the order the same from run to run, so a failure can be repeated.
  std::shuffle(minutes.begin(), minutes.end(), std::mt19937(7));
  for (int m : minutes) append(minute_time(m), "A");
  // This entry and the next are newer than all of A's, so a query without the archive filter would
  // list them first.
  append(minute_time(1000), "B");
  append(minute_time(1001), std::nullopt);

  std::vector<EventEntry> entries = list_archive_activity(db_, "A");
  ASSERT_EQ(entries.size(), 200u);
  for (int i = 0; i < 200; ++i) {
    // Minutes 249 down to 50 are expected. The limit cuts off minutes 0 to 49, the oldest by time,
    // whatever seq they were given.
    EXPECT_EQ(entries[i].at, minute_time(249 - i)) << i;
    EXPECT_EQ(entries[i].archive_id, "A");
  }
}

TEST_F(ArchiveActivity, SameTimeComesByDescendingSeqAndOlderMergedTimesSortBelow) {
  const std::int64_t first = append("2025-05-01T10:00:00Z", "A");
  const std::int64_t second = append("2025-05-01T10:00:00Z", "A");
  // Written third but oldest by time, so it must come last. Ordering by seq alone would put it
  // second, right after `later`.
  const std::int64_t merged = append("2024-12-31T23:59:59Z", "A");
  const std::int64_t later = append("2025-05-01T10:00:01Z", "A");
  std::vector<std::int64_t> seqs;
  for (const EventEntry& e : list_archive_activity(db_, "A")) seqs.push_back(e.seq);
  EXPECT_EQ(seqs, (std::vector<std::int64_t>{later, second, first, merged}));
}

TEST_F(ArchiveActivity, UnknownArchiveOrOneWithoutEntriesListsNothing) {
  append("2025-05-01T10:00:00Z", std::nullopt);
  append("2025-05-01T10:00:00Z", "A");
  EXPECT_TRUE(list_archive_activity(db_, "no-such-archive").empty());
  // The entry stored without an archive must not match the empty id: in SQL, NULL is not equal to
  // ''.
  EXPECT_TRUE(list_archive_activity(db_, "").empty());
}

TEST_F(ArchiveActivity, BrokenPayloadReadsAsNullAndTheRestAsStored) {
  // The first payload breaks off after its key, and the second has extra spaces and its keys out
  // of order.
  db_.exec(
      "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) "
      "VALUES (1, '2025-05-01T10:00:00Z', 'case_status_changed', 'A', 'S', 'C', '{\"from\":', 'p', 'h'), "
      "(2, '2025-05-01T10:00:01Z', 'some_future_kind', 'A', NULL, NULL, ' {\"to\" : \"closed\", \"from\":\"open\"}', 'p', 'h')");
  std::vector<EventEntry> entries = list_archive_activity(db_, "A");
  ASSERT_EQ(entries.size(), 2u);
  // Newest first puts seq 2 at index 0 and the broken entry, one second older, at index 1.
  EXPECT_EQ(entries[1].payload, nullptr);
  EXPECT_EQ(entries[1].session_id, "S");
  EXPECT_EQ(entries[0].kind, "some_future_kind");
  EXPECT_EQ(entries[0].payload, (json{{"from", "open"}, {"to", "closed"}}));

  // Comparing the dumped text also pins what value equality would miss: the order of the members,
  // and the payload's "from" before "to" although it was stored the other way round.
  EXPECT_EQ(event_entries_json(entries).dump(),
            R"([{"seq":2,"at":"2025-05-01T10:00:01Z","kind":"some_future_kind","archive_id":"A",)"
            R"("session_id":null,"ref_id":null,"payload":{"from":"open","to":"closed"}},)"
            R"({"seq":1,"at":"2025-05-01T10:00:00Z","kind":"case_status_changed","archive_id":"A",)"
            R"("session_id":"S","ref_id":"C","payload":null}])");
}

TEST_F(ArchiveActivity, AttachmentEntriesNameTheirFileEvenAfterItsDelete) {
  // Lets the attachment rows name an archive and a session that this test never creates.
  db_.exec("PRAGMA foreign_keys = OFF;");
  db_.exec(
      "INSERT INTO attachment (id, archive_id, session_id, kind, filename, mime, size, blake3, blob, wrapped_key, "
      "created_at, updated_at, deleted_at) VALUES "
      "('f1', 'A', 'S', 'pdf', 'contrato.pdf', 'application/pdf', 1, 'b', 'x', 'k', 't', 't', NULL), "
      "('f2', 'A', 'S', 'image', 'foto.jpg', 'image/jpeg', 1, 'b', 'y', 'k', 't', 't', '2025-05-02T00:00:00Z')");
  db_.exec(
      "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) VALUES "
      "(1, '2025-05-01T10:00:01Z', 'attachment_added', 'A', 'S', 'f1', '{}', 'p', 'h'), "
      "(2, '2025-05-01T10:00:02Z', 'attachment_added', 'A', 'S', 'f2', '{}', 'p', 'h'), "
      "(3, '2025-05-01T10:00:03Z', 'attachment_deleted', 'A', 'S', 'f2', '{}', 'p', 'h'), "
      "(4, '2025-05-01T10:00:04Z', 'attachment_added', 'A', 'S', 'gone', '{}', 'p', 'h'), "
      "(5, '2025-05-01T10:00:05Z', 'attachment_added', 'A', 'S', NULL, '{}', 'p', 'h'), "
      "(6, '2025-05-01T10:00:06Z', 'note_created', 'A', 'S', 'f1', '{}', 'p', 'h')");
  nlohmann::ordered_json entries = event_entries_json(list_archive_activity(db_, "A"));
  name_attachment_entries(db_, entries);
  // Each name is paired with its seq, so a mismatch shows which entry it belongs to.
  std::vector<std::pair<std::int64_t, nlohmann::ordered_json>> names;
  for (const auto& entry : entries) names.emplace_back(entry["seq"].get<std::int64_t>(), entry["ref_name"]);
  const std::vector<std::pair<std::int64_t, nlohmann::ordered_json>> expected{
      {6, nullptr},  // another kind's ref_id is no file
      {5, nullptr},  // no ref_id
      {4, nullptr},  // no such row
      {3, "foto.jpg"},
      {2, "foto.jpg"},  // deleted since: still named
      {1, "contrato.pdf"},
  };
  EXPECT_EQ(names, expected);
}

// An entry merged before values were checked may hold a value of another type: it lists with
// that value shown as damaged, and the other entries as stored.
TEST_F(ArchiveActivity, AValueOfAnotherTypeListsAsDamaged) {
  // SQLite does not convert a blob to a column's text type, so the second row really holds blobs.
  // Its archive_id stays text, otherwise the filter would not find the row.
  db_.exec(
      "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) VALUES "
      "(1, '2026-01-01T00:00:00Z', 'note_created', 'A', NULL, NULL, '{\"n\":1}', 'p', 'h'), "
      "(2, x'00', x'01', 'A', x'02', x'03', x'04', 'p', 'h')");
  const nlohmann::ordered_json entries = event_entries_json(list_archive_activity(db_, "A"));
  ASSERT_EQ(entries.size(), 2u);
  // U+FFFD in UTF-8, the text expected in place of each blob.
  const std::string mark = "\xEF\xBF\xBD";
  // Picked by seq, not by index, so the test does not depend on where a row with a blob for its
  // time is sorted.
  const nlohmann::ordered_json& damaged = entries[1]["seq"] == 2 ? entries[1] : entries[0];
  for (const char* key : {"at", "kind", "session_id", "ref_id"}) EXPECT_EQ(damaged[key], mark) << key;
  // The text shown for the blob does not parse as JSON, so the payload ends as null instead of the
  // mark.
  EXPECT_EQ(damaged["payload"], nullptr);
  const nlohmann::ordered_json& plain = entries[1]["seq"] == 1 ? entries[1] : entries[0];
  EXPECT_EQ(plain["payload"]["n"], 1);
}

}  // namespace
}  // namespace pendrel::eventlog

namespace pendrel::eventlog {
namespace {

TEST(EventEntryJson, TextsThatAreNotUtf8AreShownWithReplacementCharacters) {
  EventEntry entry;
  entry.seq = 3;
  entry.at = "2025-05-01T10:00:00Z";
  entry.kind = "attachment_added";
  entry.ref_id = std::string("r\xFF");
  // 0xC3 opens a two-byte sequence, but the dot after it cannot continue one. Only that byte is
  // replaced, and ".pdf" stays whole. The valid "ñ" must pass unchanged.
  entry.payload = nlohmann::json{{"name", std::string("scan\xC3.pdf")}, {std::string("k\xFE"), "Peña"}};
  const std::string text = event_entry_json(entry).dump();  // would throw on invalid UTF-8
  // The payload's "k" key comes before "name" because its members are written in byte order, not
  // in the order given above.
  EXPECT_EQ(text,
            "{\"seq\":3,\"at\":\"2025-05-01T10:00:00Z\",\"kind\":\"attachment_added\",\"archive_id\":null,"
            "\"session_id\":null,\"ref_id\":\"r\xEF\xBF\xBD\",\"payload\":{\"k\xEF\xBF\xBD\":\"Peña\","
            "\"name\":\"scan\xEF\xBF\xBD.pdf\"}}");
}

}  // namespace
}  // namespace pendrel::eventlog
