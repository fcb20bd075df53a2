// Work sessions and archive search driven through the built pendrel-headless, as scripts drive
// the program: a fixed clock that the script moves, and restarts that begin a new run on the
// same data folder.
#include <string>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;
using test_support::kPassword;


// Fixes the clock before setup, so times count from 10:00:00. Setup leaves the store unlocked, and
// callers can create archives straight away.
std::string set_up(Headless& app) {
  app.control({{"clock", "2026-01-05T10:00:00Z"}});
  const json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                        {"bar_number", "B-1"}};
  return app.ok("setup", {{"profile", profile}, {"password", kPassword}, {"locale", "es"}})["recovery_key"];
}

std::string create(Headless& app, const std::string& kind, const std::string& name) {
  return app.ok("create_archive", {{"input", {{"kind", kind}, {"display_name", name}}}})["archive"]["id"];
}

// The times run as follows: opened at 10:00:00, last heartbeat at 10:10:00, restart at 11:00:00.
// The session must close at the heartbeat, leaving out the fifty minutes after it.
TEST(HeadlessScenario, AnArchiveLeftOpenAcrossARestartMustBeBilledAsRecoveredBeforeAnotherOpens) {
  pendrel::testing::TempDir dir;
  Headless app(dir / "data");
  set_up(app);
  const std::string ana = create(app, "person", "Ana Ruiz");
  const std::string bravo = create(app, "entity", "Bravo LLC");

  const std::string session = app.ok("open_archive", {{"id", ana}})["session"]["id"];
  EXPECT_EQ(app.ok("open_archive", {{"id", ana}})["session"]["id"], session) << "opening twice is one session";
  EXPECT_EQ(app.code("open_archive", {{"id", bravo}}), "session_already_open");

  app.control({{"advance", 600}});
  EXPECT_EQ(app.ok("heartbeat"), nullptr);
  app.control({{"advance", 3000}});
  app.control({{"restart", true}});  // the program ended with the archive open

  // After a restart the lock is reported first; the pending session shows up as the reason once
  // the store is unlocked.
  EXPECT_EQ(app.code("open_archive", {{"id", bravo}}), "locked");
  app.ok("unlock", {{"password", kPassword}});
  EXPECT_EQ(app.code("open_archive", {{"id", bravo}}), "orphan_session_pending");
  json current = app.ok("current_session");
  EXPECT_EQ(current["session"]["id"], session);
  EXPECT_EQ(current["orphaned"], true);

  // Closing names the old session by its id, which stayed the same across the restart. The lines
  // argument is an array with one object.
  json closed = app.ok("close_session", {{"sessionId", session},
                                         {"lines", {{{"revision_type_id", "consultation"}}}},
                                         {"summary", "call with the client"},
                                         {"caseId", nullptr}});
  EXPECT_EQ(closed["close_reason"], "recovered");
  EXPECT_EQ(closed["closed_at"], "2026-01-05T10:10:00Z") << "an orphan ends at its last heartbeat";
  // With no session left, the archive refused twice before now opens.
  EXPECT_EQ(app.ok("current_session"), nullptr);
  EXPECT_EQ(app.ok("open_archive", {{"id", bravo}})["archive_name"], "Bravo LLC");
}

// In SQL LIKE, % matches any run of characters and _ any single one. Taken that way, "%" would
// list all four archives and "a_b" would also find "AxB Corp".
TEST(HeadlessScenario, ArchiveSearchTakesPercentAndUnderscoreAsTextAndMatchesAccentedNames) {
  pendrel::testing::TempDir dir;
  Headless app(dir / "data");
  set_up(app);
  create(app, "entity", "100% Legal");
  create(app, "entity", "A_B Corp");
  create(app, "entity", "AxB Corp");
  create(app, "person", "José Núñez");

  // A null kind leaves both kinds in the result: the queries below find entities as well as a
  // person.
  auto names = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& row : app.ok("list_archives", {{"query", query}, {"kind", nullptr}})) {
      out.push_back(row["display_name"]);
    }
    return out;
  };
  EXPECT_EQ(names("%"), std::vector<std::string>{"100% Legal"});
  EXPECT_EQ(names("a_b"), std::vector<std::string>{"A_B Corp"});
  // The query carries the accents itself and differs from the stored name in the capital N.
  EXPECT_EQ(names("núñez"), std::vector<std::string>{"José Núñez"});
  // Two names match, and checking the size alone leaves their order open.
  EXPECT_EQ(names("corp").size(), 2u);
}

}  // namespace
}  // namespace pendrel::commands
