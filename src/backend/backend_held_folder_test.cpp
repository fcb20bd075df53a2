// A window started on a data folder that another process holds: the backend starts without the
// folder, touches nothing in it, says so in the folder's language, and takes it on the first
// call after the other process has ended.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <nlohmann/json.hpp>

#include "app/data_folder_hold.h"
#include "backend/backend.h"
#include "backend/held_folder_testing.h"
#include "core/util/proc_files.h"
#include "testing/fake_host.h"
#include "testing/eventually.h"
#include "testing/folder_claimant.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::backend {
namespace {

namespace fs = std::filesystem;

using test_support::options_on;
using test_support::ShortHoldTiming;

ports::Reply call(Backend& backend, const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
  std::promise<ports::Reply> answer;
  backend.dispatcher().dispatch(name, args.dump(), [&](ports::Reply reply) { answer.set_value(std::move(reply)); });
  return answer.get_future().get();
}

// An environment variable set for one scope.
class EnvironmentValue {
 public:
  EnvironmentValue(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~EnvironmentValue() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

std::string this_host() {
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  return host;
}

TEST(BackendHeldFolder, WaitsForTheFolderWithoutTouchingItAndOpensItOnceFree) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  testing::write_file(data / "config.json", R"({"locale": "en", "lock": {"mode": "always"}})");
  // What a start sweeps: an interrupted transfer's folder, a fetched backup.
  fs::create_directories(data / "cloud");
  testing::write_file(data / "cloud" / "part", "the other one's transfer");
  fs::create_directories(data / "cloud-restore");
  testing::Claimant holder(data);
  ASSERT_TRUE(holder.admitted());
  const auto before = testing::tree_in(data);
  const std::string lock_before = testing::read_file(data / app::kDataFolderLockName);

  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  // pendrel-headless: a plain failure.
  try {
    start_backend(host, options_on(data, keyring, false));
    ADD_FAILURE() << "started on a held folder";
  } catch (const std::runtime_error& e) {
    // Naming the holder, a process of this computer, as this computer: no way on but to close it there.
    const std::string said = e.what();
    EXPECT_TRUE(said.starts_with(std::string(app::kDataFolderInUse) + ", on this computer since ")) << said;
    EXPECT_EQ(said.find("take it over"), std::string::npos) << said;
  }

  // The window: started, and waiting.
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  for (int round = 0; round < 2; ++round) {
    const ports::Reply status = call(*backend, "app_status");
    ASSERT_EQ(status.kind, ports::Reply::Kind::Ok) << status.text;
    EXPECT_EQ(status.value["stage"], "held");
    EXPECT_EQ(status.value["locale"], "en");
    const ports::Reply refused = call(*backend, "try_auto_unlock");
    EXPECT_EQ(refused.kind, ports::Reply::Kind::Refusal);
    EXPECT_EQ(refused.text, app::kDataFolderInUse);
  }
  EXPECT_EQ(testing::tree_in(data), before) << "nothing swept while held";
  EXPECT_EQ(testing::read_file(data / app::kDataFolderLockName), lock_before);

  holder.end();
  const ports::Reply status = call(*backend, "app_status");
  EXPECT_EQ(status.value["stage"], "needs_setup") << status.text;
  EXPECT_FALSE(fs::exists(data / "cloud")) << "swept once held";
  EXPECT_FALSE(fs::exists(data / "cloud-restore"));
  EXPECT_NE(testing::read_file(data / app::kDataFolderLockName).find("\npid " + std::to_string(::getpid()) + "\n"),
            std::string::npos)
      << "held by this backend now";
  EXPECT_EQ(call(*backend, "try_auto_unlock").kind, ports::Reply::Kind::Ok);
}

TEST(BackendHeldFolder, SaysSoInTheFoldersLanguageElseTheSystems) {
  struct Case {
    const char* config;  // null: none
    const char* system;
    const char* shown;
  } cases[] = {
      {R"({"locale": "en"})", "es_ES.UTF-8", "en"},
      {R"({"locale": "es"})", "en_US.UTF-8", "es"},
      {nullptr, "en_GB.UTF-8", "en"},
      {nullptr, "fr_FR.UTF-8", "es"},
      {R"({"lock": {"mode": "always"}})", "en_US.UTF-8", "en"},
      {"not json", "C", "es"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config ? c.config : "no config");
    SCOPED_TRACE(c.system);
    EnvironmentValue all("LC_ALL", c.system);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directory(data);
    if (c.config) testing::write_file(data / "config.json", c.config);
    testing::Claimant holder(data);
    ASSERT_TRUE(holder.admitted());
    keys::MemoryCredentialStore::Backing keyring;
    app::TestHost host;
    std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
    const ports::Reply status = call(*backend, "app_status");
    EXPECT_EQ(status.value["stage"], "held") << status.text;
    EXPECT_EQ(status.value["locale"], c.shown);
  }
}

// A lock file that names another computer (a folder copied from an old computer, a crash on a
// computer that shared it): the status names that computer and since when, and once no renewal
// of it has been seen for the bound, the take-over opens the folder here; a live holder of this
// computer is never taken over.
TEST(BackendHeldFolder, AnotherComputersHolderIsNamedAndTakenOverOnlyWhenAskedOnceItLapsed) {
  const ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  const std::string elsewhere =
      "pendrel holder\nhost old-laptop\nmachine " + std::string(64, 'e') +
      "\nboot another-boot\npid 4242\nstart 99\nsince 1700000000\nrenewal 3\nrenewed 1700000100\n";
  testing::write_file(data / app::kDataFolderLockName, elsewhere);
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  try {
    start_backend(host, options_on(data, keyring, false));
    ADD_FAILURE() << "started on a held folder";
  } catch (const std::runtime_error& e) {
    EXPECT_EQ(std::string(e.what()), std::string(app::kDataFolderInUse) +
                                         ", on old-laptop since 2023-11-14 22:13 UTC; whether it still runs there "
                                         "cannot be looked at from here: if it does not, open the data folder in the "
                                         "Pendrel window, which offers to take it over");
  }

  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  // Asked before any status has named a holder: nothing is taken over.
  EXPECT_EQ(call(*backend, "take_over_data_folder").kind, ports::Reply::Kind::Refusal);
  const ports::Reply status = call(*backend, "app_status");
  EXPECT_EQ(status.value["stage"], "held") << status.text;
  // Until it lapses, how long that takes at most: the bound, less the time since the first look.
  nlohmann::ordered_json holder = status.value["holder"];
  const nlohmann::ordered_json lapses_in = holder["lapses_in_ms"];
  ASSERT_TRUE(lapses_in.is_number_integer()) << status.text;
  EXPECT_GT(lapses_in.get<long long>(), 0);
  EXPECT_LE(lapses_in.get<long long>(), 500);
  holder.erase("lapses_in_ms");
  EXPECT_EQ(holder, nlohmann::ordered_json::parse(R"({"computer": "old-laptop", "since": 1700000000, "elsewhere": true,
                                                      "cannot_look": false, "renews": true, "lapsed": false,
                                                      "renewal_seen": false, "last_seen": 1700000100,
                                                      "same_name": false})"));
  EXPECT_EQ(testing::read_file(data / app::kDataFolderLockName), elsewhere);
  // Not yet lapsed: it may still run there.
  EXPECT_EQ(call(*backend, "take_over_data_folder").kind, ports::Reply::Kind::Refusal);
  EXPECT_TRUE(testing::eventually([&] { return call(*backend, "app_status").value["holder"]["lapsed"] == true; }));

  const ports::Reply taken = call(*backend, "take_over_data_folder");
  ASSERT_EQ(taken.kind, ports::Reply::Kind::Ok) << taken.text;
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "needs_setup");
  EXPECT_NE(testing::read_file(data / app::kDataFolderLockName).find("\npid " + std::to_string(::getpid()) + "\n"),
            std::string::npos)
      << "the identity replaced";
  // Open here: there is nothing to take over any more.
  const ports::Reply again = call(*backend, "take_over_data_folder");
  EXPECT_EQ(again.kind, ports::Reply::Kind::Error) << again.text;
}

// A window waiting for a held folder that is let go while its disk is full: the calls that try it
// again fail as a full disk, which the window words as such, not as a bare failure.
TEST(BackendHeldFolder, AHeldFolderLetGoOnAFullDiskFailsAsAFullDisk) {
  testing::TempDir dir;
  testing::SmallDisk disk(dir / "disk", 1 << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  const fs::path data = disk.path() / "data";
  testing::Claimant holder(data);
  ASSERT_TRUE(holder.admitted());
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "held");
  holder.end();
  ASSERT_TRUE(disk.fill());
  for (const char* name : {"app_status", "try_auto_unlock"}) {
    SCOPED_TRACE(name);
    const ports::Reply failed = call(*backend, name);
    ASSERT_EQ(failed.kind, ports::Reply::Kind::Error) << failed.text;
    const nlohmann::json error = nlohmann::json::parse(failed.text);
    EXPECT_EQ(error["code"], "io") << failed.text;
    EXPECT_EQ(error["detail"], "disk_full") << failed.text;
  }
  disk.free_up();
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "needs_setup") << "opened once there is room";
}

