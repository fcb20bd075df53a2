/*
 * Checks previewing, closing and listing work sessions against a test store whose clock moves only
 * when a test advances it. The fixture opens one session at 10:00:00; a test then advances the
 * clock, changes stored rows by SQL or restarts the store, and compares the preview, the session
 * read back, the event log and the current session. Prices follow from the rates the fixture sets
 * and an increment of 6 minutes unless a test changes it. Later tests put unreadable times and
 * wrong-typed values in the rows, to show which of them still let a session be closed.
 */
#include "core/work/close.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/work/billing_settings.h"
#include "core/work/open_session.h"
#include "core/work/revision_types.h"
#include "core/work/test_macros.h"
#include "core/work/test_store.h"

namespace pendrel::work {
namespace {

using billing::CloseLine;

// The constructor opens the session that the tests preview or close, so each test starts with one
// open current session on archive "a" and one logged event. A test that counts events has to allow
// for that first one.
class CloseTest : public ::testing::Test {
 protected:
  // The fourth argument marks "case-gone" as deleted, so that closing with it answers not found.
  // The rates are fixed here because the expected amounts are worked out from them: 15000 an hour
  // is 250 a minute, so 36 minutes cost 9000.
  CloseTest() {
    store.add_archive("a", "Alpha");
    store.add_archive("b", "Beta");
    store.add_case("case-a", "a", 1);
    store.add_case("case-b", "b", 1);
    store.add_case("case-gone", "a", 2, true);
    store.exec(
        "UPDATE revision_type SET rate_cents = 15000 WHERE id = 'consultation';"
        "UPDATE revision_type SET rate_cents = 12000 WHERE id = 'drafting';"
        "UPDATE revision_type SET rate_cents = 9000 WHERE id = 'review';"
        "UPDATE revision_type SET rate_cents = 50000 WHERE id = 'admin';");
    id = open_archive(store.state(), "a").session.id;
  }

  // Closes the fixture's session and no other, even after a test has opened a second one; those
  // tests call close_session with the second id instead.
  Session close(const std::vector<CloseLine>& lines, std::optional<std::string> summary = {},
                std::optional<std::string> case_id = {}) {
    return close_session(store.state(), id, lines, summary, case_id);
  }

  test::Store store;
  std::string id;
};

// 2000 s is 33 min 20 s, which counts as 34 started minutes and rounds up to 36 in steps of 6. The
// hourly type is charged for 36 minutes, 36 x 15000 / 60 = 9000, while the flat type shows the
// unrounded 34 minutes and its full rate.
TEST_F(CloseTest, PreviewOfTheCurrentSessionPricesEveryActiveTypeForTheRunningTime) {
  store.advance(2000);
  const ClosePreview p = close_preview(store.state(), id);
  EXPECT_EQ(p.session_id, id);
  EXPECT_EQ(p.ends_at, "2026-01-05T10:33:20Z");
  EXPECT_EQ(p.duration_s, 2000);
  EXPECT_EQ(p.currency, "USD");
  EXPECT_FALSE(p.orphaned);
  EXPECT_EQ(p.billed_minutes, 36);
  EXPECT_EQ(p.increment_minutes, 6);
  ASSERT_EQ(p.options.size(), 8u);
  EXPECT_EQ(p.options[0].revision_type.id, "consultation");
  EXPECT_EQ(p.options[0].charge, (billing::Charge{36, 9000}));
  EXPECT_EQ(p.options[6].revision_type.id, "admin");
  EXPECT_EQ(p.options[6].charge, (billing::Charge{34, 50000}));
  EXPECT_EQ(store.events(), 1);  // reads only
  std::vector<std::string> keys;
  // The JSON is kept in a variable because items() refers to the object it was called on, so
  // looping over a temporary would leave it dangling. The keys are compared as a list, since
  // ordered_json keeps insertion order and that order is part of what is checked.
  const auto preview_json = close_preview_to_json(p);
  for (const auto& item : preview_json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"session_id", "ends_at", "duration_s", "currency", "orphaned",
                                            "options", "billed_minutes", "increment_minutes"}));
  EXPECT_EQ(preview_json["options"][0].dump(),
            R"({"revision_type":{"id":"consultation","name_es":"Consulta","name_en":"Consultation",)"
            R"("pricing":"hourly","rate_cents":15000,"sort_order":1,"active":true},)"
            R"("charge":{"billed_minutes":36,"amount_cents":9000}})");
}

