// Copying, moving and deleting saved items.
#include "core/research/transfer.h"

#include <gtest/gtest.h>

#include "core/research/quotes.h"
#include "core/research/test_world.h"

namespace pendrel::research {
namespace {

using cases::test::error_of;

// Each test starts with one archive, two cases in it and one opinion saved in the first case. The
// ids are kept as members because the tests pass them to the operations and look for them in event
// payloads.
class ResearchTransfer : public test::World {
 protected:
  ResearchTransfer() {
    archive_ = insert_archive("Ana");
    case1_ = insert_case(archive_, 1);
    case2_ = insert_case(archive_, 2);
    item_ = save(archive_, opinion("1"), case1_).item.id;
  }
  std::string archive_, case1_, case2_, item_;
};

// Covers what a copy takes and leaves: four quotes are added, the first gets a new note and the
// last is deleted, so three must arrive, with the changed note.
TEST_F(ResearchTransfer, ACopyTakesTheLiveQuotesInOrderEachWithItsCurrentNoteAsItsOnlyVersion) {
  std::vector<std::string> order;
  for (const char* text : {"first", "second", "third", "gone"}) {
    ResearchQuote q = add_research_quote(access(), item_, std::string("9001"), text, std::string(text) + " note");
    order.push_back(q.id);
    // A second between quotes gives each its own created_at, so this part tests the order by time.
    advance(1);
  }
  update_research_quote(access(), order[0], "first note, changed");
  delete_research_quote(access(), order[3]);
  advance(60);

  ResearchItemDetail copy = copy_research_item(access(), item_, case2_);
  EXPECT_NE(copy.item.id, item_);
  EXPECT_EQ(copy.item.case_id, case2_);
  // Four steps of 1 second and one of 60 after the start at 10:00:00 give 10:01:04.
  EXPECT_EQ(copy.item.created_at, "2026-01-05T10:01:04Z");
  EXPECT_EQ(copy.content, load_research_item_detail(&db_, item_).content);
  ASSERT_EQ(copy.quotes.size(), 3u);
  const char* expected[] = {"first", "second", "third"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy.quotes[i].quote, expected[i]);
    EXPECT_EQ(copy.quotes[i].revision_count, 1);
    EXPECT_EQ(copy.quotes[i].created_at, copy.item.created_at);
    EXPECT_EQ(copy.quotes[i].updated_at, copy.item.created_at);
    EXPECT_EQ(copy.quotes[i].opinion_id, "9001");
  }
  // The copy's first revision already holds the changed note, while the source keeps two
  // revisions: the original note and the change.
  EXPECT_EQ(research_quote_revisions(&db_, copy.quotes[0].id).at(0).note, "first note, changed");
  EXPECT_EQ(research_quote_revisions(&db_, order[0]).size(), 2u) << "the source keeps its history";
  EXPECT_EQ(last_payload("research_copied"), R"({"source":")" + item_ + R"(","to":")" + case2_ + R"("})");

