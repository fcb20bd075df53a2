/*
 * Checks the hashed bytes first and the stored chain second. The EventHash tests write the
 * expected array out by hand and hash it with blake3_hex, while the AppendEvent tests work on a
 * fresh store, append inside a transaction and read the raw rows back with read_row. There
 * event_hash serves as the measure for stored hashes, which is sound only as long as the
 * hand-written cases hold. The last tests cover the ways an append is refused: stored rows that
 * may not change, a missing table and a locked state.
 */
#include "core/eventlog/event_log.h"

#include <gtest/gtest.h>

#include <string>

#include "core/eventlog/test_store.h"
#include "core/eventlog/verify.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::eventlog {
namespace {

using nlohmann::json;
using testing::TempDir;

// Makes its hex text through util::to_hex, not through EventHasher's own digit loop, so that loop
// is checked as well.
std::string blake3_hex(std::string_view text) { return util::to_hex(util::blake3(text)); }

// As long as a real hash, but "p" is no hex digit, so it cannot equal one. The hasher takes it as
// plain text and never decodes it.
const std::string kPrev(64, 'p');

// The session id stays absent, so the hashed array must show a null between two present ids.
NewEvent status_change() {
  NewEvent event;
  event.kind = "case_status_changed";
  event.archive_id = "A";
  event.ref_id = "C";
  event.payload["to"] = "closed";
  event.payload["from"] = "open";
  return event;
}

struct StoredRow {
  std::int64_t seq;
  std::string at, kind;
  std::optional<std::string> archive_id, session_id, ref_id;
  std::string payload, prev_hash, hash;
};

StoredRow read_row(db::Db& db, std::int64_t seq) {
  db::Stmt stmt = db.prepare(
      "SELECT seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash "
      "FROM event_log WHERE seq = ?1");
  stmt.bind(1, seq);
  EXPECT_TRUE(stmt.step()) << "no entry " << seq;
  // The members are filled by position, so the SELECT list, these reads and StoredRow must keep
  // the same order.
  return StoredRow{stmt.column_int64(0), stmt.column_text(1), stmt.column_text(2),
                   stmt.opt_text(3),     stmt.opt_text(4),    stmt.opt_text(5),
                   stmt.column_text(6),  stmt.column_text(7), stmt.column_text(8)};
}

// The hashed text is built by hand here, character by character, so that these tests pin the
// exact bytes and not just agreement with the code under test.
TEST(EventHash, HashesTheEightElementArrayOfTheWorkedExample) {
  // The seq stands without quotes and the absent session id as bare null. The payload's own quotes
  // each carry a backslash, because the payload is a string inside the array.
  const std::string text =
      "[\"" + kPrev +
      R"(",7,"2025-03-04T10:11:12Z","case_status_changed","A",null,"C","{\"from\":\"open\",\"to\":\"closed\"}"])";
  EXPECT_EQ(event_hash(kPrev, 7, "2025-03-04T10:11:12Z", status_change()), blake3_hex(text));
}

TEST(EventHash, EscapesThePayloadTextAgainAndKeepsEmptyIdsApartFromAbsentOnes) {
  struct Case {
    const char* name;
    NewEvent event;
    std::string tail;  // the text after `"<prev>",1,"T",`
  };
  NewEvent line_break{"note_revised", "A", "S", "N", json{{"body", "a\nb"}}};
  NewEvent accented{"archive_created", "A", std::nullopt, std::nullopt, json{{"name", "Peña"}}};
  // The archive and record ids are empty and the session id is absent, so one entry holds both
  // forms side by side.
  NewEvent empty_ids{"archive_updated", "", std::nullopt, "", json::object()};
  // Escaping happens twice. A quote becomes \" in the payload text and \\\" in the hashed array, a
  // backslash becomes two and then four, and the solidus stays as it is both times.
  NewEvent quoted{"note_created", std::nullopt, std::nullopt, std::nullopt,
                  json{{"q", "say \"hi\" \\ /"}}};
  const Case cases[] = {
      // The payload holds backslash-n; inside the hashed array that backslash is escaped again.
      {"line break", line_break, R"("note_revised","A","S","N","{\"body\":\"a\\nb\"}"])"},
      {"accented letters stand as UTF-8", accented,
       R"("archive_created","A",null,null,"{\"name\":\"Peña\"}"])"},
      {"empty ids are empty strings, absent ids null, no details {}", empty_ids,
       R"("archive_updated","",null,"","{}"])"},
      {"quotes, backslash and solidus", quoted,
       R"("note_created",null,null,null,"{\"q\":\"say \\\"hi\\\" \\\\ /\"}"])"},
  };
  for (const Case& c : cases) {
    // Every case shares this beginning; its tail brings the remaining elements and the closing
    // bracket.
    const std::string text = "[\"" + kPrev + "\",1,\"T\"," + c.tail;
    EXPECT_EQ(event_hash(kPrev, 1, "T", c.event), blake3_hex(text)) << c.name;
  }
}