// A stored increment of 0 is reported as 0, yet pricing still works: 61 s is 2 started minutes,
// billed as 2 with no further rounding, and 2 x 15000 / 60 = 500.
TEST_F(CloseTest, PreviewTakesTheIncrementAsStoredAndLeavesInactiveTypesOut) {
  store.exec(
      "UPDATE app_setting SET value = '0' WHERE key = 'billing_increment_minutes';"
      "UPDATE revision_type SET active = 0 WHERE id <> 'consultation'");
  store.advance(61);
  const ClosePreview p = close_preview(store.state(), id);
  EXPECT_EQ(p.increment_minutes, 0);
  EXPECT_EQ(p.billed_minutes, 2);
  ASSERT_EQ(p.options.size(), 1u);
  EXPECT_EQ(p.options[0].charge, (billing::Charge{2, 500}));
}

// The clock stands 500 s before the opening, so a plain subtraction would give -500. Both the
// preview and the closing must hold it at 0.
TEST_F(CloseTest, AClockSetBackBeforeTheOpeningGivesDurationZero) {
  store.advance(-500);
  EXPECT_EQ(close_preview(store.state(), id).duration_s, 0);
  EXPECT_EQ(close({{"consultation", {}}}).duration_s, 0);
}

// The clock does not move between preview and closing, so both price the same 2000 s and must
// agree. The summary comes back trimmed. Closing also forgets the current session, and a second
// closing or preview of the same id is refused as closed.
TEST_F(CloseTest, OneLineBillsWhatThePreviewOffered) {
  store.advance(2000);
  const billing::Charge offered = close_preview(store.state(), id).options[0].charge;
  const Session s = close({{"consultation", {}}}, "  Called the client  ", "case-a");
  EXPECT_EQ(s.closed_at, "2026-01-05T10:33:20Z");
  EXPECT_EQ(s.close_reason, "user");
  EXPECT_EQ(s.billed_minutes, offered.billed_minutes);
  EXPECT_EQ(s.amount_cents, offered.amount_cents);
  EXPECT_EQ(s.summary, "Called the client");
  EXPECT_EQ(s.case_id, "case-a");
  EXPECT_EQ(s.currency, "USD");
  EXPECT_EQ(s.duration_s, 2000);
  ASSERT_EQ(s.lines.size(), 1u);
  EXPECT_FALSE(store.current());
  EXPECT_APP_ERROR(close({{"consultation", {}}}), SessionClosed);
  EXPECT_APP_ERROR(close_preview(store.state(), id), SessionClosed);
}

// The 36 minutes are split in three, 12 each, and every line is priced at its own rate: 3000, 2400
// and 1800. The session row has room for one type, so it takes id, pricing and rate from the first
// line, and the names of all three joined with " + ".
TEST_F(CloseTest, SeveralLinesShareTheTotalAndTheRowKeepsTheFirstTypeAndJoinedNames) {
  store.advance(2000);
  const Session s = close({{"consultation", {}}, {"drafting", {}}, {"review", {}}});
  EXPECT_EQ(s.billed_minutes, 36);
  EXPECT_EQ(s.amount_cents, 3000 + 2400 + 1800);
  EXPECT_EQ(s.revision_type_id, "consultation");
  EXPECT_EQ(s.revision_type_name_es, "Consulta + Redacción de documentos + Revisión de documentos");
  EXPECT_EQ(s.revision_type_name_en, "Consultation + Document drafting + Document review");
  EXPECT_EQ(s.pricing, "hourly");
  EXPECT_EQ(s.rate_cents, 15000);
  ASSERT_EQ(s.lines.size(), 3u);
  for (const auto& line : s.lines) EXPECT_EQ(line.billed_minutes, 12);
  EXPECT_EQ(s.lines[1].revision_type_id, "drafting");
}

