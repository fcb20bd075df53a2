/*
 * Checks how archives are created, read and updated, and how their JSON input is read, by
 * comparing exact error texts, stored rows and log payloads. A fixture test seeds rows in the test
 * world's database, calls the archive functions with an access value that may carry a session, and
 * then looks at the returned record and the event log. The clock stands still until a test
 * advances it, so timestamps can be compared as literals. The plain tests at the start and the end
 * use no database and cover text trimming and input parsing.
 */
#include "core/cases/archives.h"

#include <gtest/gtest.h>

#include "core/cases/test_world.h"
#include "core/util/text.h"

namespace pendrel::cases {
namespace {

using test::error_of;

class ArchivesTest : public test::World {
 protected:
  // Leaves the reference and both details members at their defaults, so that a test sets just what
  // it is about.
  ArchiveInput person(std::string name) {
    ArchiveInput in;
    in.kind = ArchiveKind::Person;
    in.display_name = std::move(name);
    return in;
  }
};

// n counts pieces and not bytes, which lets a multi-byte character be repeated up to a limit
// counted in characters.
std::string repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

TEST(TextFields, RequiredTextIsTrimmedAndLimitedInCharacters) {
  // One character in four UTF-8 bytes: a limit counted in bytes would already refuse 51 of them.
  const std::string emoji = "\xF0\x9F\x98\x80";
  // The second row ends in a no-break space (bytes C2 A0), so trimming has to know more than ASCII
  // white space. The row with 200 letters between two spaces has 202 characters as received and
  // passes, because the limit applies after trimming.
  struct Case {
    std::string in;
    std::string result;  // the stored text, or the error
  } cases[] = {
      {"  Ana Ruiz \n", "Ana Ruiz"},
      {" \t\xC2\xA0", "validation: display_name is required"},
      {"", "validation: display_name is required"},
      {repeat("a", 200), repeat("a", 200)},
      {repeat("a", 201), "validation: display_name is too long"},
      {" " + repeat("a", 200) + " ", repeat("a", 200)},
      {repeat(emoji, 200), repeat(emoji, 200)},  // 800 bytes, 200 characters
      {repeat(emoji, 201), "validation: display_name is too long"},
  };
  for (const auto& c : cases) {
    std::string got;
    std::string err = error_of([&] { got = util::check_required_text("display_name", c.in, 200); });
    // An empty err means that nothing was thrown, so one column can hold either outcome.
    EXPECT_EQ(err.empty() ? got : err, c.result) << c.in.size();
  }
}

TEST(TextFields, OptionalTextBecomesAbsentWhenBlankAndKeepsInnerSpaces) {
  EXPECT_EQ(util::trim_to_option(std::nullopt), std::nullopt);
  EXPECT_EQ(util::trim_to_option(std::string("")), std::nullopt);
  EXPECT_EQ(util::trim_to_option(std::string(" \t\n")), std::nullopt);
  EXPECT_EQ(util::trim_to_option(std::string(" two  words ")), "two  words");
}

TEST_F(ArchivesTest, CreateStoresTrimmedFieldsAnEmptyDetailsRowAndLogsWithoutSession) {
  std::string other = insert_archive("Other");
  // The open session belongs to another archive, and the creation must still be logged without a
  // session id.
  std::string session = insert_session(other);
  ArchiveInput in = person("  Ana Ruiz ");
  in.reference = "   ";
  // Details of the kind that was not chosen: they have to be dropped, so no entity_details row may
  // appear.
  EntityDetails ignored;
  ignored.fields[0] = "Acme";
  in.entity = ignored;

  Archive a = create_archive(access(session), in);
  EXPECT_EQ(a.archive.display_name, "Ana Ruiz");
  EXPECT_EQ(a.archive.reference, std::nullopt);
  EXPECT_EQ(a.archive.status, "active");
  EXPECT_EQ(a.archive.created_at, "2026-01-05T10:00:00Z");
  EXPECT_EQ(a.archive.updated_at, a.archive.created_at);
  ASSERT_TRUE(a.person);
  // No person details were given, yet a row is stored, so the reader returns an empty record
  // rather than none.
  EXPECT_EQ(*a.person, PersonDetails{});
  EXPECT_FALSE(a.entity);
  EXPECT_EQ(count("SELECT count(*) FROM entity_details"), 0);
  EXPECT_EQ(text("SELECT session_id FROM event_log WHERE kind = 'archive_created'"), std::nullopt);
  EXPECT_EQ(last_payload("archive_created"), R"({"kind":"person"})");

  auto j = archive_to_json(a);
  // Comparing the whole dump fixes the member order and the explicit nulls, including the null for
  // the other kind's details.
  EXPECT_EQ(j.dump(),
            R"({"archive":{"id":")" + a.archive.id +
                R"(","kind":"person","display_name":"Ana Ruiz","reference":null,"status":"active",)"
                R"("created_at":"2026-01-05T10:00:00Z","updated_at":"2026-01-05T10:00:00Z"},)"
                R"("person":{"first_name":null,"last_name":null,"id_number":null,"date_of_birth":null,)"
                R"("phone":null,"email":null,"address":null,"occupation":null,"notes":null},"entity":null})");
}

