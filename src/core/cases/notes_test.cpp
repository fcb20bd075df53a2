/*
 * Tests notes against a real store with a clock that moves only when a test advances it, which
 * makes exact timestamps and orderings checkable. The fixture supplies one archive with an open
 * session; tests write through the public functions and then check the returned note, the
 * revisions, the event log or the row counts. Refusals are compared as text through error_of,
 * where an empty string means that nothing was thrown.
 */
#include "core/cases/notes.h"

#include <gtest/gtest.h>

#include "core/cases/cases.h"
#include "core/cases/test_world.h"

namespace pendrel::cases {
namespace {

using test::error_of;

class NotesTest : public test::World {
 protected:
  NotesTest() : archive_(insert_archive("Ana")), session_(insert_session(archive_)) {}

  Note create(std::string body, std::optional<std::string> case_id = std::nullopt) {
    return create_note(access(session_), archive_, case_id, body);
  }
  std::vector<std::string> bodies(const search::CaseFilter& filter) {
    std::vector<std::string> out;
    for (const Note& n : list_notes_of_archive(db_, archive_, filter)) out.push_back(n.body);
    return out;
  }

  // Must stay declared before session_: members are initialised in declaration order, and the
  // session is inserted for this archive.
  std::string archive_;
  std::string session_;
};

TEST_F(NotesTest, CreateStoresTheTrimmedBodyInTheNoteAndItsFirstRevision) {
  Note n = create("\n  memo  \n");
  EXPECT_EQ(n.body, "memo");
  EXPECT_EQ(n.revision_count, 1);
  EXPECT_EQ(n.case_id, std::nullopt);
  EXPECT_EQ(n.created_at, n.updated_at);
  auto revisions = note_revisions(db_, n.id);
  ASSERT_EQ(revisions.size(), 1u);
  EXPECT_EQ(revisions[0].body, "memo");
  EXPECT_EQ(revisions[0].session_id, session_);
  // The log entry must name the very revision that was stored, so the expected payload is built
  // from its id.
  EXPECT_EQ(last_payload("note_created"), R"({"revision_id":")" + revisions[0].id + R"("})");
  // Compares the whole text, so key order and the explicit null for case_id are checked as well.
  EXPECT_EQ(note_to_json(n).dump(), R"({"id":")" + n.id + R"(","archive_id":")" + archive_ +
                                        R"(","case_id":null,"body":"memo","created_at":"2026-01-05T10:00:00Z",)"
                                        R"("updated_at":"2026-01-05T10:00:00Z","revision_count":1})");
}

TEST_F(NotesTest, BodyLimitIsInCharacters) {
  const std::string accented = "\xC3\xA1";  // one character, two bytes
  std::string full;
  for (int i = 0; i < 100000; ++i) full += accented;
  // 100,000 characters here are 200,000 bytes, so a limit counted in bytes would refuse this text.
  // One more character makes 100,001 and is refused.
  EXPECT_EQ(error_of([&] { create(full); }), "");
  EXPECT_EQ(error_of([&] { create(full + "a"); }), "validation: body is too long");
  EXPECT_EQ(error_of([&] { create(" \n\t "); }), "validation: body is required");
}

TEST_F(NotesTest, SameTextUpdateChangesNothingAndNewTextAddsARevision) {
  Note n = create("first");
  // Moves the clock so that an unwanted write would show up as a changed updated_at.
  advance(30);
  Note same = update_note(access(session_), n.id, "  first \n");
  EXPECT_EQ(same.updated_at, n.updated_at);
  EXPECT_EQ(same.revision_count, 1);
  EXPECT_EQ(entries("note_revised"), 0);
  EXPECT_EQ(error_of([&] { update_note(access(session_), n.id, "  "); }), "validation: body is required");
  // The text is the stored one, yet the call is refused: the session is checked before the
  // shortcut for equal text.
  EXPECT_EQ(error_of([&] { update_note(access(), n.id, "first"); }), "no_open_session");

  Note changed = update_note(access(session_), n.id, "second");
  EXPECT_EQ(changed.revision_count, 2);
  EXPECT_EQ(changed.updated_at, "2026-01-05T10:00:30Z");
  EXPECT_EQ(changed.created_at, n.created_at);
}