TEST(EventHash, NeverThrowsOnInvalidUtf8AndHashesItByteForByte) {
  // 0xFF never occurs in UTF-8, and 0xC3 needs a continuation byte where a full stop follows. The
  // JSON library's own dump() throws on such text by default, so the payload must not be written
  // with it.
  NewEvent event{"attachment_added", "A\xFF", std::nullopt, std::nullopt,
                 json{{"name", std::string("scan\xC3.pdf")}}};
  const std::string text = "[\"" + kPrev + "\",2,\"T\",\"attachment_added\",\"A\xFF\",null,null," +
                           "\"{\\\"name\\\":\\\"scan\xC3.pdf\\\"}\"]";
  EXPECT_EQ(event_hash(kPrev, 2, "T", event), blake3_hex(text));
}

// The walk keeps one hasher for the whole log: a short entry after a long one must not hash
// what is left of the longer text.
TEST(EventHash, AHasherKeptAcrossEntriesHashesEachOnItsOwn) {
  EventHasher hasher;
  // Each quote is escaped to two bytes, so the first entry leaves over 10,000 bytes in the buffer
  // before the short ones come.
  const std::string quotes(5000, '"');
  // The entries hold views only, so `quotes` must outlive them. The last literal is split after
  // \xB1 because the hex escape would otherwise take in the "a" that follows.
  const HashedEntry entries[] = {
      {"note_revised", "A", "S", "N", quotes},
      {"k", std::nullopt, std::nullopt, std::nullopt, "{}"},
      {"archive_created", "", std::nullopt, "R", "{\"name\":\"Pe\xC3\xB1" "a\"}"},
  };
  std::int64_t seq = 1;
  for (const HashedEntry& entry : entries) {
    SCOPED_TRACE(seq);
    EXPECT_EQ(hasher.hash(kPrev, seq, "T", entry), event_hash(kPrev, seq, "T", entry));
    ++seq;
  }
  // The loop compares two paths that share the same code; this text written by hand also fixes the
  // bytes for a hasher that has been used before.
  const std::string text = "[\"" + kPrev + "\",9,\"T\",\"k\",null,null,null,\"{}\"]";
  EXPECT_EQ(hasher.hash(kPrev, 9, "T", entries[1]), blake3_hex(text));
}

// The same length as a BLAKE3 hash in hex, so the first entry's prev_hash looks like any other.
TEST(GenesisHash, IsSixtyFourCharacters) { EXPECT_EQ(kGenesisHash.size(), 64u); }

// dir_ must be declared before db_: the store is opened in it, and members are destroyed in
// reverse order, so the connection goes first.
class AppendEvent : public ::testing::Test {
 protected:
  TempDir dir_;
  db::Db db_ = test::open_store(dir_);
};

TEST_F(AppendEvent, FirstEntryGetsSeqOneAndTheGenesisHash) {
  {
    db::Tx tx(db_);
    EXPECT_EQ(append_event(db_, "2025-03-04T10:11:12Z", status_change()), 1);
    tx.commit();
  }
  StoredRow row = read_row(db_, 1);
  EXPECT_EQ(row.prev_hash, kGenesisHash);
  EXPECT_EQ(row.at, "2025-03-04T10:11:12Z");
  EXPECT_EQ(row.kind, "case_status_changed");
  EXPECT_EQ(row.archive_id, "A");
  EXPECT_EQ(row.session_id, std::nullopt);
  EXPECT_EQ(row.ref_id, "C");
  // Built in the order to, from; stored and hashed with from first.
  EXPECT_EQ(row.payload, R"({"from":"open","to":"closed")" "}");
  // Hashing the event afresh gives the stored value only if the stored seq, time and previous hash
  // are the ones that were hashed.
  EXPECT_EQ(row.hash, event_hash(kGenesisHash, 1, row.at, status_change()));
  EXPECT_EQ(row.hash.size(), 64u);
}