TEST_F(ArchivesTest, CreateChecksTheNameBeforeTheLockAndWritesNothingWhenRefused) {
  EXPECT_EQ(error_of([&] { create_archive(locked_access(), person("  ")); }), "validation: display_name is required");
  EXPECT_EQ(error_of([&] { create_archive(locked_access(), person("Ana")); }), "locked");
  EXPECT_EQ(count("SELECT count(*) FROM archive"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM event_log"), 0);
}

TEST_F(ArchivesTest, ReadersTreatDeletedAndUnknownArchivesAsAbsentAndMissingDetailsAsNull) {
  // insert_archive adds no details row, unlike create_archive, which gives the case of missing
  // details.
  std::string id = insert_archive("Ana");
  db_.prepare("INSERT INTO entity_details (archive_id, legal_name) VALUES (?1, 'x')").bind_all(id).run();
  Archive a = read_archive(db_, id);
  EXPECT_FALSE(a.person);  // no person_details row
  EXPECT_FALSE(a.entity);  // the other kind is never read
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(id).run();
  EXPECT_EQ(error_of([&] { read_archive(db_, id); }), "not_found: archive");
  EXPECT_EQ(error_of([&] { read_archive(db_, "nope"); }), "not_found: archive");
}

TEST_F(ArchivesTest, UpdateWithTheStoredValuesWritesNothing) {
  std::string session;
  ArchiveInput in = person("Ana");
  PersonDetails d;
  d.fields[4] = "555";
  in.person = d;
  Archive a = create_archive(access(), in);
  session = insert_session(a.archive.id);
  // Moves the clock so that an unwanted write would show as a later updated_at.
  advance(60);
  // These values differ from the stored ones by outer white space, or by blank against absent, so
  // nothing is left to change once they are normalized.
  in.display_name = " Ana ";
  in.person->fields[4] = " 555\t";
  in.reference = "";
  in.kind = ArchiveKind::Entity;  // the stored kind decides
  Archive same = update_archive(access(session), a.archive.id, in);
  EXPECT_EQ(same.archive.updated_at, a.archive.updated_at);
  EXPECT_EQ(entries("archive_updated"), 0);
}

TEST_F(ArchivesTest, UpdateListsChangedFieldsInTheirFixedOrderAndRewritesTheDetails) {
  ArchiveInput in = person("Ana");
  PersonDetails d;
  d.fields[0] = "Ana";      // first_name
  d.fields[8] = "private";  // notes
  in.person = d;
  Archive a = create_archive(access(), in);
  std::string session = insert_session(a.archive.id);
  advance(60);

  ArchiveInput change = person("ana");  // letter case alone is a change
  PersonDetails nd;
  nd.fields[0] = "Ana";
  nd.fields[4] = "555";  // phone
  change.person = nd;    // notes cleared
  change.reference = "R-1";
  Archive after = update_archive(access(session), a.archive.id, change);
  // The payload holds field names without their values. first_name is not listed because it stays
  // "Ana", while notes counts as changed because it was cleared.
  EXPECT_EQ(last_payload("archive_updated"), R"({"fields":["display_name","reference","phone","notes"]})");
  EXPECT_EQ(after.archive.updated_at, "2026-01-05T10:01:00Z");
  EXPECT_EQ(after.person->fields[8], std::nullopt);
  EXPECT_EQ(after.person->fields[4], "555");
  // In contrast to a creation, an update is logged under its session.
  EXPECT_EQ(text("SELECT session_id FROM event_log WHERE kind = 'archive_updated'"), session);

  // A null details member clears every stored detail.
  ArchiveInput cleared = person("ana");
  // Sent unchanged, so that the list below holds details fields alone.
  cleared.reference = "R-1";
  update_archive(access(session), a.archive.id, cleared);
  // notes is not listed again, since the update before this one had already cleared it.
  EXPECT_EQ(last_payload("archive_updated"), R"({"fields":["first_name","phone"]})");
}

TEST_F(ArchivesTest, UpdateNeedsTheSessionOnThatArchiveBeforeAnythingElse) {
  std::string a = insert_archive("A");
  std::string b = insert_archive("B");
  std::string on_b = insert_session(b);
  EXPECT_EQ(error_of([&] { update_archive(access(), a, person("x")); }), "no_open_session");
  // A session on another archive counts the same as no session.
  EXPECT_EQ(error_of([&] { update_archive(access(on_b), a, person("x")); }), "no_open_session");
  // The id and the name are both bad here, and the session error still comes first.
  EXPECT_EQ(error_of([&] { update_archive(access(on_b), "unknown", person("")); }), "no_open_session");
  EXPECT_EQ(error_of([&] { update_archive(access(on_b), b, person("")); }), "validation: display_name is required");
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(b).run();
  // The session on b is still there after the deletion, so that check passes and the lookup is
  // what fails.
  EXPECT_EQ(error_of([&] { update_archive(access(on_b), b, person("x")); }), "not_found: archive");
}

TEST(ArchiveInputJson, ReadsExactMemberNamesAndRefusesWrongForms) {
  using nlohmann::json;
  // Gives the reason of a refusal, or an empty text when the value was read. An exception of the
  // JSON library itself is not an invalid_argument and would fail the test.
  auto reason = [](const json& v) {
    try {
      read_archive_input(v);
    } catch (const std::invalid_argument& e) {
      return std::string(e.what());
    }
    return std::string();
  };
  EXPECT_EQ(reason(json{{"kind", "person"}, {"displayName", "Ana"}}), "missing field `display_name`");
  EXPECT_EQ(reason(json{{"display_name", "Ana"}}), "missing field `kind`");
  EXPECT_EQ(reason(json{{"kind", "Person"}, {"display_name", "Ana"}}),
            "unknown variant `Person`, expected `person` or `entity`");
  // For these forms it matters that they are refused, not how the reason is worded.
  EXPECT_NE(reason(json{{"kind", nullptr}, {"display_name", "Ana"}}), "");
  EXPECT_NE(reason(json{{"kind", "person"}, {"display_name", "Ana"}, {"person", {{"phone", 7}}}}), "");
  EXPECT_NE(reason(json("x")), "");

  // The members come in another order and with an unknown `photo`, which is passed over. Reading
  // does not trim or choose: spaces and empty texts stay as sent, and details of both kinds are
  // kept whatever `kind` says.
  ArchiveInput in = read_archive_input(json::parse(
      R"({"entity": {"legal_name": " Acme "}, "person": {}, "reference": "", "display_name": " A ", "kind": "entity", "photo": 1})"));
  EXPECT_EQ(in.kind, ArchiveKind::Entity);
  EXPECT_EQ(in.display_name, " A ");
  EXPECT_EQ(in.reference, "");
  ASSERT_TRUE(in.person);
  EXPECT_EQ(*in.person, PersonDetails{});
  EXPECT_EQ(in.entity->fields[0], " Acme ");
  // A null reference reads as absent, while the "" above stayed an empty text.
  EXPECT_FALSE(read_archive_input(json{{"kind", "person"}, {"display_name", "A"}, {"reference", nullptr}}).reference);
}

}  // namespace
}  // namespace pendrel::cases