// Eight is the largest number of lines accepted. The 100 minutes typed for the first line replace
// its share, and 100 x 15000 / 60 = 25000. The session total is the sum of its lines, 130, not the
// 36 minutes the clock would give, and the no_charge line adds 0.
TEST_F(CloseTest, EightLinesAreAcceptedAndExplicitMinutesNeedNotAddUp) {
  store.advance(2000);
  std::vector<CloseLine> lines;
  for (const char* t : {"consultation", "drafting", "review", "research", "meeting", "hearing", "admin", "no_charge"}) {
    lines.push_back({t, {}});
  }
  lines[0].billed_minutes = 100;
  const Session s = close(lines);
  ASSERT_EQ(s.lines.size(), 8u);
  EXPECT_EQ(s.lines[0].billed_minutes, 100);
  EXPECT_EQ(s.lines[0].amount_cents, 25000);
  EXPECT_EQ(s.lines[7].billed_minutes, 0);
  EXPECT_EQ(s.billed_minutes, 100 + 6 * 5);
}

// 400 s is 7 started minutes, rounded to 12, so the admin line without minutes gets 6 beside the 6
// typed for consultation. The amount is the flat 50000 plus 6 x 250 = 1500, together 51500. The
// text is compared whole, so the keys must stay in byte order; ref_id, pricing and rate come from
// the first line.
TEST_F(CloseTest, TheClosedEntryCarriesTheTotalsAndTheLinesInByteOrder) {
  store.advance(400);
  close({{"admin", {}}, {"consultation", 6}}, {}, "case-a");
  db::Stmt stmt = store.db().prepare(
      "SELECT archive_id, session_id, ref_id, payload FROM event_log WHERE kind = 'session_closed'");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), "a");
  EXPECT_EQ(stmt.column_text(1), id);
  EXPECT_EQ(stmt.column_text(2), "admin");
  EXPECT_EQ(stmt.column_text(3),
            R"({"amount_cents":51500,"billed_minutes":12,"case_id":"case-a","closed_at":"2026-01-05T10:06:40Z",)"
            R"("currency":"USD","duration_s":400,"lines":[{"amount_cents":50000,"billed_minutes":6,"pricing":"flat",)"
            R"("rate_cents":50000,"revision_type_id":"admin","revision_type_name_en":"Administrative task",)"
            R"("revision_type_name_es":"Gestión administrativa"},{"amount_cents":1500,"billed_minutes":6,)"
            R"("pricing":"hourly","rate_cents":15000,"revision_type_id":"consultation",)"
            R"("revision_type_name_en":"Consultation","revision_type_name_es":"Consulta"}],"pricing":"flat",)"
            R"("rate_cents":50000,"reason":"user"})");
}

// Every refusal leaves the session open, current, without lines and with nothing logged.
TEST_F(CloseTest, EachRefusalLeavesTheSessionOpenAndNothingLogged) {
  // Makes the "inactive type" case below possible; the other cases do not use this type.
  store.exec("UPDATE revision_type SET active = 0 WHERE id = 'hearing'");
  const std::string long_summary(2001, 'x');
  struct Case {
    const char* name;
    std::vector<CloseLine> lines;
    std::optional<std::string> summary;
    std::optional<std::string> case_id;
    AppError::Kind kind;
    std::string text;
  };
  // None of these nine ids exists, so getting the line-count message shows that the count is
  // checked before the types are looked up.
  std::vector<CloseLine> nine;
  for (int k = 0; k < 9; ++k) nine.push_back({"t" + std::to_string(k), {}});
  // Several cases break two rules at once to fix the order of the checks. Two lines of the unknown
  // type "x" must be refused as a duplicate, and a foreign case with no lines at all must be
  // refused for the case. Reordering the checks in close_session would change these messages.
  const Case cases[] = {
      {"no lines", {}, {}, {}, AppError::Kind::Validation, "choose between 1 and 8 types of work"},
      {"nine lines", nine, {}, {}, AppError::Kind::Validation, "choose between 1 and 8 types of work"},
      {"duplicate before unknown", {{"x", {}}, {"x", {}}}, {}, {}, AppError::Kind::Validation,
       "a type of work was chosen twice"},
      {"unknown type", {{"nope", {}}}, {}, {}, AppError::Kind::NotFound, "revision_type"},
      {"inactive type", {{"hearing", {}}}, {}, {}, AppError::Kind::Validation, "revision type is inactive"},
      {"summary too long", {{"consultation", {}}}, long_summary, {}, AppError::Kind::Validation,
       "summary is too long"},
      {"case of another archive before line count", {}, {}, "case-b", AppError::Kind::Validation,
       "case belongs to another archive"},
      {"deleted case", {{"consultation", {}}}, {}, "case-gone", AppError::Kind::NotFound, "case"},
      {"minutes out of range", {{"consultation", 100001}}, {}, {}, AppError::Kind::Validation,
       "billed time out of range"},
      {"negative minutes", {{"admin", -1}}, {}, {}, AppError::Kind::Validation, "billed time out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      close(c.lines, c.summary, c.case_id);
      ADD_FAILURE() << "closed";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), c.kind);
      EXPECT_EQ(e.text(), c.text);
    }
    // The cases share one session, so each must leave it open and current for the next. The single
    // event is the opening logged by the fixture.
    EXPECT_TRUE(read_session(store.db(), id).is_open());
    EXPECT_EQ(store.count("SELECT count(*) FROM session_line"), 0);
    EXPECT_EQ(store.events(), 1);
    EXPECT_EQ(store.current(), id);
  }
}