TEST_F(AppendEvent, AppendsInOneTransactionChainToEachOtherWhateverTheirTimes) {
  db::Tx tx(db_);
  EXPECT_EQ(append_event(db_, "2025-03-04T10:00:00Z", NewEvent{.kind = "archive_created", .archive_id = "A"}), 1);
  // An earlier time (an entry merged from another computer) still takes the next seq.
  EXPECT_EQ(append_event(db_, "2020-01-01T00:00:00Z", NewEvent{.kind = "note_created", .archive_id = "A"}), 2);
  tx.commit();
  StoredRow first = read_row(db_, 1);
  StoredRow second = read_row(db_, 2);
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_EQ(second.payload, "{}");
  // The earlier time enters the hash as given; only the seq decides the order.
  EXPECT_EQ(second.hash, event_hash(first.hash, 2, "2020-01-01T00:00:00Z",
                                    NewEvent{.kind = "note_created", .archive_id = "A"}));
}

// An appender kept for a whole batch chains each entry to the newest stored one when it is
// appended, also one that another writer added in between.
TEST_F(AppendEvent, AnAppenderKeptAcrossEntriesChainsEachToTheNewestStoredEntry) {
  db::Tx tx(db_);
  EventAppender appender(db_);
  EXPECT_EQ(appender.append("2025-03-04T10:00:00Z", NewEvent{.kind = "archive_created", .archive_id = "A"}), 1);
  EXPECT_EQ(appender.append("2025-03-04T10:00:01Z", NewEvent{.kind = "note_created", .archive_id = "A"}), 2);
  EXPECT_EQ(append_event(db_, "2025-03-04T10:00:02Z", NewEvent{.kind = "note_revised", .archive_id = "A"}), 3);
  // append_event has taken seq 3 through an appender of its own. Had this one remembered its last
  // entry instead of reading the newest row, it would try 3 again.
  EXPECT_EQ(appender.append("2025-03-04T10:00:03Z", status_change()), 4);
  tx.commit();
  EXPECT_EQ(read_row(db_, 1).prev_hash, kGenesisHash);
  // Starts at 2 because entry 1 has no stored row before it; its link is the genesis hash checked
  // above.
  for (std::int64_t seq = 2; seq <= 4; ++seq) EXPECT_EQ(read_row(db_, seq).prev_hash, read_row(db_, seq - 1).hash) << seq;
  EXPECT_EQ(read_row(db_, 4).hash, event_hash(read_row(db_, 3).hash, 4, "2025-03-04T10:00:03Z", status_change()));
}

// Many entries at once are stored and chained exactly as the same entries appended one by one.
TEST_F(AppendEvent, AppendAllStoresWhatAppendingOneByOneWould) {
  TempDir other_dir;
  db::Db one_by_one = test::open_store(other_dir);
  std::vector<NewEvent> events;
  for (int i = 0; i < 75; ++i) {
    // Odd entries have a session id and even ones none, so NULL and text alternate within the
    // batch. The payload's pairs each begin with a string, which makes the JSON library build an
    // object from them and not an array.
    events.push_back(NewEvent{.kind = "attachment_added",
                              .archive_id = "A",
                              .session_id = i % 2 ? std::optional<std::string>("S") : std::nullopt,
                              .ref_id = "F" + std::to_string(i),
                              .payload = {{"size", i}, {"kind", "pdf"}}});
  }
  // Both stores begin with the same entry, so the batch has to chain to a stored hash and not to
  // the genesis hash.
  for (db::Db* db : {&db_, &one_by_one}) {
    db::Tx tx(*db);
    append_event(*db, "2025-03-04T09:00:00Z", NewEvent{.kind = "archive_created", .archive_id = "A"});
    tx.commit();
  }
  {
    db::Tx tx(db_);
    // The first of the batch follows the entry already there, so the 75 events take seqs 2 to 76.
    EXPECT_EQ(EventAppender(db_).append_all("2025-03-04T10:00:00Z", events), 2);
    EXPECT_EQ(EventAppender(db_).append_all("2025-03-04T10:00:00Z", {}), 0) << "nothing to append";
    tx.commit();
  }
  {
    db::Tx tx(one_by_one);
    EventAppender appender(one_by_one);
    for (const NewEvent& event : events) appender.append("2025-03-04T10:00:00Z", event);
    tx.commit();
  }
  for (std::int64_t seq = 1; seq <= 76; ++seq) {
    const StoredRow got = read_row(db_, seq);
    const StoredRow want = read_row(one_by_one, seq);
    // The hash also covers the time, kind, archive id and record id, which are not compared one by
    // one here.
    EXPECT_EQ(got.hash, want.hash) << seq;
    EXPECT_EQ(got.prev_hash, want.prev_hash) << seq;
    EXPECT_EQ(got.payload, want.payload) << seq;
    EXPECT_EQ(got.session_id, want.session_id) << seq;
  }
  // Two stores that agree could still share a broken chain, so the batch store is also walked from
  // its start. The count of 76 shows that the empty append added nothing.
  const LogCheck check = verify_log(db_);
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.entries, 76);
}

