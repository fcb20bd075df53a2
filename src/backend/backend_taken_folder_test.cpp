// What the backend says once its data folder was opened elsewhere, or moved away, while it was
// open here: each answer names what happened and, where it can, who or where.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/data_folder_hold.h"
#include "backend/backend.h"
#include "backend/held_folder_testing.h"
#include "testing/eventually.h"
#include "testing/fake_host.h"
#include "testing/folder_claimant.h"
#include "testing/temp_dir.h"

// Named: the tests of this module are built together, and each file's helpers are its own.
namespace pendrel::backend::taken_folder {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kPassword = "correct horse";

using test_support::options_on;
using test_support::ShortHoldTiming;

std::future<ports::Reply> call_later(Backend& backend, const std::string& name, const json& args = json::object()) {
  auto answer = std::make_shared<std::promise<ports::Reply>>();
  std::future<ports::Reply> future = answer->get_future();
  backend.dispatcher().dispatch(name, args.dump(),
                                [answer](ports::Reply reply) { answer->set_value(std::move(reply)); });
  return future;
}

ports::Reply call(Backend& backend, const std::string& name, const json& args = json::object()) {
  return call_later(backend, name, args).get();
}

json ok(Backend& backend, const std::string& name, const json& args = json::object()) {
  const ports::Reply reply = call(backend, name, args);
  EXPECT_EQ(reply.kind, ports::Reply::Kind::Ok) << name << ": " << reply.text;
  return reply.value;
}

// A set-up data folder with one client, "Uno"; answers its id.
std::string set_up(Backend& backend) {
  ok(backend, "setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                                     {"bar_number", "B-1"}}},
                        {"password", kPassword},
                        {"locale", "en"}});
  return ok(backend, "create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
}

// Another computer's identity, as its take-over places it.
std::string identity_of_another_computer() {
  return "pendrel holder\nhost office-pc\nmachine " + std::string(64, 'e') +
         "\nboot another-boot\npid 4242\nstart 99\nsince 1700000000\nrenewal 0\nrenewed 1700000000\n";
}

// `text` placed whole as the lock file of `data`.
void place_lock(const fs::path& data, const std::string& text) {
  testing::write_file(data.parent_path() / "lock-aside", text);
  fs::rename(data.parent_path() / "lock-aside", data / app::kDataFolderLockName);
}

// Opened elsewhere while a call waits for the data: the call was not refused at the door, and the
// take-over locked the data under it. It says that the folder was opened elsewhere, as every call
// after it does, not that the data is locked. Opened by another Pendrel of this computer (through
// another view of the folder, whose locks do not reach this one's), the answers say so rather
// than "another computer".
TEST(BackendTakenFolder, EveryRefusalSaysWhoOpenedTheFolder) {
  const ShortHoldTiming timing;
  struct Case {
    const char* name;
    bool this_computer;
    const char* said;
  };
  for (const Case& c :
       {Case{"another computer", false, "this data folder was opened on another computer"},
        Case{"this computer", true, "this data folder was opened by another Pendrel on this computer"}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    // A live Pendrel of this computer, on a folder of its own: its identity is one that runs.
    fs::create_directory(dir / "other");
    testing::Claimant other(dir / "other");
    ASSERT_TRUE(other.admitted());
    const std::string identity =
        c.this_computer ? testing::read_file(dir / "other" / app::kDataFolderLockName) : identity_of_another_computer();

    keys::MemoryCredentialStore::Backing keyring;
    app::TestHost host;
    std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, false));
    set_up(*backend);
    std::future<ports::Reply> waiting;
    {
      // The call waits for the data while the take-over comes and locks it. Whether it came is
      // asked by a call that needs no data (one the dispatcher does not know): once it came, it
      // is refused before the dispatcher sees it.
      auto guard = backend->state().lock();
      waiting = call_later(*backend, "list_archives");
      place_lock(data, identity);
      ASSERT_TRUE(testing::eventually([&] { return call(*backend, "no_such_command").text.starts_with(c.said); }));
      guard->open_db.reset();
    }
    const ports::Reply first = waiting.get();
    EXPECT_EQ(first.kind, ports::Reply::Kind::Refusal) << first.text;
    EXPECT_TRUE(first.text.starts_with(c.said)) << first.text;
    const ports::Reply next = call(*backend, "list_archives");
    EXPECT_EQ(next.kind, ports::Reply::Kind::Refusal) << next.text;
    EXPECT_TRUE(next.text.starts_with(c.said)) << next.text;
    const json status = ok(*backend, "app_status");
    EXPECT_EQ(status["holder"]["elsewhere"], !c.this_computer) << status;
    backend.reset();
  }
}