// The limit counts characters, not bytes: 2000 accented letters take 4000 bytes in UTF-8 and are
// still accepted. A summary of spaces alone is stored as no summary.
TEST_F(CloseTest, SummaryLimitsCountCharactersAndBlankSummaryIsNone) {
  const std::string accented_2000 = [] {
    std::string s;
    for (int k = 0; k < 2000; ++k) s += "é";
    return s;
  }();
  EXPECT_EQ(close({{"consultation", {}}}, accented_2000).summary, accented_2000);
  const std::string second = open_archive(store.state(), "a").session.id;
  EXPECT_FALSE(close_session(store.state(), second, {{"consultation", {}}}, "   ", {}).summary);
}

TEST_F(CloseTest, ASyncedRateBeyondTheLimitIsRefusedAtClosing) {
  // This is the largest 64-bit integer. Closing refuses such a rate, but the preview multiplies it
  // by the 6 minutes a session of 0 s is billed, holds the product at the maximum and then divides
  // by 60, which gives the value expected at the end.
  store.exec("UPDATE revision_type SET rate_cents = 9223372036854775807 WHERE id = 'research'");
  EXPECT_VALIDATION(close({{"research", 60}}), "rate out of range");
  EXPECT_TRUE(read_session(store.db(), id).is_open());
  // The preview never fails on it: the charge saturates.
  EXPECT_EQ(close_preview(store.state(), id).options[3].charge.amount_cents, 9223372036854775807 / 60);
}

// The last heartbeat is at 100 s, so the orphan ends at 10:01:40 however far the clock runs on
// afterwards. It closes as "recovered", and the session that is current at that moment must still
// be current when it is done.
TEST_F(CloseTest, AnOrphanedSessionEndsAtItsHeartbeatAndLeavesTheCurrentSessionAlone) {
  store.advance(100);
  heartbeat(store.state());
  store.restart();
  // Force a second, current session beside the orphan (as after recovering elsewhere).
  store.exec("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
             "('now', 'b', '2026-01-05T11:00:00Z', '2026-01-05T11:00:00Z')");
  store.current() = "now";
  store.advance(5000);
  const ClosePreview p = close_preview(store.state(), id);
  EXPECT_TRUE(p.orphaned);
  EXPECT_EQ(p.ends_at, "2026-01-05T10:01:40Z");
  const Session s = close({{"consultation", {}}});
  EXPECT_EQ(s.close_reason, "recovered");
  EXPECT_EQ(s.closed_at, "2026-01-05T10:01:40Z");
  EXPECT_EQ(s.duration_s, 100);
  EXPECT_EQ(store.current(), "now");
}