// Where this computer's processes cannot be looked at (no /proc), the lock file left by a crashed
// Pendrel of this computer is named as one whose running cannot be seen, and the folder is opened
// here once no renewal of it has come for the bound and the take-over is asked for.
TEST(BackendHeldFolder, WithoutTheProcessFilesACrashedHolderOfThisComputerIsTakenOverWhenAsked) {
  const ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data", no_proc = dir / "no-proc";
  fs::create_directories(no_proc);
  {
    testing::Claimant crashed(data, [&] { util::set_proc_root_for_tests(no_proc); });
    ASSERT_TRUE(crashed.admitted());
    crashed.kill_hard();
  }
  util::set_proc_root_for_tests(no_proc);
  std::optional<ports::Reply> first, taken, status;
  bool lapsed = false;
  {
    keys::MemoryCredentialStore::Backing keyring;
    app::TestHost host;
    std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
    first = call(*backend, "app_status");
    lapsed = testing::eventually([&] { return call(*backend, "app_status").value["holder"]["lapsed"] == true; });
    taken = call(*backend, "take_over_data_folder");
    status = call(*backend, "app_status");
  }
  util::set_proc_root_for_tests({});
  EXPECT_EQ(first->value["stage"], "held") << first->text;
  EXPECT_EQ(first->value["holder"]["computer"], this_host());
  EXPECT_EQ(first->value["holder"]["elsewhere"], false);
  EXPECT_EQ(first->value["holder"]["cannot_look"], true);
  EXPECT_EQ(first->value["holder"]["lapsed"], false);
  ASSERT_TRUE(lapsed);
  EXPECT_EQ(taken->kind, ports::Reply::Kind::Ok) << taken->text;
  EXPECT_EQ(status->value["stage"], "needs_setup") << status->text;
}

