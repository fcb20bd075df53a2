// Saved research through the dispatcher (the command contract) and through the built
// pendrel-headless (a lawyer's scenario). Items are stored by the save job itself: directly in
// the contract tests, and with the built research-seed in the scenario.
#include <cstdio>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "commands/headless_driver.h"
#include "core/cases/access.h"
#include "core/research/save.h"
#include "testing/command_output.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;

// Builds the item that the tests here save, with a script, an image with an error handler, a
// javascript link and an iframe in its html. Both tests save it and then read the html back, so a
// change to this markup must be matched in the html they expect. The id goes into both source_id
// and the url, so "42" gives "/opinion/42/smith-v-jones/".
research::NewResearchItem hostile_opinion(const std::string& cluster_id) {
  research::NewResearchItem item;
  item.source_id = cluster_id;
  item.title = "Smith v. Jones";
  item.citation = "1 U.S. 1";
  item.url = "/opinion/" + cluster_id + "/smith-v-jones/";
  // The braces decide the JSON shape: a list of key and value pairs becomes an object, and the
  // extra pair of braces after "opinions" makes an array holding one object. The checks read it as
  // ["opinions"][0].
  item.content = {{"hit", {{"cluster_id", cluster_id}, {"case_name", "Smith v. Jones"}}},
                  {"opinions",
                   {{{"id", "9001"},
                     {"kind", "lead"},
                     {"author", nullptr},
                     {"html", "<p>Held.<script>alert(1)</script><img src=x onerror=alert(1)>"
                              "<a href=\"javascript:alert(1)\">x</a><iframe src=\"https://evil\"></iframe></p>"},
                     {"pdf_path", nullptr}}}}};
  return item;
}

// Holds the id of the seeded archive so that a test can pass it to the commands. Each test starts
// with a new fixture, and calls seed() itself if it needs data.
class ResearchCommands : public test_support::CommandTest {
 protected:
  // An archive with one saved opinion, stored by the save job on the state's own database.
  std::string seed() {
    // The database must already be open, so open_store() has to run before seed(). The guard is
    // released when seed() returns, which leaves the state unlocked for the commands that the test
    // runs next.
    auto guard = services_->state.lock();
    db::Db& db = guard->open_db->db;
    archive_ = "a1";
    // The archive row goes in first because the item is saved under its id. The times are the
    // plain text 't', which no check here reads.
    db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a1', 'person', 'Ana', 't', 't')")
        .run();
    // Access takes a plain pointer to the database, so it is used here while the guard is still
    // held.
    cases::Access access{&db, std::nullopt, guard->clock};
    return research::save_research_item(access, archive_, std::nullopt, hostile_opinion("42")).item.id;
  }
  std::string archive_;
};

// The store is never opened in this test. The ids name nothing, yet the answer is "locked" and not
// a missing record, so the lock is reported before any lookup.
TEST_F(ResearchCommands, WhileLockedEveryCommandAnswersLockedAndBadArgumentsAreRefused) {
  const std::vector<std::pair<std::string, Body>> calls = {
      {"list_research_items", {{"archiveId", "a"}, {"caseFilter", "all"}}},
      {"get_research_item", {{"id", "i"}}},
      {"copy_research_item", {{"id", "i"}}},
      {"move_research_item", {{"id", "i"}, {"caseId", nullptr}}},
      {"delete_research_item", {{"id", "i"}}},
      {"add_research_quote", {{"itemId", "i"}, {"quote", "q"}, {"note", ""}}},
      {"update_research_quote", {{"id", "q"}, {"note", ""}}},
      {"delete_research_quote", {{"id", "q"}}},
      {"research_quote_revisions", {{"id", "q"}}},
  };
  for (const auto& [name, body] : calls) EXPECT_EQ(error(name, body)["code"], "locked") << name;
  // Still locked, but a malformed call gets a refusal naming the argument, so arguments are
  // checked ahead of the lock. A note may be empty, as in the table above, but not absent; caseId
  // may be absent, but not a number.
  EXPECT_NE(refusal("list_research_items", {{"archiveId", "a"}}).find("caseFilter"), std::string::npos);
  EXPECT_NE(refusal("add_research_quote", {{"itemId", "i"}, {"quote", "q"}}).find("note"), std::string::npos);
  EXPECT_NE(refusal("add_research_quote", {{"itemId", "i"}, {"quote", 5}, {"note", ""}}).find("quote"), std::string::npos);
  EXPECT_NE(refusal("copy_research_item", {{"id", "i"}, {"caseId", 3}}).find("caseId"), std::string::npos);
}