  // Many quotes made within one millisecond still copy in order.
  std::string many = save(archive_, opinion("2")).item.id;
  std::vector<std::string> texts;
  // The clock is not advanced here, so the order must come from the ids, both when the source is
  // read and when the copies are read back.
  for (int i = 0; i < 50; ++i) {
    texts.push_back("quote " + std::to_string(i));
    add_research_quote(access(), many, std::nullopt, texts.back(), "");
  }
  ResearchItemDetail copied = copy_research_item(access(), many, std::nullopt);
  std::vector<std::string> got;
  for (const auto& q : copied.quotes) got.push_back(q.quote);
  EXPECT_EQ(got, texts);
  EXPECT_EQ(copied.item.case_id, std::nullopt);
  EXPECT_EQ(last_payload("research_copied"), R"({"source":")" + many + R"(","to":null})");
}

// Unlike a move, a copy to the same case is not skipped: the saved item and its copy make 2.
TEST_F(ResearchTransfer, CopyingIntoItsOwnCaseGivesASecondItemThere) {
  copy_research_item(access(), item_, case1_);
  EXPECT_EQ(query_research_items(&db_, archive_, search::CaseFilter::of_case(case1_)).size(), 2u);
}

TEST_F(ResearchTransfer, AMoveChangesTheCaseAndAMoveToTheSamePlaceWritesNothing) {
  advance(30);
  ResearchItemDetail unchanged = move_research_item(access(), item_, case1_);
  EXPECT_EQ(unchanged.item.case_id, case1_);
  EXPECT_EQ(entries("research_moved"), 0);
  // The clock stands at 10:00:30 by now, so the old time shows that the row was not touched.
  EXPECT_EQ(text("SELECT updated_at FROM research_item WHERE id = '" + item_ + "'"), "2026-01-05T10:00:00Z");

  ResearchItemDetail moved = move_research_item(access(), item_, std::nullopt);
  EXPECT_EQ(moved.item.case_id, std::nullopt);
  EXPECT_EQ(last_payload("research_moved"), R"({"from":")" + case1_ + R"(","to":null})");
  // The item is already without a case, so this second move must leave the count of entries at 1.
  move_research_item(access(), item_, std::nullopt);
  EXPECT_EQ(entries("research_moved"), 1);
  EXPECT_EQ(text("SELECT updated_at FROM research_item WHERE id = '" + item_ + "'"), "2026-01-05T10:00:30Z");
}

TEST_F(ResearchTransfer, TargetsOutsideTheArchiveAndDeletedCasesAreRefused) {
  std::string foreign = insert_case(insert_archive("Bob"), 1);
  db_.prepare("UPDATE legal_case SET deleted_at = 't' WHERE id = ?1").bind_all(case2_).run();
  // Both functions have the same signature, so one loop puts them through the same four refusals.
  for (auto op : {copy_research_item, move_research_item}) {
    EXPECT_EQ(error_of([&] { op(access(), item_, foreign); }), "validation: case belongs to another archive");
    EXPECT_EQ(error_of([&] { op(access(), item_, case2_); }), "not_found: case");
    EXPECT_EQ(error_of([&] { op(access(), "none", std::nullopt); }), "not_found: research item");
    EXPECT_EQ(error_of([&] { op(locked_access(), item_, std::nullopt); }), "locked");
  }
  // Still the fixture's single item: none of the refused copies left a row.
  EXPECT_EQ(count("SELECT count(*) FROM research_item"), 1);
}

TEST_F(ResearchTransfer, ADeleteHidesTheItemAndLeavesItsQuotes) {
  add_research_quote(access(), item_, std::nullopt, "q", "");
  delete_research_item(access(), item_);
  // The delete passes no payload, which is stored as an empty object; the item is named by the
  // entry's ref_id.
  EXPECT_EQ(last_payload("research_deleted"), "{}");
  EXPECT_EQ(error_of([&] { delete_research_item(access(), item_); }), "not_found: research item");
  // The quote's own deleted_at stays empty although its item is gone from the listing.
  EXPECT_EQ(count("SELECT count(*) FROM research_quote WHERE deleted_at IS NULL"), 1);
  EXPECT_TRUE(query_research_items(&db_, archive_, search::CaseFilter::all()).empty());
}

// The current session belongs to another archive at first, so the copy, the move and the delete
// must all record no session. With a session on the item's own archive, the copied row and its
// revision must carry it.
TEST_F(ResearchTransfer, WithoutASessionOnTheArchiveEveryRowAndEntryCarriesNone) {
  add_research_quote(access(), item_, std::nullopt, "q", "");
  std::string elsewhere = insert_session(insert_archive("Bob"));
  std::string copy = copy_research_item(access(elsewhere), item_, std::nullopt).item.id;
  move_research_item(access(elsewhere), copy, case2_);
  delete_research_item(access(elsewhere), copy);
  EXPECT_EQ(count("SELECT count(*) FROM research_item WHERE session_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM research_quote_revision WHERE session_id IS NOT NULL"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind LIKE 'research_%' AND session_id IS NOT NULL"), 0);

  std::string mine = insert_session(archive_);
  std::string second = copy_research_item(access(mine), item_, std::nullopt).item.id;
  EXPECT_EQ(text("SELECT session_id FROM research_item WHERE id = '" + second + "'"), mine);
  // The source has one live quote, so the copy writes one revision under this session.
  EXPECT_EQ(count("SELECT count(*) FROM research_quote_revision WHERE session_id = '" + mine + "'"), 1);
}

// With reads failing after the commit, the answer can only be the detail built from the written
// values, so its case, quote and content are checked here.
TEST_F(ResearchTransfer, AFailingReadBackAnswersTheWrittenCopy) {
  add_research_quote(access(), item_, std::nullopt, "q", "n");
  fail_reads_after_commit(true);
  ResearchItemDetail copy = copy_research_item(access(), item_, case2_);
  // Reads must work again for the count at the end.
  fail_reads_after_commit(false);
  EXPECT_EQ(copy.item.case_id, case2_);
  ASSERT_EQ(copy.quotes.size(), 1u);
  EXPECT_EQ(copy.quotes[0].note, "n");
  EXPECT_EQ(copy.content["hit"]["cluster_id"], "1");
  // The source and one copy: the change was stored although reading it back failed.
  EXPECT_EQ(count("SELECT count(*) FROM research_item"), 2);
}

}  // namespace
}  // namespace pendrel::research
