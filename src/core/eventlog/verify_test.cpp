/*
 * Runs verify_log on logs built in temporary databases by append_event and then altered with
 * direct SQL. append_entries makes entry i from numbered(i) and at_of(i), both fixed functions of
 * i, so a test can rebuild the exact input of a stored entry and recompute its hash. expect_check
 * compares the verdict, the number of entries that passed before the walk ended, and the stored
 * seq of the entry that failed. Tests that update or delete rows must first drop the append-only
 * triggers, after the log has been filled.
 */
#include "core/eventlog/verify.h"
#include "core/util/json_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <functional>
#include <string>

#include "core/eventlog/canonical_json.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/test_store.h"
#include "core/util/app_error.h"

namespace pendrel::eventlog {
namespace {

using nlohmann::json;
using testing::TempDir;

// The fields vary with i so that neighbouring entries differ and both present and absent session
// ids occur: 4 gives kind case_status_changed, archive-1, session-1 and ref-4, while 5 gives
// note_revised, archive-2, no session and ref-5. The tampering cases rely on these values, so a
// change here can turn one of them into an edit that changes nothing.
NewEvent numbered(int i) {
  NewEvent event;
  event.kind = i % 2 ? "note_revised" : "case_status_changed";
  event.archive_id = "archive-" + std::to_string(i % 3);
  if (i % 4 == 0) event.session_id = "session-1";
  event.ref_id = "ref-" + std::to_string(i);
  event.payload = json{{"to", "closed"}, {"from", "open"}, {"n", i}, {"list", {1, "two", nullptr}}};
  return event;
}

// `i` becomes the seconds, padded to two digits: 5 gives 10:11:05. It must stay within 0 to 59 to
// remain a valid time.
std::string at_of(int i) { return "2025-03-04T10:11:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "Z"; }

// Both bounds are included. The seq of each entry equals its i only when `from` is the next free
// seq, so a new log has to start at 1.
void append_entries(db::Db& db, int from, int to) {
  db::Tx tx(db);
  for (int i = from; i <= to; ++i) append_event(db, at_of(i), numbered(i));
  tx.commit();
}

// The raw insert that a tampered or merged row needs (inserts are never refused).
void insert_row(db::Db& db, std::int64_t seq, const std::string& payload, const std::string& prev,
                const std::string& hash) {
  // The fixed 'T', 'k' and three NULL ids are part of what gets hashed: a caller that wants the
  // row to verify must compute `hash` from the same values.
  db::Stmt stmt = db.prepare(
      "INSERT INTO event_log (seq, at, kind, archive_id, session_id, ref_id, payload, prev_hash, hash) "
      "VALUES (?1, 'T', 'k', NULL, NULL, NULL, ?2, ?3, ?4)");
  stmt.bind_all(seq, payload, prev, hash);
  stmt.run();
}

// `column` is joined into the SQL text because a column name cannot be a bound parameter, so pass
// only literal names.
std::string stored(db::Db& db, const char* column, std::int64_t seq) {
  db::Stmt stmt = db.prepare(std::string("SELECT ") + column + " FROM event_log WHERE seq = ?1");
  stmt.bind(1, seq);
  EXPECT_TRUE(stmt.step());
  return stmt.column_text(0);
}

void expect_check(const LogCheck& check, bool ok, std::int64_t entries,
                  std::optional<std::int64_t> first_invalid, const std::string& name = "") {
  // `name` is printed with a failure, which tells the cases of a table apart.
  EXPECT_EQ(check.ok, ok) << name;
  EXPECT_EQ(check.entries, entries) << name;
  EXPECT_EQ(check.first_invalid_seq, first_invalid) << name;
}

// With no rows the walk never enters its loop, so the starting values come back as the answer: ok,
// zero entries and no failing seq, which the JSON writes as null.
TEST(VerifyLog, EmptyLogIsIntactWithNoEntries) {
  TempDir dir;
  db::Db db = test::open_store(dir);
  expect_check(verify_log(db), true, 0, std::nullopt);
  EXPECT_EQ(log_check_json(verify_log(db)).dump(), R"({"ok":true,"entries":0,"first_invalid_seq":null})");
}

TEST(VerifyLog, AppendedChainIsIntact) {
  TempDir dir;
  db::Db db = test::open_store(dir);
  append_entries(db, 1, 25);
  // The second batch runs in a new transaction and has to link entry 26 to the stored hash of
  // entry 25.
  append_entries(db, 26, 40);
  expect_check(verify_log(db), true, 40, std::nullopt);
}

TEST(VerifyLog, StoredTextsWithInvalidUtf8StillVerify) {
  TempDir dir;
  db::Db db = test::open_store(dir);
  // The bytes FF, a lone C3, and C3 followed by 28 are not valid UTF-8. Whatever text append_event
  // stores for them must hash to the same value when it is read back; the ordinary entry after it
  // shows that the chain also continues.
  NewEvent event{"attachment_added", std::string("A\xFF"), std::nullopt, std::string("r\xC3"),
                 json{{"name", std::string("scan\xC3\x28.pdf")}, {"ok", "Peña\n\x01"}}};
  db::Tx tx(db);
  append_event(db, "2025-01-01T00:00:00Z", event);
  append_event(db, "2025-01-01T00:00:01Z", numbered(2));
  tx.commit();
  expect_check(verify_log(db), true, 2, std::nullopt);
}

// A log of eight entries, each tampered with in one way with the append-only triggers dropped,
// as someone editing the database file directly would.
TEST(VerifyLog, EachTamperingIsFoundAtItsEntry) {
  const std::string other_hash(64, 'a');
  struct Case {
    const char* name;
    std::function<void(db::Db&)> tamper;
    bool ok;
    std::int64_t entries;
    std::optional<std::int64_t> first_invalid;
  };
  // The expected numbers follow from the walk. With entry 3 deleted, 1 and 2 pass and the row with
  // seq 4 arrives where 3 is due, giving 2 passed and 4 as the failure. With 7 and 8 moved to 107
  // and 108, six entries pass and the stored seq 107 is reported, not the expected 7.
  const Case cases[] = {
      {"payload replaced by other valid JSON",
       [](db::Db& db) { db.exec(R"(UPDATE event_log SET payload = '{"from":"open","to":"open"}' WHERE seq = 5)"); },
       false, 4, 5},
      {"payload reordered and re-spaced is still valid",
       [](db::Db& db) {
         // These are the same members and values as numbered(5), so the canonical form, and with
         // it the hash, stays as it was. A change to the payload in numbered must be repeated
         // here.
         db::Stmt s = db.prepare("UPDATE event_log SET payload = ?1 WHERE seq = 5");
         s.bind(1, R"( { "to" : "closed", "n": 5, "list" : [ 1 , "two", null ], "from":"open" } )");
         s.run();
       },
       true, 8, std::nullopt},
      {"entry deleted", [](db::Db& db) { db.exec("DELETE FROM event_log WHERE seq = 3"); }, false, 2, 4},
      {"first entry deleted", [](db::Db& db) { db.exec("DELETE FROM event_log WHERE seq = 1"); }, false, 0, 2},
      {"last entry deleted is a shorter intact log",
       [](db::Db& db) { db.exec("DELETE FROM event_log WHERE seq = 8"); }, true, 7, std::nullopt},
      {"kind changed", [](db::Db& db) { db.exec("UPDATE event_log SET kind = 'note_created' WHERE seq = 5"); },
       false, 4, 5},
      {"time changed", [](db::Db& db) { db.exec("UPDATE event_log SET at = '2030-01-01T00:00:00Z' WHERE seq = 6"); },
       false, 5, 6},
      {"archive id removed", [](db::Db& db) { db.exec("UPDATE event_log SET archive_id = NULL WHERE seq = 2"); },
       false, 1, 2},
      {"session id set", [](db::Db& db) { db.exec("UPDATE event_log SET session_id = 's' WHERE seq = 3"); },
       false, 2, 3},
      {"hash replaced", [&](db::Db& db) {
         db::Stmt s = db.prepare("UPDATE event_log SET hash = ?1 WHERE seq = 5");
         s.bind(1, other_hash);
         s.run();
       }, false, 4, 5},
      {"hash in upper case", [](db::Db& db) { db.exec("UPDATE event_log SET hash = upper(hash) WHERE seq = 5"); },
       false, 4, 5},
      {"prev_hash changed and own hash recomputed",
       [&](db::Db& db) {
         // Rebuilding the original event makes the row agree with itself: its hash is right for
         // its altered prev_hash. It still fails, because verify_log compares and hashes with the
         // hash carried over from entry 4, not with the prev_hash stored in the row.
         NewEvent event = numbered(5);
         db::Stmt s = db.prepare("UPDATE event_log SET prev_hash = ?1, hash = ?2 WHERE seq = 5");
         s.bind_all(other_hash, event_hash(other_hash, 5, at_of(5), event));
         s.run();
       },
       false, 4, 5},
      {"first prev_hash not the genesis hash, own hash recomputed",
       [&](db::Db& db) {
         // The first entry has no predecessor, so its link is held against the fixed genesis hash;
         // a self-consistent row with another start fails with no entry passed.
         db::Stmt s = db.prepare("UPDATE event_log SET prev_hash = ?1, hash = ?2 WHERE seq = 1");
         s.bind_all(other_hash, event_hash(other_hash, 1, at_of(1), numbered(1)));
         s.run();
       },
       false, 0, 1},
      {"entries renumbered", [](db::Db& db) { db.exec("UPDATE event_log SET seq = seq + 100 WHERE seq >= 7"); },
       false, 6, 107},
      {"payload not JSON", [](db::Db& db) { db.exec("UPDATE event_log SET payload = '{broken' WHERE seq = 5"); },
       false, 4, 5},
  };
  for (const Case& c : cases) {
    // Each case gets its own directory and database, so no alteration carries over to the next
    // one.
    TempDir dir;
    db::Db db = test::open_store(dir);
    append_entries(db, 1, 8);
    db.exec("DROP TRIGGER event_log_no_update; DROP TRIGGER event_log_no_delete;");
    c.tamper(db);
    expect_check(verify_log(db), c.ok, c.entries, c.first_invalid, c.name);
  }
}

TEST(VerifyLog, PayloadThatIsNotJsonPassesWhenHashedAsAJsonStringOfItsText) {
  TempDir dir;
  db::Db db = test::open_store(dir);
  append_entries(db, 1, 2);
  const std::string prev = stored(db, "hash", 2);
  const std::string text = "not {json";
  std::string as_string;
  util::append_json_escaped(as_string, text);
  // The text is hashed in its escaped string form while insert_row stores it raw, and verify_log
  // has to make the same conversion when parsing fails. "T", "k" and the absent ids repeat what
  // insert_row writes.
  const std::string hash = event_hash(prev, 3, "T", HashedEntry{"k", std::nullopt, std::nullopt, std::nullopt, as_string});
  insert_row(db, 3, text, prev, hash);
  expect_check(verify_log(db), true, 3, std::nullopt);
  // ... and the next entry chains on from it.
  db::Tx tx(db);
  // The returned 4 is the new entry's seq, one past the row inserted by hand.
  EXPECT_EQ(append_event(db, "2025-01-01T00:00:00Z", numbered(4)), 4);
  tx.commit();
  expect_check(verify_log(db), true, 4, std::nullopt);
}

TEST(VerifyLog, WalkStopsAtTheFirstFailureWithoutReadingLaterRows) {
  TempDir dir;
  db::Db db = test::open_store(dir);
  append_entries(db, 1, 3);
  db.exec("DROP TRIGGER event_log_no_update;");
  // Entry 1 passes and the altered kind fails entry 2, so the walk returns there with one entry
  // counted.
  db.exec("UPDATE event_log SET kind = 'x' WHERE seq = 2");
  // A row that would be a database error if it were read.
  insert_row(db, 4, "{}", "p", "h");
  db.exec("UPDATE event_log SET at = x'3432' WHERE seq = 4");
  expect_check(verify_log(db), false, 1, 2);
}

// An entry merged or restored before values were checked may hold a value of another type: the
// program never wrote it, so the chain breaks there, as for any altered entry; it is no error.
TEST(VerifyLog, AValueOfAnotherTypeBreaksTheChainAtItsEntry) {
  for (const char* column : {"at", "kind", "archive_id", "session_id", "ref_id", "payload", "prev_hash", "hash"}) {
    SCOPED_TRACE(column);
    TempDir dir;
    db::Db db = test::open_store(dir);
    append_entries(db, 1, 3);
    db.exec("DROP TRIGGER event_log_no_update;");
    // A blob is used because SQLite keeps it as a blob in a text column, whereas a number would be
    // converted to text. The id columns may be NULL but not a blob, so they fail too.
    db.exec(std::string("UPDATE event_log SET ") + column + " = x'3432' WHERE seq = 2");
    expect_check(verify_log(db), false, 1, 2);
  }
}

// The comparison is on the dumped text, so it also holds the order of the members, which
// ordered_json keeps as they were inserted.
TEST(LogCheckJson, HasItsThreeMembersInOrder) {
  EXPECT_EQ(log_check_json(LogCheck{false, 4, 5}).dump(), R"({"ok":false,"entries":4,"first_invalid_seq":5})");
}

}  // namespace
}  // namespace pendrel::eventlog