TEST_F(ResearchCommands, AnswersKeepTheRecordsKeyOrderAndCarryCleanedOpinionText) {
  open_store();
  std::string id = seed();
  json list = ok("list_research_items", {{"archiveId", archive_}, {"caseFilter", ""}});
  ASSERT_EQ(list.size(), 1u);
  // The json alias is the ordered variant, which keeps keys as they were written. The default
  // nlohmann type sorts them, and this check would then say nothing about the order of the answer.
  std::vector<std::string> keys;
  for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "archive_id", "case_id", "kind", "source", "source_id", "title",
                                            "citation", "court", "court_id", "date_filed", "docket_number", "url",
                                            "created_at", "quote_count"}));

  json detail = ok("get_research_item", {{"id", id}});
  // Stepping back from end() gives the last key, so the quotes must come after everything else in
  // the detail.
  EXPECT_EQ((--detail.end()).key(), "quotes");
  // The script goes together with its text, the image and the iframe go whole, and the link loses
  // its href but keeps its text "x".
  EXPECT_EQ(detail["content"]["opinions"][0]["html"], "<p>Held.<a>x</a></p>");
  EXPECT_EQ(detail["content"].begin().key(), "hit");

  json quote = ok("add_research_quote", {{"itemId", id}, {"quote", " Held. "}, {"note", "key"}, {"opinionId", "9001"}});
  keys.clear();
  for (auto it = quote.begin(); it != quote.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "item_id", "opinion_id", "quote", "note", "created_at", "updated_at",
                                            "revision_count"}));
  // The revision id is generated, so it is taken from a second call and put into the expected
  // text. What is really pinned is that a new quote starts with one revision, holding its note and
  // the clock's time.
  EXPECT_EQ(ok("research_quote_revisions", {{"id", quote["id"]}}),
            json::parse(R"([{"id":")" + ok("research_quote_revisions", {{"id", quote["id"]}})[0]["id"].get<std::string>() +
                        R"(","note":"key","created_at":"2026-01-05T10:00:00Z"}])"));
  // An unknown quote has an empty history, while an unknown item below is an error.
  EXPECT_EQ(ok("research_quote_revisions", {{"id", "unknown"}}), json::array());
  EXPECT_EQ(error("get_research_item", {{"id", "none"}})["message"], "research item not found");
  EXPECT_EQ(ok("delete_research_item", {{"id", id}}), nullptr);
}

// The built research-seed on the data folder: one save per line, answered with the detail.
std::vector<json> seed_with_tool(const std::filesystem::path& data_dir, const std::string& password,
                                 const std::vector<json>& lines, const std::filesystem::path& work) {
  // The inner block closes the stream before the command runs, so the whole input is on disk when
  // the tool reads it. dump() without an indent writes no line breaks, which keeps each save on
  // one line.
  std::filesystem::path input = work / "seed.jsonl";
  {
    std::ofstream out(input);
    for (const json& line : lines) out << line.dump() << "\n";
  }
  // Single quotes keep the space in a password such as "correct horse" within one shell argument.
  // The paths and the password must not contain a single quote themselves.
  std::string command = std::string(PENDREL_RESEARCH_SEED_BINARY) + " --data-dir '" + data_dir.string() +
                        "' --password '" + password + "' < '" + input.string() + "'";
  std::vector<json> answers;
  const std::string text = pendrel::testing::command_output(command);
  size_t start = 0;
  // For "A\nB\n" the loop parses A, then B, and ends with start at the size, so the final newline
  // adds no empty answer. A last line without a newline is taken to the end of the text. Empty
  // output gives no answers, which the caller's size check catches.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    answers.push_back(json::parse(text.substr(start, end - start)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return answers;
}