TEST_F(AppendEvent, RolledBackAppendLeavesNoTraceAndItsSeqIsReused) {
  {
    db::Tx tx(db_);
    append_event(db_, "2025-01-01T00:00:00Z", NewEvent{.kind = "archive_created", .archive_id = "A"});
    tx.commit();
  }
  {
    db::Tx tx(db_);
    // Seq 2 is given out inside the transaction, but the row goes when `tx` ends without a commit.
    EXPECT_EQ(append_event(db_, "2025-01-01T00:00:01Z", NewEvent{.kind = "note_created", .archive_id = "A"}), 2);
    // the writer fails before its commit: the transaction is dropped
  }
  EXPECT_EQ(test::count_entries(db_), 1);
  db::Tx tx(db_);
  // The seq is worked out from the newest stored row, which is entry 1 again, so 2 is given out a
  // second time and leaves no gap.
  EXPECT_EQ(append_event(db_, "2025-01-01T00:00:02Z", NewEvent{.kind = "note_deleted", .archive_id = "A"}), 2);
  tx.commit();
  EXPECT_EQ(read_row(db_, 2).kind, "note_deleted");
}

TEST_F(AppendEvent, StoredEntriesRefuseUpdateAndDelete) {
  {
    db::Tx tx(db_);
    // An entry has to be there first: on an empty table neither statement would have a row to
    // change.
    append_event(db_, "2025-01-01T00:00:00Z", NewEvent{.kind = "archive_created", .archive_id = "A"});
    tx.commit();
  }
  for (const char* sql : {"UPDATE event_log SET kind = 'x'", "DELETE FROM event_log"}) {
    try {
      db_.exec(sql);
      ADD_FAILURE() << sql << " went through";
    } catch (const db::Error& e) {
      // The message is checked too, so that a failure for another reason, such as a mistyped
      // statement, does not pass for the refusal.
      EXPECT_NE(std::string(e.what()).find("event_log is append-only"), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(test::count_entries(db_), 1);
}

TEST(AppendEventErrors, AFailingStatementIsTheDatabaseError) {
  TempDir dir;
  db::Db bare = db::Db::open(dir / "bare.db");  // no schema: no event_log table
  try {
    // The query for the newest entry is the first statement to run, so the append fails before
    // anything is hashed or inserted.
    append_event(bare, "2025-01-01T00:00:00Z", NewEvent{.kind = "archive_created"});
    FAIL() << "appended without a table";
  } catch (const db::Error& e) {
    EXPECT_NE(std::string(e.what()).find("event_log"), std::string::npos) << e.what();
  }
}

TEST_F(AppendEvent, LogEventNowStampsAFreshReadingOfTheClock) {
  int readings = 0;
  Clock clock = [&] {
    ++readings;
    // The fraction .900 shows that the stored time is cut to whole seconds: rounding would give
    // 10:00:08, but 10:00:07 is expected.
    return util::parse_rfc3339("2026-01-05T10:00:07.900Z").value();
  };
  db::Tx tx(db_);
  log_event_now(&db_, clock, NewEvent{"attachment_moved", "A", "S", "F", json{{"to", nullptr}}});
  tx.commit();
  // One reading per entry; a second could give a different time.
  EXPECT_EQ(readings, 1);
  StoredRow row = read_row(db_, 1);
  EXPECT_EQ(row.at, "2026-01-05T10:00:07Z");
  EXPECT_EQ(row.kind, "attachment_moved");
  EXPECT_EQ(row.payload, R"({"to":null})");
}

TEST_F(AppendEvent, LogEventNowWhileLockedIsLockedAndWritesNothing) {
  Clock clock = [] { return util::TimePoint{}; };
  try {
    // The null pointer alone stands for the locked state. The fixture's db_ stays open, so the
    // count below can be read from it.
    log_event_now(nullptr, clock, NewEvent{.kind = "research_saved", .archive_id = "A"});
    FAIL() << "logged while locked";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Locked);
  }
  EXPECT_EQ(test::count_entries(db_), 0);
}

}  // namespace
}  // namespace pendrel::eventlog
