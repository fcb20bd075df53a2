// The window's start where the data folder cannot be opened yet: away from its place (moved or
// renamed, or never made), on a full disk, or with a folder where its lock file goes. The start
// makes nothing at the folder's place, the page is answered in words it can say in the lawyer's
// language, and a later call opens the folder once the cause is gone.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data_folder_hold.h"
#include "backend/backend.h"
#include "backend/held_folder_testing.h"
#include "core/util/scope_exit.h"
#include "testing/fake_host.h"
#include "testing/folder_claimant.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::backend::folder_start {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;
using test_support::options_on;

ports::Reply call(Backend& backend, const std::string& name, const json& args = json::object()) {
  std::promise<ports::Reply> answer;
  backend.dispatcher().dispatch(name, args.dump(), [&](ports::Reply reply) { answer.set_value(std::move(reply)); });
  return answer.get_future().get();
}

const json kSetup = {
    {"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"}, {"bar_number", "B-1"}}},
    {"password", "correct horse"},
    {"locale", "en"}};

// Started while nothing is at the data folder's place, the window answers the status, the automatic
// unlock and the language without making anything there; the setup makes the folder. What keeps
// two such starts from both setting up there: the setup holds the folder first, so the setup of a
// start that finds it held (another start's setup made it) is refused, and its status says the
// folder is held; once the other has ended, it opens what is there.
TEST(BackendFolderStart, AStartWithTheFolderAwayMakesNothingThereUntilTheSetup) {
  testing::TempDir dir, signs;
  const fs::path data = dir / "data";
  // The other start, made before this backend's threads run (a process forked beside them may
  // inherit a lock one of them holds); it takes the folder once told to.
  const fs::path go = signs / "go";
  testing::Claimant other(data, [go] {
    while (!fs::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  const auto tell = [go] { testing::write_file(go, ""); };
  const util::ScopeExit told_at_the_latest(tell);  // a failed check ends the test: it ends too
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  const ports::Reply status = call(*backend, "app_status");
  ASSERT_EQ(status.kind, ports::Reply::Kind::Ok) << status.text;
  EXPECT_EQ(status.value["stage"], "needs_setup") << status.text;
  EXPECT_EQ(status.value["data_dir"], data.string());
  const ports::Reply unlocked = call(*backend, "try_auto_unlock");
  EXPECT_EQ(unlocked.kind, ports::Reply::Kind::Ok) << unlocked.text;
  EXPECT_EQ(unlocked.value, false);
  // The language chosen on the first screen is kept until the setup stores it.
  EXPECT_EQ(call(*backend, "set_locale", {{"locale", "en"}}).kind, ports::Reply::Kind::Ok);
  EXPECT_EQ(call(*backend, "app_status").value["locale"], "en");
  EXPECT_EQ(call(*backend, "set_locale", {{"locale", "fr"}}).kind, ports::Reply::Kind::Error);
  EXPECT_EQ(testing::names_in(dir.path()), std::vector<std::string>{}) << "nothing made at the folder's place";

  tell();
  ASSERT_TRUE(other.admitted());
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "held");
  const ports::Reply refused = call(*backend, "setup", kSetup);
  EXPECT_EQ(refused.kind, ports::Reply::Kind::Refusal) << refused.text;
  EXPECT_EQ(refused.text, app::kDataFolderInUse);
  other.end();
  const ports::Reply set_up = call(*backend, "setup", kSetup);
  ASSERT_EQ(set_up.kind, ports::Reply::Kind::Ok) << set_up.text;
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "unlocked");
}

// The start on a data folder whose disk has no room for the lock file says so in words the
// lawyer can act on, not in the system's words about a file she never made: pendrel-headless
// ends with them; the window starts all the same, its calls fail as a full disk (which the page
// words), and once there is room the next call opens the folder.
TEST(BackendFolderStart, AStartOnAFullDiskSaysSoAndOpensTheFolderOnceThereIsRoom) {
  testing::TempDir dir;
  testing::SmallDisk disk(dir / "disk", 1 << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  const fs::path data = disk.path() / "data";
  fs::create_directory(data);
  ASSERT_TRUE(disk.fill());
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  try {
    start_backend(host, options_on(data, keyring, false));
    ADD_FAILURE() << "pendrel-headless started without a lock file";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()),
              "the disk that holds the data folder is full: free space on it, then start Pendrel again");
  }

  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  for (const char* name : {"try_auto_unlock", "app_status"}) {
    SCOPED_TRACE(name);
    const ports::Reply failed = call(*backend, name);
    ASSERT_EQ(failed.kind, ports::Reply::Kind::Error) << failed.text;
    EXPECT_EQ(failed.value["code"], "io") << failed.text;
    EXPECT_EQ(failed.value["detail"], "disk_full") << failed.text;
  }
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{}) << "nothing left of the claim";
  disk.free_up();
  const ports::Reply status = call(*backend, "app_status");
  EXPECT_EQ(status.value["stage"], "needs_setup") << status.text;
  EXPECT_TRUE(fs::is_regular_file(data / app::kDataFolderLockName)) << "held by this backend now";
}

// A folder where the lock file goes (made by hand, or by a copy gone wrong): said as what is in
// the way and what to do, not as the system's "Is a directory" about a file she never made; once
// it is moved away the folder opens.
TEST(BackendFolderStart, AFolderAtTheLockFilesNameIsSaidAsWhatIsInTheWay) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / app::kDataFolderLockName);
  testing::write_file(data / app::kDataFolderLockName / "hers.txt", "a note");
  const std::string said = "a folder named pendrel.lock is in the data folder " + data.string() +
                           ", where Pendrel keeps a file of that name: move that folder out of the data folder, "
                           "then start Pendrel again";
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  try {
    start_backend(host, options_on(data, keyring, false));
    ADD_FAILURE() << "pendrel-headless started";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), said);
  }

  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  const ports::Reply failed = call(*backend, "app_status");
  ASSERT_EQ(failed.kind, ports::Reply::Kind::Error) << failed.text;
  EXPECT_EQ(failed.value["code"], "io");
  EXPECT_EQ(failed.value["message"], said);
  EXPECT_EQ(failed.value["detail"], "lock_name_taken");
  EXPECT_EQ(failed.value["values"], json({{"folder", data.string()}}));
  EXPECT_EQ(testing::read_file(data / app::kDataFolderLockName / "hers.txt"), "a note") << "hers, untouched";

  fs::rename(data / app::kDataFolderLockName, dir / "moved-out");
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "needs_setup");
}

}  // namespace
}  // namespace pendrel::backend::folder_start
