// Saving a found opinion or docket: the row and its snapshot, reuse of an item saved before,
// the checks and their order, and the work session recorded only on its own archive.
#include "core/research/save.h"

#include <gtest/gtest.h>

#include "core/research/test_world.h"

namespace pendrel::research {
namespace {

using cases::test::error_of;

// Adds nothing to the world. Each test inserts its own archives and saves its own items, which is
// why counts over whole tables can be exact.
class SaveResearch : public test::World {};

TEST_F(SaveResearch, AnOpinionAndADocketAreStoredWithTheirSnapshotAndLogged) {
  std::string archive = insert_archive("Ana");
  std::string one = insert_case(archive, 1);
  NewResearchItem op = opinion("42");
  op.title = "  Smith v. Jones\n";
  op.court = "   ";
  ResearchItemDetail saved = save(archive, op, one);
  EXPECT_EQ(saved.item.title, "Smith v. Jones");
  EXPECT_EQ(saved.item.court, std::nullopt) << "a court of only spaces is none";
  EXPECT_EQ(saved.item.source, "courtlistener");
  EXPECT_EQ(saved.item.case_id, one);
  EXPECT_EQ(saved.item.created_at, "2026-01-05T10:00:00Z");
  EXPECT_EQ(saved.content["opinions"][0]["author"], "Roberts");
  // The snapshot is stored exactly as dump() writes it: unlike the title, nothing inside the
  // content is trimmed or changed.
  EXPECT_EQ(text("SELECT content_json FROM research_item"), op.content.dump()) << "compact, keys sorted";
  EXPECT_EQ(last_payload("research_saved"),
            R"({"case_id":")" + one + R"(","kind":"opinion","source":"courtlistener","source_id":"42"})");

  ResearchItemDetail docket_item = save(archive, docket("7"));
  EXPECT_EQ(docket_item.item.kind, ResearchKind::Docket);
  // The test world builds the hit with docket_id first, so case_name in front shows that the keys
  // are sorted on storing.
  EXPECT_TRUE(text("SELECT content_json FROM research_item WHERE kind = 'docket'")->starts_with(R"({"hit":{"case_name")"));
  // Without a case the key stays in the payload with a null value.
  EXPECT_EQ(last_payload("research_saved"), R"({"case_id":null,"kind":"docket","source":"courtlistener","source_id":"7"})");
  EXPECT_EQ(entries("research_saved"), 2);
}

TEST_F(SaveResearch, TheSameHitInTheSamePlaceAnswersTheFirstItemUnchanged) {
  std::string archive = insert_archive("Ana");
  std::string one = insert_case(archive, 1);
  ResearchItemDetail first = save(archive, opinion("42"), one);
  // Moves the clock so that a duplicate written again would show a different created_at.
  advance(60);
  NewResearchItem again = opinion("42", "Another title");
  again.citation = std::string(501, 'c');  // would fail its check: the duplicate is answered first
  ResearchItemDetail second = save(archive, again, one);
  EXPECT_EQ(second.item.id, first.item.id);
  // The title of the second hit is dropped: the answer is the stored item, not a mix of both.
  EXPECT_EQ(second.item.title, "Smith v. Jones");
  EXPECT_EQ(second.item.created_at, first.item.created_at);
  EXPECT_EQ(entries("research_saved"), 1);

  // Another place, another kind, or after a delete: a new item each.
  EXPECT_NE(save(archive, opinion("42")).item.id, first.item.id);
  EXPECT_NE(save(archive, docket("42"), one).item.id, first.item.id);
  // Only rows with a NULL deleted_at count as duplicates, so any other value frees the key. The
  // two items saved just above do not match the next save either: one has no case, the other is a
  // docket.
  db_.prepare("UPDATE research_item SET deleted_at = 't' WHERE id = ?1").bind_all(first.item.id).run();
  EXPECT_NE(save(archive, opinion("42"), one).item.id, first.item.id);
  // One entry from the first save and one from each of the three new items. The answered duplicate
  // added none.
  EXPECT_EQ(entries("research_saved"), 4);
}

TEST_F(SaveResearch, RefusalsComeInTheirOrderAndStoreNothing) {
  std::string archive = insert_archive("Ana");
  std::string other = insert_archive("Bob");
  std::string others_case = insert_case(other, 1);
  // Starts from an opinion that passes every check and lets the row spoil one field, so the
  // expected error can come from that field alone.
  auto with = [](auto change) {
    NewResearchItem item = opinion("1");
    change(item);
    return item;
  };
  struct Row {
    const char* name;
    std::string archive;
    std::optional<std::string> case_id;
    NewResearchItem item;
    std::string error;
  };
  // Long texts are one character over their limits: 41 for 40, 1001 for 1000, 501 for 500, where
  // the url reaches 501 with its leading slash. The blank title is a Unicode em space, which a
  // trim of ASCII white space alone would let through.
  const Row rows[] = {
      {"unknown archive", "nobody", std::nullopt, opinion("1"), "not_found: archive"},
      {"unknown case", archive, std::string("nocase"), opinion("1"), "not_found: case"},
      {"case of another archive", archive, others_case, opinion("1"), "validation: case belongs to another archive"},
      {"blank source id", archive, std::nullopt, with([](auto& i) { i.source_id = " \t"; }), "validation: text is required"},
      {"long source id", archive, std::nullopt, with([](auto& i) { i.source_id = std::string(41, '1'); }),
       "validation: text is too long"},
      {"blank title", archive, std::nullopt, with([](auto& i) { i.title = "\u2003"; }), "validation: text is required"},
      {"long title", archive, std::nullopt, with([](auto& i) { i.title = std::string(1001, 'x'); }),
       "validation: text is too long"},
      {"long citation", archive, std::nullopt, with([](auto& i) { i.citation = std::string(501, 'x'); }),
       "validation: text is too long"},
      {"long url", archive, std::nullopt, with([](auto& i) { i.url = "/" + std::string(500, 'x'); }),
       "validation: text is too long"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(error_of([&] { save(row.archive, row.item, row.case_id); }), row.error) << row.name;
  }
  // Citation and url are checked inside the transaction, later than the other texts, so these
  // counts also show that a refusal at that point leaves neither a row nor an entry.
  EXPECT_EQ(count("SELECT count(*) FROM research_item"), 0);
  EXPECT_EQ(entries("research_saved"), 0);
  // The archive and the item are both valid here, so the locked database is the only thing that
  // can refuse the save.
  EXPECT_EQ(error_of([&] { save_research_item(locked_access(), archive, std::nullopt, opinion("1")); }), "locked");
}

TEST_F(SaveResearch, LimitsCountCharactersNotBytes) {
  std::string archive = insert_archive("Ana");
  NewResearchItem item = opinion("1");
  std::string title;
  // 1,000 characters are 2,000 bytes here, twice the limit if bytes were counted, and the title
  // must still be stored whole.
  for (int i = 0; i < 1000; ++i) title += "\u00e9";  // two bytes each
  item.title = title;
  EXPECT_EQ(save(archive, item).item.title, title);
  item.source_id = "2";
  // One more letter makes 1,001 characters. The new source id keeps this save apart from the item
  // stored above.
  item.title = title + "e";
  EXPECT_EQ(error_of([&] { save(archive, item); }), "validation: text is too long");
}

TEST_F(SaveResearch, ContentOfExactlyTheLimitIsSavedAndOneByteMoreIsRefusedEvenForADuplicate) {
  std::string archive = insert_archive("Ana");
  NewResearchItem item = opinion("1");
  // {"p":"xxx..."} is 8 bytes around the text.
  item.content = {{"p", std::string(kMaxContentBytes - 8, 'x')}};
  // The tests below mean something only if the text fills the limit exactly, so a wrong count of
  // the surrounding bytes stops the test here.
  ASSERT_EQ(item.content.dump().size(), kMaxContentBytes);
  // A size equal to the limit passes because save_research_item refuses only what is greater.
  std::string id = save(archive, item).item.id;
  // The source id is still "1", so a live duplicate exists. The size error shows that the content
  // is measured before the lookup.
  item.content = {{"p", std::string(kMaxContentBytes - 7, 'x')}};
  EXPECT_EQ(error_of([&] { save(archive, item); }), "validation: content is too large");
  EXPECT_EQ(count("SELECT count(*) FROM research_item"), 1);
  (void)id;
}

TEST_F(SaveResearch, TheSessionIsRecordedOnlyWhenItIsOpenOnTheTargetArchive) {
  std::string archive = insert_archive("Ana");
  std::string other = insert_archive("Bob");
  std::string on_archive = insert_session(archive);
  std::string on_other = insert_session(other);
  save(archive, opinion("1"), std::nullopt, on_archive);
  // A session open on another archive does not stop the save. The item is stored with no session,
  // just as if none had been given.
  save(archive, opinion("2"), std::nullopt, on_other);
  save(archive, opinion("3"));
  EXPECT_EQ(text("SELECT session_id FROM research_item WHERE source_id = '1'"), on_archive);
  EXPECT_EQ(text("SELECT session_id FROM research_item WHERE source_id = '2'"), std::nullopt);
  EXPECT_EQ(text("SELECT session_id FROM research_item WHERE source_id = '3'"), std::nullopt);
  // The log follows the row: only the save whose session is open on its own archive carries a
  // session in its entry.
  EXPECT_EQ(count("SELECT count(*) FROM event_log WHERE kind = 'research_saved' AND session_id IS NOT NULL"), 1);
}

TEST_F(SaveResearch, AFailingReadBackAnswersTheWrittenItem) {
  std::string archive = insert_archive("Ana");
  fail_reads_after_commit(true);
  ResearchItemDetail saved = save(archive, opinion("1"));
  // Must come before load_research_item below, which reads the research tables itself.
  fail_reads_after_commit(false);
  EXPECT_EQ(saved.item.title, "Smith v. Jones");
  // On this path the content is parsed back from the serialized text, so equality shows that
  // nothing was lost between the two forms.
  EXPECT_EQ(saved.content, opinion("1").content);
  EXPECT_EQ(load_research_item(&db_, saved.item.id).title, "Smith v. Jones");
}

}  // namespace
}  // namespace pendrel::research
