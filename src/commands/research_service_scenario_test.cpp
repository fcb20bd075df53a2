// Case-law research driven through the built pendrel-headless against the loopback stand-in
// of the service: a token saved, a search and its next page, a cluster and its opinions
// opened, an opinion and a docket saved into a case, and a source PDF attached.
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/research_fake.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;

// One program and one store serve the whole run, so the order matters: ids, hits and cursors from
// earlier answers are the arguments of later commands.
TEST(ResearchServiceScenario, SearchReadSaveAndAttachThroughTheProgram) {
  pendrel::testing::ResearchFake fake;
  pendrel::testing::TempDir dir;
  // What an interrupted download left behind is removed when the program starts.
  const auto stale = dir.path() / "data" / "tmp" / "research-downloads" / "old";
  // The leftover folder has to exist before the program is launched below, since the removal
  // happens at its start.
  std::filesystem::create_directories(stale);
  Headless app(dir.path() / "data",
               {"PENDREL_RESEARCH_BASE=" + fake.site(), "PENDREL_RESEARCH_STORAGE_BASE=" + fake.storage()});
  app.control({{"clock", "2026-01-05T10:00:00Z"}});
  EXPECT_FALSE(std::filesystem::exists(stale));
  app.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"}, {"bar_number", "B-1"}}},
                   {"password", "correct horse"},
                   {"locale", "es"}});
  std::string archive = app.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Ana Ruiz"}}}})["archive"]["id"];
  app.ok("open_archive", {{"id", archive}});
  std::string case_id = app.ok("create_case", {{"archiveId", archive}, {"input", {{"title", "Desahucio"}, {"status", "open"}}}})["id"];

  // Asked before any token is saved, so the well-formed search ends as an authorization error.
  EXPECT_EQ(app.code("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}}}}), "source_auth");
  app.ok("save_research_token", {{"token", fake.token()}});
  // The hint is an ellipsis and the last four characters of the token.
  EXPECT_EQ(app.ok("research_settings")["token_hint"], "\u2026k123");
  // The service allows this token 30 requests a minute: the window follows (from 5).
  json usage = app.ok("research_usage");
  EXPECT_EQ(usage["rows"][0]["limit"], 30);
  EXPECT_EQ(usage["paused_for"], nullptr);

  json page = app.ok("research_search", {{"params", {{"kind", "opinions"}, {"q", "theft"}, {"order", "relevance"}}}});
  ASSERT_EQ(page["results"].size(), 2u);
  // The `next` value of the first page goes back unchanged as the cursor; a null `next` marks the
  // last page.
  json second = app.ok("research_search", {{"params", {{"kind", "opinions"}, {"order", "relevance"}, {"cursor", page["next"]}}}});
  EXPECT_EQ(second["next"], nullptr);

  json hit = app.ok("research_cluster", {{"id", page["results"][0]["cluster_id"]}});
  json text = app.ok("research_opinion", {{"id", hit["opinions"][0]["id"]}});
  EXPECT_THAT(text["html"].get<std::string>(), ::testing::Not(::testing::HasSubstr("script")));
  // The hit from research_cluster is passed back as it came. It lists two opinions, and the saved
  // item must hold the text of both.
  json saved = app.ok("research_save_opinion", {{"archiveId", archive}, {"caseId", case_id}, {"hit", hit}});
  EXPECT_EQ(saved["content"]["opinions"].size(), 2u);

  json dockets = app.ok("research_search", {{"params", {{"kind", "recap"}, {"order", "newest"}}}});
  json docket = app.ok("research_save_docket", {{"archiveId", archive}, {"caseId", case_id}, {"hit", dockets["results"][0]}});
  EXPECT_EQ(docket["kind"], "docket");

  json items = app.ok("list_research_items", {{"archiveId", archive}, {"caseFilter", case_id}});
  // Both the opinion and the docket were saved with this case id, so the filtered list holds two
  // items.
  ASSERT_EQ(items.size(), 2u);

  json attached = app.ok("research_attach_pdf", {{"archiveId", archive}, {"caseId", case_id},
                                                 {"path", dockets["results"][0]["documents"][0]["pdf_path"]},
                                                 {"title", "Smith v. Jones: complaint"}});
  // The file name comes from the title: the colon is dropped and the extension added.
  EXPECT_EQ(attached["filename"], "Smith v. Jones complaint.pdf");
  json files = app.ok("list_attachments", {{"archiveId", archive}, {"caseFilter", "all"}});
  EXPECT_EQ(files.size(), 1u);

  // Looks back over the whole run: no request reached the foreign server, and those to storage
  // carried no token.
  for (const auto& request : fake.requests()) {
    EXPECT_NE(request.server, "foreign");
    if (request.server == "storage") { EXPECT_FALSE(request.authorization) << request.path; }
  }
  // Comparing the dumped text also compares the order of the keys.
  EXPECT_EQ(app.ok("research_courts").dump(), app.ok("research_courts").dump());
}

}  // namespace
}  // namespace pendrel::commands