// The session another computer left open when this one took the folder over is named as that
// computer's; one left open by an earlier run here is not.
TEST(BackendTakenFolder, TheSessionLeftOpenThereIsNamedSo) {
  const ShortHoldTiming timing;
  for (const bool taken_over : {true, false}) {
    SCOPED_TRACE(taken_over ? "taken over" : "left open by an earlier run");
    testing::TempDir dir;
    const fs::path data = dir / "data";
    keys::MemoryCredentialStore::Backing keyring;
    app::TestHost host;
    {
      std::unique_ptr<Backend> first = start_backend(host, options_on(data, keyring, false));
      ok(*first, "open_archive", {{"id", set_up(*first)}});
    }
    if (taken_over) testing::write_file(data / app::kDataFolderLockName, identity_of_another_computer());

    std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, true));
    if (taken_over) {
      ASSERT_TRUE(testing::eventually([&] { return call(*backend, "app_status").value["holder"]["lapsed"] == true; }));
      ok(*backend, "take_over_data_folder");
    }
    ok(*backend, "unlock", {{"password", kPassword}});
    const json open = ok(*backend, "current_session");
    EXPECT_EQ(open["orphaned"], true) << open;
    EXPECT_EQ(open["left_open_on"], taken_over ? json("office-pc") : json(nullptr)) << open;
    EXPECT_EQ(open["archive_name"], "Uno") << open;
  }
}

// The data folder renamed, moved or deleted while it is open: each save after it keeps its code,
// and says which it was, where the folder is now where it still is (the backend holds it open
// and follows it), and where Pendrel opens its data; moved back, it takes saves again.
TEST(BackendTakenFolder, SavesAfterTheFolderWentSayWhereItWent) {
  struct Case {
    const char* name;
    const char* moved_to;  // null: deleted
  };
  for (const Case& c :
       {Case{"renamed", "renamed"}, Case{"moved elsewhere", "elsewhere/data"}, Case{"deleted", nullptr}}) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    keys::MemoryCredentialStore::Backing keyring;
    app::TestHost host;
    std::unique_ptr<Backend> backend = start_backend(host, options_on(data, keyring, false));
    set_up(*backend);
    std::optional<fs::path> now;
    if (c.moved_to) {
      now = dir / c.moved_to;
      fs::create_directories(now->parent_path());
      fs::rename(data, *now);
    } else {
      // The hold places its lock file again as soon as it is gone: removed until the folder is.
      for (int round = 0; round < 1000 && fs::exists(data); ++round) {
        std::error_code ignored;
        fs::remove_all(data, ignored);
      }
      ASSERT_FALSE(fs::exists(data));
    }
    for (int round = 0; round < 2; ++round) {
      const ports::Reply failed =
          call(*backend, "create_archive", {{"input", {{"kind", "person"}, {"display_name", "Dos"}}}});
      ASSERT_EQ(failed.kind, ports::Reply::Kind::Error) << failed.text;
      const json error = json::parse(failed.text);
      EXPECT_EQ(error["code"], "database") << failed.text;
      EXPECT_EQ(error["detail"], now ? "data_folder_moved" : "data_folder_deleted") << failed.text;
      EXPECT_EQ(error["values"]["folder"], data.string()) << failed.text;
      EXPECT_EQ(error["values"]["now"], now ? json(fs::canonical(*now).string()) : json(nullptr)) << failed.text;
      const std::string message = error["message"];
      EXPECT_NE(message.find(now ? "moved or renamed" : "deleted"), std::string::npos) << message;
      if (now) EXPECT_NE(message.find("it is now at " + fs::canonical(*now).string()), std::string::npos) << message;
      EXPECT_EQ(failed.value.dump(), failed.text) << "the value as the text";
    }
    if (now) {
      // Moved back while Pendrel stays open, as the words ask: the save tried again goes through,
      // and is in the folder at its place.
      fs::rename(*now, data);
      const ports::Reply saved =
          call(*backend, "create_archive", {{"input", {{"kind", "person"}, {"display_name", "Dos"}}}});
      ASSERT_EQ(saved.kind, ports::Reply::Kind::Ok) << saved.text;
      const json listed = ok(*backend, "list_archives");
      std::vector<std::string> names;
      for (const json& archive : listed) names.push_back(archive.value("display_name", ""));
      std::ranges::sort(names);
      EXPECT_EQ(names, (std::vector<std::string>{"Dos", "Uno"})) << listed.dump();
    }
    backend.reset();
  }
}

}  // namespace
}  // namespace pendrel::backend::taken_folder
