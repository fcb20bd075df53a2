/*
 * Checks the rules of cases through their public functions: numbering, dates, input limits, the
 * order of checks, what blocks a deletion, the filing guard and the status timeline. The fixture
 * starts with one archive and a session on it, which create() uses; tests that need a wrong
 * session add a second archive. Time moves when a test calls set_time or advance, so dates can be
 * compared as literals. Plain SQL sets up states that the case functions do not produce, such as
 * damaged numbers. Errors are compared as text, and an empty text means that the call passed.
 */
#include "core/cases/cases.h"

#include <map>

#include <gtest/gtest.h>

#include "core/cases/notes.h"
#include "core/cases/test_world.h"

namespace pendrel::cases {
namespace {

using test::error_of;

class CasesTest : public test::World {
 protected:
  CasesTest() : archive_(insert_archive("Ana")), session_(insert_session(archive_)) {}

  // Leaves the reference and the description absent, so an update made with it clears both.
  static CaseInput input(std::string title, CaseStatus status = CaseStatus::Open) {
    return CaseInput{std::move(title), std::nullopt, std::nullopt, status};
  }
  // Goes through create_case, so it takes the next number and writes a log entry, unlike a row
  // inserted with SQL.
  Case create(std::string title, CaseStatus status = CaseStatus::Open) {
    return create_case(access(session_), archive_, input(std::move(title), status));
  }