// Two degrees of damage. With only the heartbeat unreadable the session ends at its opening, and
// its 0 s are still billed as one increment of 6 minutes. With the opening unreadable too, no
// stored time is left to use, so the closing takes the clock's time.
TEST_F(CloseTest, StoredTimesThatDoNotReadNeverBlockRecovery) {
  store.restart();
  store.exec("UPDATE session SET last_heartbeat_at = 'garbage'");
  store.advance(9000);
  const Session s = close({{"consultation", {}}});
  EXPECT_EQ(s.closed_at, "2026-01-05T10:00:00Z");  // the opening time
  EXPECT_EQ(s.duration_s, 0);
  EXPECT_EQ(s.billed_minutes, 6);

  const std::string second = open_archive(store.state(), "b").session.id;
  store.restart();
  // The condition limits the damage to the second session; the first is already closed by now.
  store.exec("UPDATE session SET opened_at = 'x', last_heartbeat_at = 'y' WHERE closed_at IS NULL");
  const Session t = close_session(store.state(), second, {{"admin", {}}}, {}, {});
  EXPECT_EQ(t.close_reason, "recovered");
  EXPECT_EQ(t.duration_s, 0);
  EXPECT_EQ(t.closed_at, store.now_text());
}

TEST_F(CloseTest, StoredTimesBeyondTheClockRangeNeverOverflow) {
  store.restart();
  // A heartbeat the clock cannot hold reads as no heartbeat: the session ends at its opening.
  store.exec("UPDATE session SET last_heartbeat_at = '9999-12-31T23:59:59Z'");
  EXPECT_EQ(close_preview(store.state(), id).duration_s, 0);
  const Session s = close({{"consultation", {}}});
  EXPECT_EQ(s.closed_at, "2026-01-05T10:00:00Z");
  EXPECT_EQ(s.duration_s, 0);

  // Two readable times farther apart than the nanosecond count can span.
  const std::string second = open_archive(store.state(), "b").session.id;
  store.restart();
  // Each date fits a signed 64-bit count of nanoseconds around 1970, which reaches about 292 years
  // either way, but the 550 years between them do not. The difference therefore has to be taken in
  // a coarser unit.
  store.exec("UPDATE session SET opened_at = '1700-01-01T00:00:00Z', "
             "last_heartbeat_at = '2250-01-01T00:00:00Z' WHERE closed_at IS NULL");
  using namespace std::chrono;
  // Worked out from whole days, so the expected value itself cannot overflow.
  const std::int64_t expected =
      duration_cast<seconds>(sys_days(year(2250) / 1 / 1) - sys_days(year(1700) / 1 / 1)).count();
  EXPECT_EQ(close_preview(store.state(), second).duration_s, expected);
  // The minutes are typed because 550 years are some 289 million minutes, far above the 100000 a
  // line may hold.
  const Session t = close_session(store.state(), second, {{"admin", 60}}, {}, {});
  EXPECT_EQ(t.duration_s, expected);
  EXPECT_EQ(t.closed_at, "2250-01-01T00:00:00Z");
}

// The closings pass no lines, which would be refused by itself, so these errors also show that the
// lock and the session's existence are checked before the lines.
TEST_F(CloseTest, ClosingAndPreviewOnALockedStoreOrAnUnknownSession) {
  EXPECT_APP_ERROR(close_preview(store.locked_state(), id), Locked);
  EXPECT_APP_ERROR(close_session(store.locked_state(), id, {}, {}, {}), Locked);
  EXPECT_APP_ERROR(close_preview(store.state(), "nope"), NotFound);
  EXPECT_APP_ERROR(close_session(store.state(), "nope", {}, {}, {}), NotFound);
}

// The same 2000 s, 34 started minutes, rounds to 36 in steps of 6 and to 45 in steps of 15. The
// closed session keeps the currency and minutes stored with it, so changing the settings must not
// alter what was already billed.
TEST_F(CloseTest, ASettingsChangeAppliesToTheNextClosingOnly) {
  store.advance(2000);
  const Session before = close({{"consultation", {}}});
  save_billing_settings(store.state(), "eur", 15);
  const std::string next = open_archive(store.state(), "a").session.id;
  store.advance(2000);
  const ClosePreview p = close_preview(store.state(), next);
  EXPECT_EQ(p.currency, "EUR");
  EXPECT_EQ(p.billed_minutes, 45);
  EXPECT_EQ(read_session(store.db(), before.id).currency, "USD");
  EXPECT_EQ(read_session(store.db(), before.id).billed_minutes, 36);
}

