/*
 * Checks corrections of closed sessions against a migrated store: the fixture closes one session
 * with three lines, and the tests correct it through edit_session or set_session_amounts, or alter
 * its rows with plain SQL first. They then compare the answered Session with what can be read back
 * from the session, session_revision and event_log tables. Both ways of correcting follow one
 * rule, seen here from several sides: a real change adds a revision and a log entry, while an
 * equal or refused one adds neither. Where the order of two corrections matters, the test advances
 * the store's clock between them.
 */
#include "core/session_edits/session_edits.h"

#include <functional>

#include <gtest/gtest.h>

#include "core/work/close.h"
#include "core/work/open_session.h"
#include "core/work/test_macros.h"
#include "core/work/test_store.h"

namespace pendrel::session_edits {
namespace {

// Each test starts from the same closed session of archive a, whose lines in order are
// consultation 3000, drafting 2400 and admin 50000 cents: 55400 in all, over 36 billed minutes.
// Archive b is there for the test that needs a session open elsewhere.
class SessionEditsTest : public ::testing::Test {
 protected:
  SessionEditsTest() {
    store.add_archive("a", "Alpha");
    store.add_archive("b", "Beta");
    // The rates must be set before the close, because the lines keep their own copy. Drafting
    // shows the arithmetic: 12 minutes at 12000 an hour give 2400. Admin's 50000 is its whole
    // rate, not a share by the minute.
    store.exec(
        "UPDATE revision_type SET rate_cents = 15000 WHERE id = 'consultation';"
        "UPDATE revision_type SET rate_cents = 12000 WHERE id = 'drafting';"
        "UPDATE revision_type SET rate_cents = 50000 WHERE id = 'admin';");
    id = work::open_archive(store.state(), "a").session.id;
    store.advance(2000);
    work::close_session(store.state(), id, {{"consultation", {}}, {"drafting", {}}, {"admin", {}}},
                        "Work", {});
    store.advance(60);
  }

  Session session() { return read_listed_session(store.db(), id); }
  // Turns the stored lines back into the input of edit_session, the base for a correction that
  // changes nothing. A line without a type id would break it, since the optional is dereferenced.
  std::vector<LineEdit> same_lines() {
    std::vector<LineEdit> out;
    for (const auto& line : session().lines) {
      out.push_back({*line.revision_type_id, line.billed_minutes, line.amount_cents});
    }
    return out;
  }

  work::test::Store store;
  std::string id;
};

TEST_F(SessionEditsTest, SendingTheSessionBackUnchangedWritesNoRevisionEvenWithAReason) {
  const auto events = store.events();
  const Session before = session();
  // The blanks around the summary are trimmed before the comparison, so it equals the stored
  // "Work". The reason is not part of the billing snapshot, so giving one does not make a change.
  const Session after = edit_session(store.state(), id, {same_lines(), "  Work ", "no change"});
  EXPECT_EQ(after, before);
  // These are the amounts the close produced, in line order, so the second way of correcting finds
  // equal snapshots too.
  EXPECT_EQ(set_session_amounts(store.state(), id, {3000, 2400, 50000}, "again"), before);
  EXPECT_EQ(store.count("SELECT count(*) FROM session_revision"), 0);
  EXPECT_EQ(store.events(), events);
}

TEST_F(SessionEditsTest, ACorrectionRewritesTheRowAndLinesAndKeepsBeforeAndAfter) {
  // Changes the type after the session was closed, so that a value copied from the type as it now
  // stands would show up as 99999 or "Nueva" in the checks below.
  store.exec("UPDATE revision_type SET rate_cents = 99999, name_es = 'Nueva' WHERE id = 'consultation'");
  // Reorders two lines, drops admin and adds review. The totals are the sums of the lines, 30 + 6
  // + 0 = 36 minutes and 6000 + 1500 + 0 = 7500 cents, and the first line given, drafting,
  // supplies the session's own type and rate.
  const Session edited = edit_session(store.state(), id,
                                      {{{"drafting", 30, 6000}, {"consultation", 6, 1500}, {"review", 0, 0}},
                                       "  New summary  ", " typo "});
  EXPECT_EQ(edited.billed_minutes, 36);
  EXPECT_EQ(edited.amount_cents, 7500);
  EXPECT_EQ(edited.revision_type_id, "drafting");
  EXPECT_EQ(edited.revision_type_name_es, "Redacción de documentos + Consulta + Revisión de documentos");
  EXPECT_EQ(edited.rate_cents, 12000);
  EXPECT_EQ(edited.summary, "New summary");
  EXPECT_EQ(edited.edit_count, 1);
  ASSERT_EQ(edited.lines.size(), 3u);
  EXPECT_EQ(edited.lines[1].rate_cents, 15000);  // the snapshot on the session, not today's rate
  EXPECT_EQ(edited.lines[1].revision_type_name_es, "Consulta");
  EXPECT_EQ(edited.closed_at, session().closed_at);
  EXPECT_EQ(edited.currency, "USD");

  const auto revisions = list_session_revisions(store.db(), id);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].reason, "typo");
  EXPECT_EQ(revisions[0].before["amount_cents"], 3000 + 2400 + 50000);
  EXPECT_EQ(revisions[0].after["summary"], "New summary");
  db::Stmt stmt = store.db().prepare("SELECT before_json, editing_session_id FROM session_revision");
  ASSERT_TRUE(stmt.step());
  const std::string text = stmt.column_text(0);
  // Read as raw text because the stored form matters here: members stand in byte order, so
  // amount_cents comes first and summary last. The minutes are 36 both before and after; only the
  // amount tells the two snapshots apart at this point.
  EXPECT_TRUE(text.starts_with(R"({"amount_cents":55400,"billed_minutes":36,"lines":[{"amount_cents":)")) << text;
  EXPECT_TRUE(text.ends_with(R"("summary":"Work"})")) << text;
  // No session is open while this correction is made, so neither the revision nor the log entry
  // names one; the corrected session appears in the entry as ref_id.
  EXPECT_TRUE(stmt.is_null(1));
  db::Stmt entry = store.db().prepare(
      "SELECT archive_id, session_id IS NULL, ref_id FROM event_log WHERE kind = 'session_edited'");
  ASSERT_TRUE(entry.step());
  EXPECT_EQ(entry.column_text(0), "a");
  EXPECT_EQ(entry.column_int64(1), 1);
  EXPECT_EQ(entry.column_text(2), id);
}