TEST(BackendHeldFolder, ALiveHolderOfThisComputerIsNeverTakenOver) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  testing::Claimant holder(data);
  ASSERT_TRUE(holder.admitted());
  const std::string lock_before = testing::read_file(data / app::kDataFolderLockName);
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
  const ports::Reply status = call(*backend, "app_status");
  EXPECT_EQ(status.value["holder"]["computer"], this_host()) << status.text;
  EXPECT_TRUE(status.value["holder"]["since"].is_number()) << status.text;
  EXPECT_EQ(status.value["holder"]["elsewhere"], false) << status.text;
  const ports::Reply refused = call(*backend, "take_over_data_folder");
  EXPECT_EQ(refused.kind, ports::Reply::Kind::Refusal);
  EXPECT_EQ(refused.text, app::kDataFolderInUse);
  EXPECT_EQ(testing::read_file(data / app::kDataFolderLockName), lock_before);
  EXPECT_EQ(call(*backend, "app_status").value["stage"], "held");
}

// Every file of a folder with its size and time of change: what any write would change.
std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files_as_they_are(const fs::path& folder) {
  std::map<std::string, std::pair<std::uintmax_t, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) files[entry.path().string()] = {entry.file_size(), entry.last_write_time()};
  }
  return files;
}

// Its folder opened on another computer, a running backend stops writing at once: the data
// locked, every call refused but the status, which says so, the window told; its close writes
// nothing (no activity, no lock file) and its end leaves the other computer's identity.
TEST(BackendHeldFolder, AFolderOpenedOnAnotherComputerIsWrittenNoMoreHere) {
  const ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, false));
  const auto ok = [&](const std::string& name, const nlohmann::json& args) {
    const ports::Reply reply = call(*backend, name, args);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << name << ": " << reply.text;
    return reply.value;
  };
  ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                            {"bar_number", "B-1"}}},
               {"password", "correct horse"},
               {"locale", "en"}});
  const std::string archive = ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});

  const std::string elsewhere =
      "pendrel holder\nhost office-pc\nmachine " + std::string(64, 'e') +
      "\nboot another-boot\npid 4242\nstart 99\nsince 1700000000\nrenewal 0\nrenewed 1700000000\n";
  testing::write_file(dir / "theirs", elsewhere);
  fs::rename(dir / "theirs", data / app::kDataFolderLockName);
  ASSERT_TRUE(testing::eventually([&] { return !host.payloads_of(kDataFolderTakenEvent).empty(); }));
  EXPECT_EQ(host.payloads_of(kDataFolderTakenEvent)[0]["computer"], "office-pc");
  const auto before = files_as_they_are(data);

  const ports::Reply refused = call(*backend, "list_archives");
  EXPECT_EQ(refused.kind, ports::Reply::Kind::Refusal);
  EXPECT_NE(refused.text.find("opened on another computer"), std::string::npos) << refused.text;
  const ports::Reply status = call(*backend, "app_status");
  EXPECT_EQ(status.value["stage"], "taken") << status.text;
  EXPECT_EQ(status.value["holder"]["computer"], "office-pc") << status.text;
  EXPECT_TRUE(backend->state().lock()->is_locked()) << "the data locked";
  backend->window_closing();
  backend.reset();
  EXPECT_EQ(files_as_they_are(data), before) << "nothing written after the take-over";
  EXPECT_EQ(testing::read_file(data / app::kDataFolderLockName), elsewhere);
}

// The data folder renamed while it is open (by hand, a sync client): the saves that follow fail,
// and say that the folder was moved rather than a bare engine error.
TEST(BackendHeldFolder, SavesAfterTheDataFolderWasRenamedSaySo) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  keys::MemoryCredentialStore::Backing keyring;
  app::TestHost host;
  std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, false));
  const auto reply_to = [&](const std::string& name, const nlohmann::json& args) { return call(*backend, name, args); };
  ASSERT_EQ(reply_to("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                                            {"bar_number", "B-1"}}},
                               {"password", "correct horse"},
                               {"locale", "en"}})
                .kind,
            ports::Reply::Kind::Ok);
  fs::rename(data, dir / "renamed");
  const ports::Reply failed = reply_to("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}});
  ASSERT_EQ(failed.kind, ports::Reply::Kind::Error) << failed.text;
  const nlohmann::json error = nlohmann::json::parse(failed.text);
  EXPECT_EQ(error["code"], "database") << failed.text;
  EXPECT_NE(error["message"].get<std::string>().find("the data folder was moved or renamed while it was open"),
            std::string::npos)
      << failed.text;
}

}  // namespace
}  // namespace pendrel::backend