// The lines come back in the order they were chosen, admin first, not in the order of the type
// list. The open session has no lines yet but is still listed, and an archive without sessions
// answers the same empty list as an unknown one.
TEST_F(CloseTest, ListingAnArchiveGivesNewestFirstWithLinesAndOnlyItsOwnSessions) {
  store.advance(2000);
  close({{"admin", {}}, {"consultation", {}}, {"drafting", {}}});
  store.advance(60);
  const std::string open_id = open_archive(store.state(), "a").session.id;
  const auto sessions = list_sessions_of_archive(store.db(), "a");
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[0].id, open_id);
  EXPECT_TRUE(sessions[0].lines.empty());
  EXPECT_EQ(sessions[0].edit_count, 0);
  ASSERT_EQ(sessions[1].lines.size(), 3u);
  EXPECT_EQ(sessions[1].lines[0].revision_type_id, "admin");
  EXPECT_EQ(sessions[1].lines[2].revision_type_id, "drafting");
  EXPECT_TRUE(list_sessions_of_archive(store.db(), "b").empty());
  EXPECT_TRUE(list_sessions_of_archive(store.db(), "unknown").empty());
}

// A type written before values were checked may hold another type for its rate: it lists with the
// rate damaged, the close does not offer it, and no line is priced with it until it is typed again.
TEST_F(CloseTest, ATypeWhoseRateIsDamagedIsListedButPricesNothing) {
  // SQLite keeps text that does not look like a number as text, even in an integer column, so the
  // row really holds a wrong-typed rate.
  store.exec("UPDATE revision_type SET rate_cents = 'abc' WHERE id = 'drafting'");
  store.advance(600);
  std::optional<RevisionType> drafting;
  for (const RevisionType& type : query_revision_types(store.db(), true)) {
    if (type.id == "drafting") drafting = type;
  }
  ASSERT_TRUE(drafting);
  EXPECT_EQ(revision_type_to_json(*drafting)["rate_cents"], "damaged");
  for (const auto& option : close_preview(store.state(), id).options) EXPECT_NE(option.revision_type.id, "drafting");
  EXPECT_THROW(close({{"drafting", {}}}), AppError);
  EXPECT_TRUE(read_session(store.db(), id).is_open());
}

// A session merged before values were checked may hold another type in any column: the list
// shows it as damaged, and a line with a damaged figure is never written back in place of it.
TEST_F(CloseTest, AWrongTypedSessionListsAsDamagedAndItsLinesAreNotWrittenBack) {
  store.advance(2000);
  const Session closed = close({{"consultation", {}}, {"drafting", {}}});
  // The amount gets a fraction, the summary and the opening get blobs, and the second line gets
  // text for its minutes. Positions count from 1, so position 2 is lines[1].
  store.exec("UPDATE session SET amount_cents = 1.5, summary = x'01', opened_at = x'02' WHERE id = '" + closed.id + "';"
             "UPDATE session_line SET billed_minutes = 'many' WHERE session_id = '" + closed.id + "' AND position = 2;");
  const auto sessions = list_sessions_of_archive(store.db(), "a");
  ASSERT_EQ(sessions.size(), 1u);
  const nlohmann::ordered_json shown = session_to_json(sessions[0]);
  EXPECT_EQ(shown["amount_cents"], "damaged");
  EXPECT_EQ(shown["summary"], std::string(db::kDamagedValue));
  EXPECT_EQ(shown["opened_at"], std::string(db::kDamagedValue));
  // Damage is tracked by column: the figures beside a damaged one, here the duration and the
  // line's amount, still show their real values.
  EXPECT_EQ(shown["duration_s"], 2000);
  EXPECT_EQ(shown["lines"][1]["billed_minutes"], "damaged");
  EXPECT_EQ(shown["lines"][1]["amount_cents"], closed.lines[1].amount_cents);
  EXPECT_EQ(read_session(store.db(), closed.id).lines[1].damaged, billing::kDamagedMinutes);
  {
    db::Tx tx(store.db());
    // Writing the lines back would replace the damaged figure with a made-up one, so the call must
    // throw. The listing is then compared with the earlier one to show that the stored lines are
    // unchanged.
    EXPECT_THROW(write_session_lines(store.db(), closed.id, sessions[0].lines), AppError);
  }
  EXPECT_EQ(session_to_json(list_sessions_of_archive(store.db(), "a")[0]), shown) << "nothing written";
}

}  // namespace
}  // namespace pendrel::work