TEST_F(SessionEditsTest, ACorrectionDuringAnotherArchivesSessionRecordsThatSession) {
  const std::string current = work::open_archive(store.state(), "b").session.id;
  set_session_amounts(store.state(), id, {1, 2, 3}, {});
  // The join has no condition between the two tables; it gives a single row because one correction
  // leaves one revision and one session_edited entry.
  db::Stmt stmt = store.db().prepare(
      "SELECT r.editing_session_id, e.session_id FROM session_revision r, event_log e WHERE e.kind = 'session_edited'");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), current);
  EXPECT_EQ(stmt.column_text(1), current);
}

TEST_F(SessionEditsTest, SuccessiveCorrectionsChainTheirSnapshotsAndCount) {
  set_session_amounts(store.state(), id, {100, 2400, 50000}, "discount");
  // Gives the second revision a later edited_at. With equal times the order would fall to the ids,
  // and newest first would not be what is tested.
  store.advance(1);
  // An absent summary clears the stored one instead of keeping it, so "Work" is gone afterwards.
  const Session s = edit_session(store.state(), id, {{{"admin", 6, 100}}, {}, {}});
  EXPECT_EQ(s.edit_count, 2);
  EXPECT_FALSE(s.summary);
  const auto revisions = list_session_revisions(store.db(), id);
  ASSERT_EQ(revisions.size(), 2u);
  // The list runs backwards in time: index 1 is the first correction, and the state it left is the
  // state the second one started from.
  EXPECT_EQ(revisions[1].after, revisions[0].before);  // newest first
  EXPECT_EQ(revisions[1].reason, "discount");
  EXPECT_FALSE(revisions[0].reason);
  // The ordered JSON type keeps id in front; the plain one would sort the members and begin with
  // "after".
  EXPECT_EQ(session_revision_to_json(revisions[0]).dump().substr(0, 7), R"({"id":")");
  EXPECT_EQ(work::list_sessions_of_archive(store.db(), "a").front().edit_count, 2);
}

TEST_F(SessionEditsTest, ChangingOneAmountChangesOnlyThatLineAndTheTotal) {
  const Session s = set_session_amounts(store.state(), id, {3000, 0, 50000}, "   ");
  EXPECT_EQ(s.amount_cents, 53000);
  EXPECT_EQ(s.billed_minutes, 36);
  EXPECT_EQ(s.lines[1].amount_cents, 0);
  EXPECT_EQ(s.lines[1].billed_minutes, 12);
  EXPECT_EQ(s.summary, "Work");
  const auto revisions = list_session_revisions(store.db(), id);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_FALSE(revisions[0].reason);  // blanks count as none
}