TEST(ResearchScenario, SavedItemsTakeQuotesWithVersionsAndAreCopiedMovedAndDeleted) {
  pendrel::testing::TempDir dir;
  const std::string password = "correct horse";
  // The folder is declared before the program, so it is destroyed after it.
  test_support::Headless app(dir / "data");
  app.control({{"clock", "2026-01-05T10:00:00Z"}});
  app.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                                {"bar_number", "B-1"}}},
                   {"password", password},
                   {"locale", "en"}});
  const std::string archive =
      app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana"}}}})["archive"]["id"];
  // Opening the archive starts the session that the later changes are logged against; the last
  // checks of this test depend on it.
  app.ok("open_archive", {{"id", archive}});
  const std::string case1 =
      app.ok("create_case", {{"archiveId", archive}, {"input", {{"title", "Lease"}, {"status", "open"}}}})["id"];
  const std::string case2 =
      app.ok("create_case", {{"archiveId", archive}, {"input", {{"title", "Appeal"}, {"status", "open"}}}})["id"];

  research::NewResearchItem op = hostile_opinion("42");
  // The spaces around 42 are deliberate: the saved source_id must come back as "42".
  json opinion_line = {{"archiveId", archive},
                       {"caseId", case1},
                       {"kind", "opinion"},
                       {"item", {{"source_id", " 42 "}, {"title", op.title}, {"url", *op.url}, {"citation", "1 U.S. 1"}}},
                       {"content", op.content}};
  json docket_line = {{"archiveId", archive},
                      {"caseId", nullptr},
                      {"kind", "docket"},
                      {"item", {{"source_id", "7"}, {"title", "Acme v. Bolt"}, {"docket_number", "1:20-cv-1"}}},
                      {"content", {{"hit", {{"docket_id", "7"}, {"documents", json::array()}}}}}};
  // Three lines give three answers but two items, because the third repeats the first in the same
  // case. The docket has no case, so it alone is listed as general.
  std::vector<json> saved = seed_with_tool(dir / "data", password, {opinion_line, docket_line, opinion_line}, dir.path());
  ASSERT_EQ(saved.size(), 3u);
  const std::string item = saved[0]["ok"]["id"];
  EXPECT_EQ(saved[2]["ok"]["id"], item) << "a second save into the same place answers the first item";
  EXPECT_EQ(saved[0]["ok"]["source_id"], "42");
  EXPECT_EQ(app.ok("list_research_items", {{"archiveId", archive}, {"caseFilter", "all"}}).size(), 2u);
  EXPECT_EQ(app.ok("list_research_items", {{"archiveId", archive}, {"caseFilter", "general"}})[0]["kind"], "docket");

  json detail = app.ok("get_research_item", {{"id", item}});
  EXPECT_EQ(detail["content"]["opinions"][0]["html"], "<p>Held.<a>x</a></p>");

  // Quotes with notes, a changed note and its versions.
  std::vector<std::string> quotes;
  for (const char* text : {"Held.", "Second passage", "Third passage"}) {
    quotes.push_back(app.ok("add_research_quote", {{"itemId", item}, {"opinionId", "9001"}, {"quote", text},
                                                   {"note", std::string("note on ") + text}})["id"]);
  }
  // The clock stands still unless moved, so without this both versions of the note would carry the
  // same time.
  app.control({{"advance", 60}});
  json changed = app.ok("update_research_quote", {{"id", quotes[0]}, {"note", "  better note "}});
  EXPECT_EQ(changed["note"], "better note");
  EXPECT_EQ(changed["revision_count"], 2);
  // Saving the same text again adds no version: the count stays at 2, and the activity log below
  // shows one update for these two calls.
  EXPECT_EQ(app.ok("update_research_quote", {{"id", quotes[0]}, {"note", "better note"}})["revision_count"], 2);
  json versions = app.ok("research_quote_revisions", {{"id", quotes[0]}});
  ASSERT_EQ(versions.size(), 2u);
  // Versions are listed newest first.
  EXPECT_EQ(versions[0]["note"], "better note");
  EXPECT_EQ(versions[1]["note"], "note on Held.");
  EXPECT_EQ(app.ok("delete_research_quote", {{"id", quotes[2]}}), nullptr);
  EXPECT_EQ(app.code("update_research_quote", {{"id", quotes[2]}, {"note", "x"}}), "not_found");

  // A copy into the other case keeps the live quotes in their order.
  json copy = app.ok("copy_research_item", {{"id", item}, {"caseId", case2}});
  EXPECT_EQ(copy["case_id"], case2);
  // Three quotes were added and one deleted, so two are copied. The history stays behind: the
  // first quote had two versions, and its copy starts at one with the current note.
  ASSERT_EQ(copy["quotes"].size(), 2u);
  EXPECT_EQ(copy["quotes"][0]["quote"], "Held.");
  EXPECT_EQ(copy["quotes"][0]["note"], "better note");
  EXPECT_EQ(copy["quotes"][0]["revision_count"], 1);
  EXPECT_EQ(copy["quotes"][1]["quote"], "Second passage");

  // Move to the general research, then delete.
  json moved = app.ok("move_research_item", {{"id", item}});
  // The move named no case, which takes the item out of its case. It then joins the docket, making
  // two general items.
  EXPECT_EQ(moved["case_id"], nullptr);
  EXPECT_EQ(app.ok("list_research_items", {{"archiveId", archive}, {"caseFilter", "general"}}).size(), 2u);
  EXPECT_EQ(app.ok("delete_research_item", {{"id", item}}), nullptr);
  EXPECT_EQ(app.code("get_research_item", {{"id", item}}), "not_found");
  json left = app.ok("list_research_items", {{"archiveId", archive}, {"caseFilter", "all"}});
  // The docket and the copy remain. The copy keeps its two quotes after the original is deleted,
  // so it does not share them. The loop accepts the two entries in either order.
  ASSERT_EQ(left.size(), 2u);
  for (const json& entry : left) {
    EXPECT_TRUE(entry["id"] == copy["id"] || entry["kind"] == "docket") << entry.dump();
    if (entry["id"] == copy["id"]) {
      EXPECT_EQ(entry["quote_count"], 2);
    }
  }

  // Each change was recorded in the activity log, against the session open on the archive.
  EXPECT_EQ(app.ok("verify_log")["ok"], true);
  // Counts the research entries by kind, split by whether they carry a session. Entries of other
  // kinds are skipped, and comparing whole maps means an unexpected research kind fails too.
  std::map<std::string, int> with_session, without_session;
  for (const json& entry : app.ok("archive_activity", {{"archiveId", archive}})) {
    const std::string kind = entry["kind"];
    if (!kind.starts_with("research_")) continue;
    (entry["session_id"].is_null() ? without_session : with_session)[kind] += 1;
  }
  // Two and not three: the repeated save was answered with the existing item and logged nothing.
  EXPECT_EQ(without_session, (std::map<std::string, int>{{"research_saved", 2}})) << "research-seed has no session";
  EXPECT_EQ(with_session, (std::map<std::string, int>{{"research_quote_added", 3},
                                                      {"research_quote_updated", 1},
                                                      {"research_quote_deleted", 1},
                                                      {"research_copied", 1},
                                                      {"research_moved", 1},
                                                      {"research_deleted", 1}}));
}

}  // namespace
}  // namespace pendrel::commands
