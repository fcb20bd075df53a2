#include "core/cases/archive_list.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/cases/archives.h"
#include "core/cases/test_world.h"

namespace pendrel::cases {
namespace {

class ArchiveListTest : public test::World {
 protected:
  std::vector<std::string> names(std::optional<std::string> query, std::optional<ArchiveKind> kind = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& s : list_archives(db_, query, kind)) out.push_back(s.display_name);
    std::sort(out.begin(), out.end());
    return out;
  }
  void person_detail(const std::string& id, const std::string& column, const std::string& value) {
    db_.prepare("INSERT OR IGNORE INTO person_details (archive_id) VALUES (?1)").bind_all(id).run();
    db_.prepare("UPDATE person_details SET " + column + " = ?2 WHERE archive_id = ?1").bind_all(id, value).run();
  }
  void add_case(const std::string& archive, int number, const std::string& title, const std::string& status = "open",
                bool deleted = false) {
    db_.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at, "
          "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, '2026-01-01', 'x', 'x', ?6)")
        .bind_all(util::new_id(), archive, number, title, status,
                  deleted ? std::optional<std::string>("x") : std::nullopt)
        .run();
  }
  using V = std::vector<std::string>;
};

// A row whose text columns hold other types (written before incoming values were checked)
// still lists and opens, its damaged values shown as U+FFFD.
TEST_F(ArchiveListTest, ARowOfTheWrongTypeListsAndOpensAsDamaged) {
  const std::string id = insert_archive("Ana");
  db_.prepare("UPDATE archive SET display_name = x'00ff', reference = 7, updated_at = x'01' WHERE id = ?1")
      .bind_all(id)
      .run();
  const auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "\xEF\xBF\xBD");
  EXPECT_EQ(list[0].reference, "7") << "an integer in a text column reads as its text";
  const ArchiveRow row = read_archive_row(db_, id);
  EXPECT_EQ(row.display_name, "\xEF\xBF\xBD");
  EXPECT_EQ(row.updated_at, "\xEF\xBF\xBD");
}

TEST_F(ArchiveListTest, SearchTreatsWildcardsLiterallyAndFoldsOnlyAsciiCase) {
  for (std::string name : {"Growth 50%", "Growth 500", "a_b", "axb", "c:\\docs", "Ana", "ANA", "Mar\xC3\xAD" "a"}) {
    insert_archive(name);
  }
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"50%", {"Growth 50%"}},
      {"a_b", {"a_b"}},
      {"\\", {"c:\\docs"}},
      {"ana", {"ANA", "Ana"}},
      {"  ana \t", {"ANA", "Ana"}},
      {"maria", {}},
      {"Mar\xC3\xAD", {"Mar\xC3\xAD" "a"}},
      {"%", {"Growth 50%"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query;
  EXPECT_EQ(names(std::nullopt).size(), 8u);
  EXPECT_EQ(names(std::string(" \xC2\xA0")).size(), 8u);
}

TEST_F(ArchiveListTest, SearchReachesDetailsAndLiveCasesButNotEverything) {
  std::string by_phone = insert_archive("P1");
  person_detail(by_phone, "phone", "787-555-0101");
  std::string by_address = insert_archive("P2");
  person_detail(by_address, "address", "Calle Sol 5");
  std::string by_case = insert_archive("P3");
  add_case(by_case, 1, "Divorce Torres");
  std::string by_deleted_case = insert_archive("P4");
  add_case(by_deleted_case, 1, "Eviction Rivera", "open", /*deleted=*/true);
  std::string entity = insert_archive("Acme", "entity");
  db_.prepare("INSERT INTO entity_details (archive_id, tax_id) VALUES (?1, '66-555')").bind_all(entity).run();

  EXPECT_EQ(names(std::string("555")), (V{"Acme", "P1"}));
  EXPECT_EQ(names(std::string("Calle")), V{});
  EXPECT_EQ(names(std::string("torres")), V{"P3"});
  EXPECT_EQ(names(std::string("Rivera")), V{});
  EXPECT_EQ(names(std::string("555"), ArchiveKind::Entity), V{"Acme"});
  EXPECT_EQ(names(std::nullopt, ArchiveKind::Person).size(), 4u);
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(by_phone).run();
  EXPECT_EQ(names(std::string("555")), V{"Acme"});
}

TEST_F(ArchiveListTest, FiguresAndOrderComeFromSessionsNotesAndCases) {
  std::string never = insert_archive("Never");
  db_.prepare("UPDATE archive SET updated_at = '2026-01-03T00:00:00Z' WHERE id = ?1").bind_all(never).run();
  std::string busy = insert_archive("Busy");
  insert_session(busy, "2026-01-02T09:00:00Z", std::string("2026-01-02T10:00:00Z"), 12500);
  insert_session(busy, "2026-01-04T09:00:00Z");  // still open
  add_case(busy, 1, "Open");
  add_case(busy, 2, "Pending", "pending");
  add_case(busy, 3, "Hold", "on_hold");
  add_case(busy, 4, "Closed", "closed");
  add_case(busy, 5, "Gone", "open", true);
  db_.prepare("INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at) VALUES "
              "('n1', ?1, 'a', 'x', 'x', NULL), ('n2', ?1, 'b', 'x', 'x', 'x')")
      .bind_all(busy)
      .run();
  db_.prepare("UPDATE archive SET photo = x'FFD8FF' WHERE id = ?1").bind_all(busy).run();

  auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].display_name, "Busy");  // opened 2026-01-04, after Never's updated_at
  EXPECT_EQ(archive_summary_to_json(list[0]).dump(),
            R"({"id":")" + busy + R"(","kind":"person","display_name":"Busy","reference":null,)"
                R"("updated_at":"2026-01-01T00:00:00Z","last_opened_at":"2026-01-04T09:00:00Z","note_count":1,)"
                R"("session_count":2,"billed_cents":12500,"active_cases":3,"has_photo":true})");
  EXPECT_EQ(list[1].last_opened_at, std::nullopt);
  EXPECT_EQ(list[1].session_count, 0);
  EXPECT_EQ(list[1].billed_cents, 0);
  EXPECT_FALSE(list[1].has_photo);
}

TEST_F(ArchiveListTest, TheListsTextIsTheDumpOfItsValues) {
  EXPECT_EQ(archive_summaries_json_text({}), "[]");
  std::string odd = insert_archive("Quote \" back \\ tab \t nul-ish \x01 Mar\xC3\xAD" "a \xF0\x9F\x98\x80");
  db_.prepare("UPDATE archive SET kind = 'entity', reference = 'EXP-\"1\"' WHERE id = ?1").bind_all(odd).run();
  insert_archive("Plain");
  insert_session(odd, "2026-01-04T09:00:00Z");
  auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  list[1].billed_cents = INT64_MIN;  // the extremes a sum can reach
  list[1].note_count = INT64_MAX;
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& s : list) values.push_back(archive_summary_to_json(s));
  EXPECT_EQ(archive_summaries_json_text(list), values.dump());

  // A name merged from another computer that is not UTF-8 is shown with U+FFFD, never refused.
  list[0].display_name = "Bad \xFF name";
  EXPECT_NE(archive_summaries_json_text(list).find("Bad \xEF\xBF\xBD name"), std::string::npos);
}

}  // namespace
}  // namespace pendrel::cases