TEST_F(SessionEditsTest, RefusalsComeInOrderAndWriteNothing) {
  // One character past each limit, 500 for a reason and 2000 for a summary.
  const std::string long_reason(501, 'r');
  const std::string long_summary(2001, 's');
  std::vector<LineEdit> nine;
  // None of these type ids exists, yet the expected refusal is about the number of lines: the
  // count is checked before any type is looked up.
  for (int k = 0; k < 9; ++k) nine.push_back({"t" + std::to_string(k), 0, 0});
  const struct {
    const char* name;
    SessionEdit edit;
    AppError::Kind kind;
    std::string text;
  } cases[] = {
      {"no lines", {{}, {}, {}}, AppError::Kind::Validation, "choose between 1 and 8 types of work"},
      {"nine lines", {nine, {}, {}}, AppError::Kind::Validation, "choose between 1 and 8 types of work"},
      {"twice", {{{"admin", 0, 0}, {"admin", 0, 0}}, {}, {}}, AppError::Kind::Validation, "a type of work was chosen twice"},
      {"summary", {{{"admin", 0, 0}}, long_summary, {}}, AppError::Kind::Validation, "text is too long"},
      {"reason", {{{"admin", 0, 0}}, {}, long_reason}, AppError::Kind::Validation, "text is too long"},
      {"minutes", {{{"admin", 100001, 0}}, {}, {}}, AppError::Kind::Validation, "time or amount out of range"},
      {"amount", {{{"admin", 0, 10000000001}}, {}, {}}, AppError::Kind::Validation, "time or amount out of range"},
      {"negative", {{{"admin", -1, 0}}, {}, {}}, AppError::Kind::Validation, "time or amount out of range"},
      {"unknown type first", {{{"nope", 0, 0}, {"admin", -1, 0}}, {}, {}}, AppError::Kind::NotFound, "revision type"},
  };
  const auto events = store.events();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      // An accepted edit falls through to ADD_FAILURE, which records the failure without throwing,
      // so the loop goes on. In the last case the unknown type of line one wins over the bad
      // minutes of line two.
      edit_session(store.state(), id, c.edit);
      ADD_FAILURE() << "accepted";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.text(), c.text);
    }
  }
  EXPECT_VALIDATION(set_session_amounts(store.state(), id, {}, {}), "one amount per type of work");
  // Both the count and the reason are wrong here, and the count is reported first.
  EXPECT_VALIDATION(set_session_amounts(store.state(), id, {1, 2}, long_reason), "one amount per type of work");
  EXPECT_VALIDATION(set_session_amounts(store.state(), id, {500, -1, 10000000001}, {}), "amount out of range");
  EXPECT_VALIDATION(set_session_amounts(store.state(), id, {1, 2, 3}, long_reason), "text is too long");
  EXPECT_EQ(store.events(), events);
  EXPECT_EQ(store.count("SELECT count(*) FROM session_revision"), 0);

  const std::string open_id = work::open_archive(store.state(), "a").session.id;
  EXPECT_VALIDATION(edit_session(store.state(), open_id, {{{"admin", 0, 0}}, {}, {}}), "only closed sessions can be edited");
  // The empty list would also fail the count check, so this shows that the closed state is tested
  // before the amounts.
  EXPECT_VALIDATION(set_session_amounts(store.state(), open_id, {}, {}), "only closed sessions can be edited");
  EXPECT_APP_ERROR(edit_session(store.state(), "nope", {}), NotFound);
  // The edit is empty and the amounts below are wrong in number and range, but the lock is
  // reported ahead of both.
  EXPECT_APP_ERROR(edit_session(store.locked_state(), id, {}), Locked);
  EXPECT_APP_ERROR(set_session_amounts(store.locked_state(), id, {-1}, {}), Locked);
}

TEST_F(SessionEditsTest, LimitsAreInclusiveAndCountCharacters) {
  std::string summary;
  // Each of these letters takes two bytes in UTF-8, so 2000 characters are 4000 bytes; a limit
  // counted in bytes would refuse the text.
  for (int k = 0; k < 2000; ++k) summary += "ü";
  std::string reason;
  for (int k = 0; k < 500; ++k) reason += "ü";
  const Session s = edit_session(store.state(), id, {{{"admin", 100000, 10000000000}}, summary, reason});
  EXPECT_EQ(s.amount_cents, 10000000000);
  EXPECT_EQ(s.summary, summary);
}

TEST_F(SessionEditsTest, ATypeNewToTheSessionTakesItsCurrentRecordEvenWhenInactive) {
  store.exec("UPDATE revision_type SET active = 0, rate_cents = 777 WHERE id = 'hearing'");
  // Hearing was not on the session, so there is no earlier snapshot to keep and its rate comes
  // from the type, 777. The 77 cents are stored as given.
  const Session s = edit_session(store.state(), id, {{{"hearing", 6, 77}}, {}, {}});
  EXPECT_EQ(s.lines[0].rate_cents, 777);
  EXPECT_EQ(s.lines[0].revision_type_name_en, "Hearing / court");
}

