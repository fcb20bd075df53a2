// Quotes of a saved item: trimming and limits, the hash in the log, note versions, deletes, the
// session, and the answer when reading a stored change back fails.
#include "core/research/quotes.h"

#include <gtest/gtest.h>

#include "core/research/test_world.h"

namespace pendrel::research {
namespace {

using cases::test::error_of;

// Every test begins with one live archive and one opinion saved in it without a case, so a test
// body deals in quotes alone. The constructor runs anew for each test, as gtest builds a fresh
// fixture each time.
class ResearchQuotes : public test::World {
 protected:
  ResearchQuotes() {
    archive_ = insert_archive("Ana");
    item_ = save(archive_, opinion("1")).item.id;
  }
  // Takes the quote first because most tests vary only that, while add_research_quote takes the
  // opinion id before the quote. Without a session argument the change runs with no current work
  // session.
  ResearchQuote add(std::string_view quote, std::string_view note = "",
                    std::optional<std::string> opinion_id = std::nullopt,
                    std::optional<std::string> session = std::nullopt) {
    return add_research_quote(access(std::move(session)), item_, opinion_id, quote, note);
  }
  std::string archive_;
  std::string item_;
};

TEST_F(ResearchQuotes, AQuoteIsStoredTrimmedWithItsFirstVersionAndTheHashOfTheTrimmedText) {
  // All three texts carry outer white space of different kinds, so each expectation below fails if
  // its text is stored untrimmed.
  ResearchQuote q = add("  The court held.\n", "\tuseful ", std::string(" 9001 "));
  EXPECT_EQ(q.quote, "The court held.");
  EXPECT_EQ(q.note, "useful");
  EXPECT_EQ(q.opinion_id, "9001");
  EXPECT_EQ(q.revision_count, 1);
  EXPECT_EQ(q.created_at, q.updated_at);
  // The whole payload is compared, so the entry may hold only the item id and the hash: neither
  // the quote nor the note may reach the log as text.
  EXPECT_EQ(last_payload("research_quote_added"),
            R"({"item_id":")" + item_ + R"(","quote_hash":")" + hash_hex_string("The court held.") + R"("})");
  // The payload check gets its expected value from hash_hex_string itself and would follow a
  // changed hash function. This fixed digest would not.
  EXPECT_EQ(hash_hex_string(""), "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");

  ResearchQuote again = add("The court held.");
  EXPECT_NE(again.id, q.id) << "the same passage twice is two quotes";
  EXPECT_EQ(entries("research_quote_added"), 2);
  EXPECT_EQ(count("SELECT count(DISTINCT payload) FROM event_log WHERE kind = 'research_quote_added'"), 1)
      << "both entries carry the same item and the same hash";
  // An empty note is stored as empty text and still gets a first version: at(0) on the history
  // would throw if none had been written.
  EXPECT_EQ(add("x y z", "").note, "");
  EXPECT_EQ(research_quote_revisions(&db_, again.id).at(0).note, "");
}

TEST_F(ResearchQuotes, ChecksRunInOrderAndCountCharacters) {
  // 20,000 characters are 80,000 bytes here, so a limit that counted bytes would refuse this text.
  std::string at_limit;
  for (int i = 0; i < 20000; ++i) at_limit += "\U0001F600";  // four bytes, one character
  // 19,999 letters and the mark make exactly 20,000 characters but 20,001 bytes, since the mark
  // takes two bytes in UTF-8.
  std::string combining = std::string(19999, 'e') + "\u0301";  // a mark is a character of its own
  struct Row {
    const char* name;
    std::string item;
    std::string quote;
    std::string note;
    std::optional<std::string> opinion;
    std::string error;
  };
  // Rows with two faults fix the order of the checks: the missing item is reported before the
  // empty quote, and the empty quote before the long note. An empty error means that the call must
  // succeed.
  const Row rows[] = {
      {"blank quote", item_, " \t\n", "", std::nullopt, "validation: text is required"},
      {"missing item before the empty quote", "none", "", "", std::nullopt, "not_found: research item"},
      {"empty quote before a long note", item_, "", std::string(20001, 'n'), std::nullopt, "validation: text is required"},
      {"quote over the limit", item_, at_limit + "x", "", std::nullopt, "validation: text is too long"},
      {"note over the limit", item_, "q", std::string(20001, 'n'), std::nullopt, "validation: text is too long"},
      {"opinion id over the limit", item_, "q", "", std::string(41, '1'), "validation: text is too long"},
      {"quote at the limit", item_, at_limit, "", std::nullopt, ""},
      {"combining mark counted", item_, combining, combining, std::string(40, '1'), ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of([&] { add_research_quote(access(), row.item, row.opinion, row.quote, row.note); }), row.error)
        << row.name;
  }
  // An opinion id of only spaces counts as absent. It is neither refused nor stored as empty text.
  EXPECT_EQ(add("q", "", std::string("   ")).opinion_id, std::nullopt);
  EXPECT_EQ(error_of([&] { add_research_quote(locked_access(), item_, std::nullopt, "q", ""); }), "locked");
}

TEST_F(ResearchQuotes, ChangedNotesAddVersionsNewestFirstAndUnchangedNotesWriteNothing) {
  ResearchQuote q = add("passage", "first");
  // The clock moves on before the unchanged update, so a needless write would show as a later
  // updated_at.
  advance(60);
  // The note is compared after trimming: "  first \n" becomes "first", equals the stored note, and
  // so adds no version and no log entry.
  ResearchQuote same = update_research_quote(access(), q.id, "  first \n");
  EXPECT_EQ(same.updated_at, q.updated_at);
  EXPECT_EQ(same.revision_count, 1);
  EXPECT_EQ(entries("research_quote_updated"), 0);

  ResearchQuote second = update_research_quote(access(), q.id, " second ");
  EXPECT_EQ(second.note, "second");
  EXPECT_EQ(second.updated_at, "2026-01-05T10:01:00Z");
  EXPECT_EQ(second.revision_count, 2);
  // Clearing a note is a change like any other and adds a version with empty text. The clock has
  // not moved, so this version shares 10:01:00 with the one before it.
  ResearchQuote cleared = update_research_quote(access(), q.id, "");  // same second as the one before
  EXPECT_EQ(cleared.note, "");
  EXPECT_EQ(cleared.revision_count, 3);

  std::vector<ResearchQuoteRevision> versions = research_quote_revisions(&db_, q.id);
  ASSERT_EQ(versions.size(), 3u);
  // Time alone cannot order the two newest versions, so this expectation also depends on a later
  // version getting a greater id.
  EXPECT_EQ(versions[0].note, "") << "equal times: the greater id first";
  EXPECT_EQ(versions[1].note, "second");
  EXPECT_EQ(versions[2].note, "first");
  EXPECT_EQ(last_payload("research_quote_updated"), R"({"item_id":")" + item_ + R"("})");
  // Reading the history of an unknown quote answers an empty list, whereas changing or deleting
  // one throws not_found.
  EXPECT_TRUE(research_quote_revisions(&db_, "unknown").empty());
  EXPECT_TRUE(research_quote_revisions(&db_, "").empty());
  EXPECT_EQ(error_of([&] { research_quote_revisions(nullptr, q.id); }), "locked");
}

TEST_F(ResearchQuotes, DeletedQuotesAndQuotesOfDeletedItemsCannotBeChanged) {
  ResearchQuote q = add("passage", "note");
  delete_research_quote(access(), q.id);
  // The row can still be read by its id, so a delete marks the quote rather than removing it.
  EXPECT_EQ(text("SELECT updated_at FROM research_quote WHERE id = '" + q.id + "'"), q.updated_at);
  EXPECT_EQ(research_quote_revisions(&db_, q.id).size(), 1u) << "a deleted quote keeps its history";
  // Deleting twice is an error, not a silent success: a deleted quote counts as not found for
  // every later change.
  EXPECT_EQ(error_of([&] { delete_research_quote(access(), q.id); }), "not_found: quote");
  EXPECT_EQ(error_of([&] { update_research_quote(access(), q.id, "x"); }), "not_found: quote");
  EXPECT_EQ(last_payload("research_quote_deleted"), R"({"item_id":")" + item_ + R"("})");

  ResearchQuote live = add("other");
  // The quote itself stays live here and only its item is marked, so the error has to name the
  // item and not the quote.
  db_.prepare("UPDATE research_item SET deleted_at = 't' WHERE id = ?1").bind_all(item_).run();
  EXPECT_EQ(error_of([&] { update_research_quote(access(), live.id, "x"); }), "not_found: research item");
  EXPECT_EQ(error_of([&] { add("more"); }), "not_found: research item");
  // The item is made live again first. Otherwise the next error could come from the item instead
  // of the archive.
  db_.prepare("UPDATE research_item SET deleted_at = NULL WHERE id = ?1").bind_all(item_).run();
  db_.prepare("UPDATE archive SET deleted_at = 't' WHERE id = ?1").bind_all(archive_).run();
  EXPECT_EQ(error_of([&] { delete_research_quote(access(), live.id); }), "not_found: archive");
}

TEST_F(ResearchQuotes, TheSessionIsRecordedOnlyOnItsOwnArchive) {
  std::string session = insert_session(archive_);
  std::string elsewhere = insert_session(insert_archive("Bob"));
  ResearchQuote mine = add("a", "n", std::nullopt, session);
  ResearchQuote theirs = add("b", "n", std::nullopt, elsewhere);
  update_research_quote(access(session), mine.id, "m");
  // Two versions carry the session: the first one, written with the quote, and the one added by
  // the update.
  EXPECT_EQ(count("SELECT count(*) FROM research_quote_revision WHERE session_id = '" + session + "'"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM research_quote_revision WHERE quote_id = '" + theirs.id +
                  "' AND session_id IS NULL"),
            1);
  // The two entries are the add and the update of the first quote. The add under the other
  // archive's session is logged too, but without a session.
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind LIKE 'research_quote%' AND session_id IS NOT NULL"), 2);
}

TEST_F(ResearchQuotes, AFailingReadBackAfterTheCommitAnswersTheWrittenQuote) {
  fail_reads_after_commit(true);
  ResearchQuote q = add(" passage ", "note", std::string("9001"));
  // Reads must work again before the count below, which itself reads research_quote.
  fail_reads_after_commit(false);
  EXPECT_EQ(q.quote, "passage");
  EXPECT_EQ(q.revision_count, 1);
  EXPECT_EQ(q.opinion_id, "9001");
  EXPECT_EQ(count("SELECT count(*) FROM research_quote"), 1);

  // Switching off has cleared the committed flag, so the reads the update makes before its own
  // commit still succeed and only the read-back fails.
  fail_reads_after_commit(true);
  ResearchQuote changed = update_research_quote(access(), q.id, "new note");
  fail_reads_after_commit(false);
  EXPECT_EQ(changed.note, "new note");
  // The count comes from what the update knew when it wrote, as the table could not be read. The
  // next line compares it with the database.
  EXPECT_EQ(changed.revision_count, 2);
  EXPECT_EQ(read_quote_with_item(&db_, q.id).quote.revision_count, 2);
}

}  // namespace
}  // namespace pendrel::research