TEST_F(NotesTest, RevisionsAreOldestFirstAndOutliveTheNote) {
  Note n = create("v1");
  // Each version gets its own second; with equal times the order would fall to the ids.
  advance(1);
  update_note(access(session_), n.id, "v2");
  advance(1);
  update_note(access(session_), n.id, "v3");
  delete_note(access(session_), n.id);
  std::vector<std::string> got;
  for (const auto& r : note_revisions(db_, n.id)) got.push_back(r.body);
  EXPECT_EQ(got, (std::vector<std::string>{"v1", "v2", "v3"}));
  // No session is given here, yet the answer is not_found, because the note is looked up before
  // the session is checked.
  EXPECT_EQ(error_of([&] { update_note(access(), n.id, "v4"); }), "not_found: note");
  EXPECT_EQ(error_of([&] { delete_note(access(), n.id); }), "not_found: note");
  EXPECT_TRUE(note_revisions(db_, "unknown").empty());
  EXPECT_THROW(db_.exec("DELETE FROM note_revision"), db::Error);  // append-only
  EXPECT_EQ(count("SELECT count(*) FROM note_revision"), 3);
}

TEST_F(NotesTest, ChangesAreRefusedOnAnotherArchivesSessionAndForeignCases) {
  std::string other = insert_archive("Other");
  // This session is open, but on the other archive, so the refusals below show that an open
  // session alone is not enough.
  std::string on_other = insert_session(other);
  Note n = create("mine");
  EXPECT_EQ(error_of([&] { create_note(access(on_other), archive_, std::nullopt, "x"); }), "no_open_session");
  EXPECT_EQ(error_of([&] { update_note(access(on_other), n.id, "x"); }), "no_open_session");
  EXPECT_EQ(error_of([&] { delete_note(access(on_other), n.id); }), "no_open_session");
  Case foreign = create_case(access(on_other), other, CaseInput{"F", std::nullopt, std::nullopt, CaseStatus::Open});
  EXPECT_EQ(error_of([&] { create(" x ", foreign.id); }), "validation: case belongs to another archive");
  // An empty string is a given case id that matches no case, unlike nullopt, which means no case.
  EXPECT_EQ(error_of([&] { create("x", std::string("")); }), "not_found: case");
  // Only "mine" is stored; none of the refused calls left a row behind.
  EXPECT_EQ(count("SELECT count(*) FROM note"), 1);
}

TEST_F(NotesTest, ListingFollowsTheCaseFilterAndTheLatestChange) {
  Case c = create_case(access(session_), archive_, CaseInput{"C", std::nullopt, std::nullopt, CaseStatus::Open});
  Note general = create("general");
  // Created in the same second as "general", so the id breaks the tie: the expected order, "filed"
  // before "general", relies on later ids being greater.
  create("filed", c.id);
  advance(10);
  create("later");
  Note gone = create("gone");
  delete_note(access(session_), gone.id);

  EXPECT_EQ(bodies(search::parse_case_filter("all")), (std::vector<std::string>{"later", "filed", "general"}));
  EXPECT_EQ(bodies(search::parse_case_filter("")), bodies(search::parse_case_filter("all")));
  EXPECT_EQ(bodies(search::parse_case_filter("general")), (std::vector<std::string>{"later", "general"}));
  EXPECT_EQ(bodies(search::parse_case_filter(c.id)), (std::vector<std::string>{"filed"}));
  // The filter words are case-sensitive: "All" and "General" match no note here.
  EXPECT_TRUE(bodies(search::parse_case_filter("All")).empty());
  EXPECT_TRUE(bodies(search::parse_case_filter("General")).empty());

  // The revision is stamped 10:00:20, after "later" at 10:00:10, so the oldest note moves to the
  // front.
  advance(10);
  update_note(access(session_), general.id, "general, revised");
  EXPECT_EQ(bodies(search::CaseFilter::all()).front(), "general, revised");
}

}  // namespace
}  // namespace pendrel::cases