// A line merged before values were checked may hold another type for a figure. It lists as
// damaged, and the correction is how the lawyer mends it: the figures the correction gives replace
// the damaged ones, and a damaged rate is taken from the type as it now stands.
TEST_F(SessionEditsTest, ACorrectionMendsALineWithADamagedFigure) {
  struct Case {
    const char* name;
    const char* damage;
    std::function<Session()> correct;
    std::int64_t rate_of_consultation;
  };
  // The cases run in this order on one session. The first drops admin, which is why the second
  // gives two amounts and not three; the third damages the line the second has mended.
  const Case cases[] = {
      {"minutes, by a correction", "billed_minutes = 'many'",
       [&] { return edit_session(store.state(), id, {{{"consultation", 30, 7500}, {"drafting", 12, 2400}}, {}, {}}); },
       15000},
      {"amount, by a new amount", "amount_cents = x'00'",
       [&] { return set_session_amounts(store.state(), id, {1234, 2400}, {}); }, 15000},
      {"rate, by a correction", "rate_cents = 2.5",
       [&] { return edit_session(store.state(), id, {{{"consultation", 30, 7500}}, {}, {}}); }, 16000},
  };
  // Sets the type's rate apart from the 15000 kept on the line, so the expected rate tells which
  // source was used: 15000 while the line's own rate is sound, 16000 once it is damaged.
  store.exec("UPDATE revision_type SET rate_cents = 16000 WHERE id = 'consultation'");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store.exec(std::string("UPDATE session_line SET ") + c.damage + " WHERE session_id = '" + id +
               "' AND revision_type_id = 'consultation'");
    ASSERT_NE(session().lines[0].damaged, 0);
    const Session mended = c.correct();
    EXPECT_EQ(mended.lines[0].damaged, 0);
    EXPECT_EQ(mended.lines[0].rate_cents, c.rate_of_consultation);
    EXPECT_EQ(session(), mended) << "read back as written";
  }
}

TEST_F(SessionEditsTest, RevisionsListNewestFirstAndStoredTextThatDoesNotReadIsNull) {
  EXPECT_TRUE(list_session_revisions(store.db(), id).empty());
  EXPECT_TRUE(list_session_revisions(store.db(), "unknown").empty());
  // r1 and r3 share a time, so their order rests on the id, descending, while r2 is a day later
  // and comes first. The text after r1's closing brace makes its whole after snapshot unreadable.
  store.exec(
      "INSERT INTO session_revision (id, session_id, edited_at, before_json, after_json, reason) VALUES "
      "('r1', '" + id + "', '2026-01-06T00:00:00Z', '{\"b\":1,\"a\":2}', '{\"x\":1} tail', NULL),"
      "('r3', '" + id + "', '2026-01-06T00:00:00Z', '', '[]', 'why'),"
      "('r2', '" + id + "', '2026-01-07T00:00:00Z', '{}', '{}', NULL)");
  const auto revisions = list_session_revisions(store.db(), id);
  ASSERT_EQ(revisions.size(), 3u);
  EXPECT_EQ(revisions[0].id, "r2");
  EXPECT_EQ(revisions[1].id, "r3");
  EXPECT_EQ(revisions[2].id, "r1");
  EXPECT_TRUE(revisions[1].before.is_null());
  EXPECT_TRUE(revisions[2].after.is_null());
  // The outer members keep their fixed order, but the snapshot's own are sorted, so the stored b,
  // a is answered as a, b.
  EXPECT_EQ(session_revision_to_json(revisions[2]).dump(),
            R"({"id":"r1","edited_at":"2026-01-06T00:00:00Z","before":{"a":2,"b":1},"after":null,"reason":null})");
}

TEST_F(SessionEditsTest, TheAppendOnlyTablesRefuseChange) {
  // Puts rows into both tables first: an UPDATE or DELETE that matches no row would have nothing
  // to refuse.
  set_session_amounts(store.state(), id, {1, 2, 3}, {});
  for (const char* sql : {"UPDATE session_revision SET reason = 'x'", "DELETE FROM session_revision",
                          "UPDATE event_log SET kind = 'x'", "DELETE FROM event_log"}) {
    SCOPED_TRACE(sql);
    EXPECT_THROW(store.exec(sql), db::Error);
  }
  // The loop has already shown that this statement throws, so only the message is left to check.
  try {
    store.exec("UPDATE session_revision SET reason = 'x'");
  } catch (const db::Error& e) {
    EXPECT_NE(std::string(e.what()).find("session_revision is append-only"), std::string::npos);
  }
}

}  // namespace
}  // namespace pendrel::session_edits
