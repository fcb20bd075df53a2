// Reading saved items: the case scopes of the list, its order, the counts, and the snapshot.
#include "core/research/items.h"

#include <gtest/gtest.h>

#include "core/research/test_world.h"

namespace pendrel::research {
namespace {

using test::World;
using cases::test::error_of;

// Adds nothing to World; the tests below use its db_, clock and save helpers directly.
class ResearchItems : public World {};

std::vector<std::string> titles(const std::vector<ResearchItem>& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.title);
  return out;
}

// An empty filter and "all" both give every item of the archive, "general" gives just those saved
// without a case, and any other text is taken as a case id.
TEST_F(ResearchItems, TheCaseFilterChoosesTheScopeAndTheNewestComesFirst) {
  std::string archive = insert_archive("Ana");
  std::string other = insert_archive("Bob");
  std::string one = insert_case(archive, 1);
  save(archive, opinion("1", "General"));
  // Moves the clock so that the second item gets a later created_at; with equal times the order
  // would fall back to the id and the test would no longer show that the newest comes first.
  advance(60);
  save(archive, opinion("2", "In case"), one);
  // This item must stay out of every list below, which shows that even the widest filter remains
  // inside one archive.
  save(other, opinion("3", "Elsewhere"));

  const std::vector<std::string> both = {"In case", "General"};
  EXPECT_EQ(titles(query_research_items(&db_, archive, search::parse_case_filter(""))), both);
  EXPECT_EQ(titles(query_research_items(&db_, archive, search::parse_case_filter("all"))), both);
  EXPECT_EQ(titles(query_research_items(&db_, archive, search::parse_case_filter("general"))),
            std::vector<std::string>{"General"});
  EXPECT_EQ(titles(query_research_items(&db_, archive, search::parse_case_filter(one))),
            std::vector<std::string>{"In case"});
  // An unknown archive or case is an empty list, not an error.
  EXPECT_TRUE(query_research_items(&db_, "nobody", search::CaseFilter::all()).empty());
  EXPECT_TRUE(query_research_items(&db_, archive, search::parse_case_filter("no-such-case")).empty());
}

TEST_F(ResearchItems, EqualTimesListItemsByDescendingIdAndQuotesByAscendingId) {
  std::string archive = insert_archive("Ana");
  std::string a = save(archive, opinion("1", "A")).item.id;
  std::string b = save(archive, opinion("2", "B")).item.id;
  // The expected order B, A rests on the second save getting the greater id, so this is asserted
  // before the list is read.
  ASSERT_LT(a, b);
  EXPECT_EQ(titles(query_research_items(&db_, archive, search::CaseFilter::all())), (std::vector<std::string>{"B", "A"}));

  // The texts sort opposite to their insertion order and share the created_at value 't'. Getting
  // "zzz first" back first therefore shows that the id decides, not the text.
  for (const char* text : {"zzz first", "aaa second"}) {
    db_.prepare("INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at) VALUES (?1, ?2, ?3, '', 't', 't')")
        .bind_all(util::new_id(), a, std::string(text))
        .run();
  }
  ResearchItemDetail detail = load_research_item_detail(&db_, a);
  ASSERT_EQ(detail.quotes.size(), 2u);
  EXPECT_EQ(detail.quotes[0].quote, "zzz first");
}

// Three quotes with one deleted must count 2, and three revisions of the first quote must count 3.
// A list that joined quotes to their revisions would give 4 here, as the first quote would appear
// three times beside the second.
TEST_F(ResearchItems, CountsSeeLiveQuotesAndEveryRevision) {
  std::string archive = insert_archive("Ana");
  std::string item = save(archive, opinion("1")).item.id;
  std::vector<std::string> quotes;
  for (int i = 0; i < 3; ++i) {
    quotes.push_back(util::new_id());
    db_.prepare("INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at) VALUES (?1, ?2, 'q', '', 't', 't')")
        .bind_all(quotes.back(), item)
        .run();
  }
  for (int i = 0; i < 3; ++i) {
    db_.prepare("INSERT INTO research_quote_revision (id, quote_id, note, created_at) VALUES (?1, ?2, '', 't')")
        .bind_all(util::new_id(), quotes[0])
        .run();
  }
  // The deleted quote is the one at index 2, so the three revisions on index 0 stay attached to a
  // live quote.
  db_.prepare("UPDATE research_quote SET deleted_at = 't' WHERE id = ?1").bind_all(quotes[2]).run();

  EXPECT_EQ(query_research_items(&db_, archive, search::CaseFilter::all()).at(0).quote_count, 2);
  ResearchItemDetail detail = load_research_item_detail(&db_, item);
  EXPECT_EQ(detail.item.quote_count, 2);
  ASSERT_EQ(detail.quotes.size(), 2u);
  EXPECT_EQ(detail.quotes[0].revision_count, 3);
}

TEST_F(ResearchItems, TheSnapshotIsParsedSortedOrNullWhenItDoesNotRead) {
  std::string archive = insert_archive("Ana");
  std::string item = save(archive, opinion("1")).item.id;
  // Writes the text straight into the row, past the save path, so that content which saving might
  // never produce can be read back.
  auto set_content = [&](const std::string& text) {
    db_.prepare("UPDATE research_item SET content_json = ?2 WHERE id = ?1").bind_all(item, text).run();
    return load_research_item_detail(&db_, item);
  };
  // The parsed snapshot is a plain nlohmann::json, which keeps object keys sorted, so "a" comes
  // out before "b" whatever the stored order was.
  EXPECT_EQ(write_research_item_json(set_content(R"({"b":1,"a":2})"))["content"].dump(), R"({"a":2,"b":1})");
  EXPECT_TRUE(set_content("{").content.is_null());
  // Text after a complete value makes the whole snapshot null, while the surrounding blanks in the
  // next case are accepted.
  EXPECT_TRUE(set_content("{} x").content.is_null());
  EXPECT_EQ(set_content(" [1] ").content, nlohmann::json::array({1}));
  // Both sides of the depth limit: 128 nested arrays still parse and 129 read as null.
  EXPECT_FALSE(set_content(std::string(128, '[') + std::string(128, ']')).content.is_null());
  EXPECT_TRUE(set_content(std::string(129, '[') + std::string(129, ']')).content.is_null());
  // A snapshot that does not parse costs only the content; the item's own columns still load.
  EXPECT_EQ(set_content("{").item.title, "Smith v. Jones");
}

TEST_F(ResearchItems, DeletedItemsAreNotFoundAndLockedDataIsLocked) {
  std::string archive = insert_archive("Ana");
  std::string item = save(archive, opinion("1")).item.id;
  db_.prepare("UPDATE research_item SET deleted_at = 't' WHERE id = ?1").bind_all(item).run();
  EXPECT_EQ(error_of([&] { load_research_item_detail(&db_, item); }), "not_found: research item");
  // A null database must raise locked instead of passing for an archive with no items.
  EXPECT_EQ(error_of([&] { query_research_items(nullptr, archive, search::CaseFilter::all()); }), "locked");
  EXPECT_EQ(error_of([&] { load_research_item(nullptr, item); }), "locked");
}

// A row merged before values were checked may hold another type: it reads as damaged.
TEST_F(ResearchItems, AColumnOfAnotherTypeReadsAsDamaged) {
  std::string archive = insert_archive("Ana");
  std::string item = save(archive, opinion("1")).item.id;
  // x'41' is a BLOB literal, which SQLite does not convert in a text column. Its byte is the
  // letter A, so the value is refused for its storage class and not for its bytes.
  db_.prepare("UPDATE research_item SET title = x'41' WHERE id = ?1").bind_all(item).run();
  EXPECT_EQ(load_research_item(&db_, item).title, db::kDamagedValue);
}

TEST_F(ResearchItems, RevisionsAreAppendOnly) {
  std::string archive = insert_archive("Ana");
  std::string item = save(archive, opinion("1")).item.id;
  std::string quote = util::new_id();
  db_.prepare("INSERT INTO research_quote (id, item_id, quote, note, created_at, updated_at) VALUES (?1, ?2, 'q', '', 't', 't')")
      .bind_all(quote, item)
      .run();
  // A revision row has to exist first, since on an empty table neither statement below would have
  // anything to refuse.
  db_.prepare("INSERT INTO research_quote_revision (id, quote_id, note, created_at) VALUES ('r', ?1, '', 't')")
      .bind_all(quote)
      .run();
  for (const char* sql : {"UPDATE research_quote_revision SET note = 'x'", "DELETE FROM research_quote_revision"}) {
    try {
      db_.exec(sql);
      // Reached only when the statement was accepted; ADD_FAILURE does not end the test, so the
      // other statement is still tried.
      ADD_FAILURE() << sql;
    } catch (const db::Error& e) {
      // The message is compared so that an unrelated database error, such as a mistyped statement,
      // cannot pass for the append-only refusal.
      EXPECT_NE(std::string(e.what()).find("research_quote_revision is append-only"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pendrel::research