  // Has to stay declared before session_: members are initialized in the order of their
  // declaration, and the session is inserted for this archive.
  std::string archive_;
  std::string session_;
};

TEST_F(CasesTest, NumbersNeverReuseTheNumberOfADeletedCase) {
  EXPECT_EQ(create("One").number, 1);
  EXPECT_EQ(create("Two").number, 2);
  Case three = create("Three");
  // Three holds the highest number, so a maximum taken over live cases alone would hand out 3
  // again.
  delete_case(access(session_), three.id);
  EXPECT_EQ(create("Four").number, 4);
  std::vector<db::Figure> numbers;
  for (const Case& c : list_cases_of_archive(db_, archive_)) numbers.push_back(c.number);
  // The list keeps the gap at 3; the cases after it are not renumbered.
  EXPECT_EQ(numbers, (std::vector<db::Figure>{1, 2, 4}));
  EXPECT_EQ(last_payload("case_deleted"), R"({"number":3})");
  EXPECT_EQ(error_of([&] { delete_case(access(session_), three.id); }), "not_found: case");
}

// A case merged before values were checked may hold another type for its number: it lists with
// its number damaged, and the archive still gives a new case the next whole number.
TEST_F(CasesTest, ACaseWhoseNumberIsOfAnotherTypeListsAsDamagedAndNumbersGoOn) {
  create("One");
  // One row for each type that create_case has to leave out of its maximum. SQLite ranks a blob
  // above text and numbers, so without the type test the maximum would be x'00', which counts as 0
  // in the addition and would give 1 again.
  db_.exec("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) VALUES "
           "('t', '" + archive_ + "', 'abc', 'Text', '2026-01-01', 'x', 'x'), "
           "('r', '" + archive_ + "', 7.5, 'Real', '2026-01-01', 'x', 'x'), "
           "('b', '" + archive_ + "', x'00', 'Blob', '2026-01-01', 'x', 'x')");
  // Keyed by title, so that the checks do not depend on where the damaged rows sort.
  std::map<std::string, nlohmann::ordered_json> shown;
  for (const Case& c : list_cases_of_archive(db_, archive_)) shown[c.title] = case_to_json(c)["number"];
  EXPECT_EQ(shown["One"], 1);
  for (const char* title : {"Text", "Real", "Blob"}) EXPECT_EQ(shown[title], "damaged") << title;
  EXPECT_EQ(case_to_json(read_case(db_, "t"))["number"], "damaged");
  // The highest whole number is the 1 of the first case, so 2 follows; 7.5 has no part in it.
  EXPECT_EQ(create("Two").number, 2);
}

TEST_F(CasesTest, DatesAreUtcDatesOfTheChangeAcrossADayBorder) {
  // 23:30 four hours behind UTC is already the next day in UTC.
  set_time("2026-03-10T03:30:00Z");
  // Starts as closed, so both dates are set by the creation.
  Case c = create("Custody", CaseStatus::Closed);
  EXPECT_EQ(c.opened_on, "2026-03-10");
  EXPECT_EQ(c.closed_on, "2026-03-10");
  EXPECT_EQ(last_payload("case_created"), R"({"number":1,"status":"closed"})");

  set_time("2026-03-12T23:59:59Z");
  // An edit two days later leaves the case closed and must not move its closing date.
  Case kept = update_case(access(session_), c.id, input("Custody II", CaseStatus::Closed));
  EXPECT_EQ(kept.closed_on, "2026-03-10");
  Case reopened = update_case(access(session_), c.id, input("Custody II", CaseStatus::OnHold));
  EXPECT_EQ(reopened.closed_on, std::nullopt);
  // One second later the UTC date is a new one. Closing again takes that date, while opened_on
  // stays at the day of creation.
  set_time("2026-03-13T00:00:00Z");
  Case closed = update_case(access(session_), c.id, input("Custody II", CaseStatus::Closed));
  EXPECT_EQ(closed.closed_on, "2026-03-13");
  EXPECT_EQ(closed.opened_on, "2026-03-10");
  EXPECT_EQ(create("Pending", CaseStatus::Pending).closed_on, std::nullopt);
}

TEST_F(CasesTest, UpdateAlwaysWritesAndLogsOneEntryByWhetherTheStatusChanged) {
  Case c = create("Lawsuit");
  advance(5);
  // The same values as stored: a case update still writes and logs, unlike update_archive, which
  // skips such a call.
  Case same = update_case(access(session_), c.id, input("Lawsuit"));
  EXPECT_EQ(same.updated_at, "2026-01-05T10:00:05Z");
  EXPECT_EQ(entries("case_updated"), 1);
  EXPECT_EQ(last_payload("case_updated"), "{}");
  update_case(access(session_), c.id, input("Renamed", CaseStatus::Pending));
  // Still one, because the rename went into the status entry and got none of its own.
  EXPECT_EQ(entries("case_updated"), 1);
  EXPECT_EQ(last_payload("case_status_changed"), R"({"from":"open","to":"pending"})");
}

TEST_F(CasesTest, InputRulesCountCharactersAndTheDescriptionBeforeTrimming) {
  const std::string a200(200, 'a');
  // This local type hides the stored Case inside the test. The third row has 204 characters as
  // sent and passes, since the title is trimmed before it is measured. The fourth has a
  // description of 5010 characters, 20 of them spaces at the end, and is refused because that
  // limit counts the text as received.
  struct Case {
    CaseInput in;
    std::string error;
  } cases[] = {
      {input("   "), "validation: title is required"},
      {input(a200 + "a"), "validation: text is too long"},
      {input("  " + a200 + "  "), ""},
      {CaseInput{"t", std::nullopt, std::string(4990, 'd') + std::string(20, ' '), CaseStatus::Open},
       "validation: text is too long"},
      {CaseInput{"t", std::nullopt, std::string(5000, 'd'), CaseStatus::Open}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of([&] { normalize_case_input(c.in); }), c.error) << c.in.title.size();
  }
  CaseInput n = normalize_case_input(CaseInput{" T ", std::string("  "), std::string(" d "), CaseStatus::Pending});
  EXPECT_EQ(n.title, "T");
  EXPECT_EQ(n.reference, std::nullopt);
  EXPECT_EQ(n.description, "d");
}

TEST_F(CasesTest, ChangesNeedTheSessionOnTheCasesArchiveAndCheckInTheirOrder) {
  std::string other = insert_archive("Other");
  std::string on_other = insert_session(other);
  Case c = create("Lawsuit");
  // This call and the next two carry a blank title besides another fault, so the error shows which
  // check comes first: the session for a creation, and for an update the case, then its session,
  // then the title.
  EXPECT_EQ(error_of([&] { create_case(access(on_other), archive_, input("")); }), "no_open_session");
  EXPECT_EQ(error_of([&] { update_case(access(on_other), "unknown", input("")); }), "not_found: case");
  EXPECT_EQ(error_of([&] { update_case(access(on_other), c.id, input("")); }), "no_open_session");
  EXPECT_EQ(error_of([&] { update_case(access(session_), c.id, input("")); }), "validation: title is required");
  EXPECT_EQ(error_of([&] { delete_case(access(), c.id); }), "no_open_session");
  // The answer is not "locked", because create_case asks for the session before it opens the
  // database.
  EXPECT_EQ(error_of([&] { create_case(locked_access(), archive_, input("x")); }), "no_open_session");
  // The case made at the start is still the sole row, so the refused creations left nothing
  // behind.
  EXPECT_EQ(count("SELECT count(*) FROM legal_case"), 1);
}

TEST_F(CasesTest, CaseWithLiveItemsOfAnyKindIsNotEmpty) {
  Case c = create("Lawsuit");
  // Really attempts the deletion. A refusal changes nothing, so it can be repeated after each
  // step, and the last call deletes the case.
  auto refused = [&] { return error_of([&] { delete_case(access(session_), c.id); }); };

  Note note = create_note(access(session_), archive_, c.id, "memo");
  EXPECT_EQ(read_case(db_, c.id).note_count, 1);
  EXPECT_EQ(refused(), "validation: case is not empty");
  delete_note(access(session_), note.id);
  EXPECT_EQ(read_case(db_, c.id).note_count, 0);

  // Inserted with filler values, since the emptiness check looks at case_id and deleted_at alone.
  db_.prepare(
        "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
        "wrapped_key, created_at, updated_at) VALUES ('att', ?1, ?2, ?3, 'pdf', 'a.pdf', 'application/pdf', 1, "
        "'h', 'b', 'k', 'x', 'x')")
      .bind_all(archive_, c.id, session_)
      .run();
  EXPECT_EQ(refused(), "validation: case is not empty");
  // Marked deleted before the next kind is added, so that the next refusal is due to the research
  // item alone.
  db_.exec("UPDATE attachment SET deleted_at = 'x'");

  db_.prepare(
        "INSERT INTO research_item (id, archive_id, case_id, kind, source, source_id, title, content_json, "
        "created_at, updated_at) VALUES ('r', ?1, ?2, 'opinion', 'cl', '1', 'T', '{}', 'x', 'x')")
      .bind_all(archive_, c.id)
      .run();
  EXPECT_EQ(refused(), "validation: case is not empty");
  db_.exec("UPDATE research_item SET deleted_at = 'x'");

  // A work session billed to the case does not keep it.
  insert_session(archive_, "2026-01-01T00:00:00Z", std::string("2026-01-01T01:00:00Z"));
  // Picks out the closed session and leaves the fixture's open one as it was, which the deletion
  // still needs.
  db_.prepare("UPDATE session SET case_id = ?1 WHERE closed_at IS NOT NULL").bind_all(c.id).run();
  EXPECT_EQ(refused(), "");
  EXPECT_EQ(entries("case_deleted"), 1);
}

TEST_F(CasesTest, GuardPassesWithoutACaseAndRefusesDeletedAndForeignCases) {
  std::string other = insert_archive("Other");
  Case mine = create("Mine");
  EXPECT_EQ(error_of([&] { require_case_in_archive(db_, archive_, std::nullopt); }), "");
  EXPECT_EQ(error_of([&] { require_case_in_archive(db_, archive_, mine.id); }), "");
  EXPECT_EQ(error_of([&] { require_case_in_archive(db_, other, mine.id); }),
            "validation: case belongs to another archive");
  delete_case(access(session_), mine.id);
  // The same archive and id as in the call that passed above; the deletion alone makes the
  // difference.
  EXPECT_EQ(error_of([&] { require_case_in_archive(db_, archive_, mine.id); }), "not_found: case");
}

TEST_F(CasesTest, StatusHistoryIsNewestFirstAndKeepsDeletedCases) {
  Case a = create("A");
  advance(60);
  update_case(access(session_), a.id, input("A", CaseStatus::Pending));
  advance(60);
  update_case(access(session_), a.id, input("A renamed", CaseStatus::Pending));  // not a status change
  update_case(access(session_), a.id, input("A", CaseStatus::Closed));           // same second as below
  Case b = create("B", CaseStatus::Closed);
  // Adds no entry to the timeline, as case_deleted is not among the kinds it reads, and takes none
  // away.
  delete_case(access(session_), b.id);
  std::string other = insert_archive("Other");
  // Goes into the same event log, so the filter on the archive is what keeps it out of the result.
  create_case(access(insert_session(other)), other, input("Foreign"));

  std::vector<std::string> got;
  for (const auto& change : case_status_history(db_, archive_)) got.push_back(case_status_change_to_json(change).dump());
  // The first two entries share a second. B was created after A was closed, so its higher log
  // sequence puts it first, and it has a null `from` although it started as closed.
  std::vector<std::string> want = {
      R"({"case_id":")" + b.id + R"(","at":"2026-01-05T10:02:00Z","from":null,"to":"closed"})",
      R"({"case_id":")" + a.id + R"(","at":"2026-01-05T10:02:00Z","from":"pending","to":"closed"})",
      R"({"case_id":")" + a.id + R"(","at":"2026-01-05T10:01:00Z","from":"open","to":"pending"})",
      R"({"case_id":")" + a.id + R"(","at":"2026-01-05T10:00:00Z","from":null,"to":"open"})",
  };
  EXPECT_EQ(got, want);
  // An unknown archive gives an empty list and not an error.
  EXPECT_TRUE(case_status_history(db_, "unknown").empty());
}

TEST(CaseInputJson, RequiresTitleAndOneOfTheFourStatuses) {
  using nlohmann::json;
  auto reason = [](const json& v) {
    try {
      read_case_input(v);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(reason(json{{"status", "open"}}), "missing field `title`");
  EXPECT_EQ(reason(json{{"title", "t"}}), "missing field `status`");
  // Input has to match exactly, although parse_case_status would read the same text from a stored
  // row as open.
  EXPECT_EQ(reason(json{{"title", "t"}, {"status", "Open"}}),
            "unknown variant `Open`, expected one of `open`, `pending`, `on_hold`, `closed`");
  // A number is not turned into text for the title.
  EXPECT_NE(reason(json{{"title", 5}, {"status", "open"}}), "");
  // An unknown member is passed over, so a caller may send more than the record needs.
  EXPECT_EQ(reason(json{{"title", "t"}, {"status", "on_hold"}, {"extra", 1}}), "");
}

}  // namespace
}  // namespace pendrel::cases
