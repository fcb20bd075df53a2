// Two computers of one lawyer, each a pendrel-headless on its own data folder, syncing
// through one loopback fake of the cloud service.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "core/device/device.h"
#include "core/documents/test_bodies.h"
#include "testing/cloud_fake.h"
#include "testing/eventually.h"
#include "testing/temp_dir.h"

namespace pendrel::cloud {
namespace {

namespace fs = std::filesystem;
using commands::test_support::Headless;
using Json = Headless::Json;

const std::string kPassword = "correct horse";

struct Computer {
  fs::path dir;
  std::unique_ptr<Headless> app;
};

class TwoComputers : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.add_device("tok-a", "Office");
    fake.add_device("tok-b", "Laptop");
    // The first computer is set up; the second starts from a copy of its data folder (both
    // hold the same database key, as after a restore).
    a.dir = root.path() / "a";
    b.dir = root.path() / "b";
    fs::create_directories(a.dir);
    {
      Headless setup(a.dir);
      setup.control({{"clock", "2026-01-05T10:00:00Z"}});
      const Json profile = {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                            {"bar_number", "B-1"}};
      setup.ok("setup", {{"profile", profile}, {"password", kPassword}, {"locale", "es"}});
    }
    fs::copy(a.dir, b.dir, fs::copy_options::recursive);
    write_device(a.dir, "dev-a", "tok-a", "Office");
    write_device(b.dir, "dev-b", "tok-b", "Laptop");
    start(a, "2026-01-05T11:00:00Z");
    start(b, "2026-01-05T11:00:00Z");
  }

  static void write_device(const fs::path& dir, const std::string& id, const std::string& token, const std::string& name) {
    device::Device d;
    d.device_id = id;
    d.token = token;
    d.name = name;
    d.cloud.sync = true;
    device::write_device_file(dir, d);
  }

  void start(Computer& c, const std::string& clock, bool loops = false) {
    c.app = std::make_unique<Headless>(
        c.dir, std::vector<std::string>{"PENDREL_CLOUD_BASE=" + fake.base(), "PENDREL_CLOUD_SECOND_MS=" + second_ms,
                                        std::string("PENDREL_CLOUD_LOOPS=") + (loops ? "1" : "0")});
    c.app->control({{"clock", clock}});
    c.app->ok("unlock", {{"password", kPassword}});
  }

  Json sync(Computer& c) { return c.app->ok("cloud_sync_now"); }

  // The cloud state once no backup runs any more, or as it is after 30 s: the caller checks
  // "busy".
  static Json state_when_idle(Computer& c) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    Json status;
    do {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      status = c.app->ok("cloud_backup_state");
    } while (!status["busy"].is_null() && std::chrono::steady_clock::now() < deadline);
    return status;
  }

  pendrel::testing::CloudFake fake;
  pendrel::testing::TempDir root;
  std::string second_ms = "1";
  Computer a, b;
};

// The window takes a command's answer and the "cloud-backup" events by different ways, in
// either order, and keeps the status numbered highest: that one is the state after the pass.
TEST_F(TwoComputers, TheStatusNumberedHighestIsTheOneAfterThePassThatSyncOnStarted) {
  a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}});
  const Json answer = a.app->ok("cloud_sync_set", {{"on", true}});
  // Until the pass's last event has come (each call reads the event lines written before it).
  auto ended = [&] {
    for (const auto& event : a.app->events) {
      if (event["event"] == "cloud-backup" && event["payload"]["busy"].is_null() &&
          !event["payload"]["last_sync"].is_null()) {
        return true;
      }
    }
    a.app->ok("cloud_backup_state");
    return false;
  };
  ASSERT_TRUE(pendrel::testing::eventually(ended)) << "the pass's last event";

  auto serial = [](const Json& status) { return status.value("serial", std::uint64_t{0}); };
  Json newest = answer;
  for (const auto& event : a.app->events) {
    if (event["event"] == "cloud-backup" && serial(event["payload"]) > serial(newest)) newest = event["payload"];
  }
  EXPECT_TRUE(newest["busy"].is_null()) << newest.dump();
  EXPECT_FALSE(newest["last_sync"].is_null()) << newest.dump();
  // A status asked for later is numbered higher still.
  EXPECT_GT(serial(a.app->ok("cloud_backup_state")), serial(newest));
}

TEST_F(TwoComputers, AnArchiveMadeOnOneAppearsOnTheOtherWithTheMergedEvent) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  Json first = sync(a);
  EXPECT_EQ(first["outcome"], "done") << first.dump();
  EXPECT_EQ(first["sent"], true);
  EXPECT_GE(fake.change_count(), 1u);

  Json second = sync(b);
  ASSERT_EQ(second["outcome"], "done") << second.dump();
  ASSERT_FALSE(second["merged"].empty()) << second.dump();
  EXPECT_EQ(second["merged"][0]["device"], "Office");
  EXPECT_GE(second["merged"][0]["changes"].get<std::uint64_t>(), 1u);
  ASSERT_TRUE(b.app->wait_event("sync-merged"));
  EXPECT_EQ(b.app->ok("get_archive", {{"id", id}})["archive"]["display_name"], "Marta Gil");

  // The status after the passes: sync on, nothing running, last_sync recorded.
  Json status = b.app->ok("cloud_backup_state");
  EXPECT_EQ(status["activated"], true);
  EXPECT_TRUE(status["busy"].is_null());
  EXPECT_EQ(status["sync"], true);
  EXPECT_EQ(status["last_sync"], "2026-01-05T11:00:00Z");
  EXPECT_TRUE(status["sync_error"].is_null());

  // No request to storage ever carried the device token.
  for (const auto& r : fake.requests()) {
    if (r.server == "storage") {
      EXPECT_FALSE(r.headers.contains("authorization")) << r.path;
    }
  }
}

// A pass that merges and then sends bases what it sends on the position it merged up to, and
// its own change set, the next on the feed, moves the cursor past itself.
TEST_F(TwoComputers, TheChangeSetSentAfterAMergeIsBasedOnTheMergedPosition) {
  a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}});
  ASSERT_EQ(sync(a)["outcome"], "done");
  b.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Luis Gil"}}}});
  Json pass = sync(b);
  ASSERT_EQ(pass["outcome"], "done") << pass.dump();
  ASSERT_EQ(pass["sent"], true);
  std::string change;
  for (const auto& r : fake.requests()) {
    if (r.server == "storage" && r.method == "PUT") change = r.path.substr(5, r.path.find('/', 5) - 5);
  }
  const std::string stored = fake.object_bytes(change).value();
  std::uint32_t n = 0;
  for (int i = 4; i < 8; ++i) n = (n << 8) | static_cast<std::uint8_t>(stored[i]);
  EXPECT_EQ(Json::parse(stored.substr(8, n))["base_seq"], 1);
  EXPECT_EQ(device::read_device_file(b.dir)->cloud.sync_cursor, 2);
}

TEST_F(TwoComputers, EditsOfDifferentFieldsOnBothComputersAreMergedFieldByField) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  sync(a);
  sync(b);
  a.app->control({{"clock", "2026-01-05T12:00:00Z"}});
  b.app->control({{"clock", "2026-01-05T12:05:00Z"}});
  // Each edit happens within a work session on the archive, closed (and billed) before the pass.
  auto edit = [&](Computer& c, const Json& input) {
    std::string session = c.app->ok("open_archive", {{"id", id}})["session"]["id"];
    c.app->ok("update_archive", {{"id", id}, {"input", input}});
    c.app->ok("close_session", {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                                {"summary", "update"}, {"caseId", nullptr}});
  };
  edit(a, {{"kind", "person"}, {"display_name", "Marta Gil Soler"}});
  edit(b, {{"kind", "person"}, {"display_name", "Marta Gil"}, {"reference", "R-7"}});
  sync(a);
  sync(b);
  sync(a);
  for (Computer* c : {&a, &b}) {
    Json archive = c->app->ok("get_archive", {{"id", id}})["archive"];
    EXPECT_EQ(archive["display_name"], "Marta Gil Soler");
    EXPECT_EQ(archive["reference"], "R-7");
  }
}

// Work in a client as the lawyer does it: the client opened, a note written, the work session
// closed with one billed line at 11:20, twenty minutes after the clock's 11:00.
void work_in(Computer& c, const std::string& id) {
  std::string session = c.app->ok("open_archive", {{"id", id}})["session"]["id"];
  c.app->ok("create_note", {{"archiveId", id}, {"body", "Llamó por la herencia"}});
  c.app->control({{"clock", "2026-01-05T11:20:00Z"}});
  c.app->ok("close_session", {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                              {"summary", "consulta"}, {"caseId", nullptr}});
}

// What the office's pass answers and reports when it takes the laptop's deletion of the client
// `id` ("Marta Gil") that held the office's note and its session of 24 billed minutes.
Json deleted_with_the_office_work(const std::string& id) {
  return Json::parse(R"([{"device":"Laptop","changes":1,"deleted_with_work":[{"id":")" + id +
                     R"(","name":"Marta Gil","sessions":1,"billed_minutes":24,"notes":1,"documents":0}]}])");
}

// The office works in a client while the laptop deletes it and syncs: the office's pass takes
// the deletion and names the client with that work, in its answer and in the event; the
// laptop's next pass, with no work of its own there, names nothing.
TEST_F(TwoComputers, AClientDeletedThereWhileWorkedInHereIsNamedWithThatWork) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  sync(a);
  sync(b);
  work_in(a, id);
  b.app->ok("delete_archives", {{"ids", {id}}, {"password", kPassword}});
  Json laptop = sync(b);
  ASSERT_EQ(laptop["outcome"], "done") << laptop.dump();

  Json office = sync(a);
  ASSERT_EQ(office["outcome"], "done") << office.dump();
  const Json expected = deleted_with_the_office_work(id);
  EXPECT_EQ(office["merged"], expected);
  ASSERT_TRUE(a.app->wait_event("sync-merged"));
  for (const auto& e : a.app->events) {
    // The event's members come in name order.
    if (e["event"] == "sync-merged") {
      EXPECT_EQ(nlohmann::json::parse(e["payload"].dump()), nlohmann::json::parse(expected.dump()));
    }
  }
  EXPECT_EQ(a.app->ok("list_archives").dump().find("Marta Gil"), std::string::npos);

  // The office's work goes up to the laptop under the deleted client; nothing of it is the
  // laptop's own, so its note says only what it combined.
  Json back = sync(b);
  ASSERT_EQ(back["outcome"], "done") << back.dump();
  ASSERT_FALSE(back["merged"].empty()) << back.dump();
  EXPECT_FALSE(back["merged"][0].contains("deleted_with_work"));

  // The office keeps the warning, under the computer that deleted the client, through a Lock
  // and a restart, until the lawyer dismisses it.
  Json warning = expected[0]["deleted_with_work"][0];
  warning["device"] = "Laptop";
  a.app->ok("lock");
  a.app->ok("unlock", {{"password", kPassword}});
  EXPECT_EQ(a.app->ok("sync_lost_work"), Json::array({warning}));
  a.app.reset();
  start(a, "2026-01-05T12:00:00Z");
  EXPECT_EQ(a.app->ok("sync_lost_work"), Json::array({warning}));
  EXPECT_EQ(a.app->ok("sync_dismiss_lost_work", {{"device", "Laptop"}, {"id", id}}), true);
  a.app.reset();
  start(a, "2026-01-05T12:10:00Z");
  EXPECT_EQ(a.app->ok("sync_lost_work"), Json::array());
}

// The office's work went up before the laptop's deletion came down (closing the session syncs),
// and the laptop took it in before sending a deletion made without it: done on the office since
// its last merge, the work is named all the same.
TEST_F(TwoComputers, AClientDeletedThereIsNamedWithWorkSentSinceTheLastMerge) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  sync(a);
  b.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Luis Gil"}}}});
  sync(b);
  sync(a);  // the office's last merge before its work
  b.app->ok("delete_archives", {{"ids", {id}}, {"password", kPassword}});
  work_in(a, id);
  ASSERT_EQ(sync(a)["sent"], true);
  ASSERT_EQ(sync(b)["outcome"], "done");

  Json office = sync(a);
  ASSERT_EQ(office["outcome"], "done") << office.dump();
  EXPECT_EQ(office["merged"], deleted_with_the_office_work(id));
}

TEST_F(TwoComputers, ARateLimitedFeedIsAskedAgainAfterRetryAfter) {
  fake.script({.method = "GET", .path_prefix = "/v1/sync/changes", .status = 429,
               .body = R"({"error":{"code":"rate_limited"}})", .retry_after = "2"});
  Json outcome = sync(a);
  EXPECT_EQ(outcome["outcome"], "done") << outcome.dump();
  int feed_requests = 0;
  for (const auto& r : fake.requests()) feed_requests += r.path.rfind("/v1/sync/changes", 0) == 0;
  EXPECT_GE(feed_requests, 2);
}

TEST_F(TwoComputers, AChangeSetThatDoesNotMergeIsNamedInTheStatusUntilAPassMergesIt) {
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  ASSERT_EQ(sync(a)["outcome"], "done");
  std::string change;
  for (const auto& r : fake.requests()) {
    if (r.server == "storage" && r.method == "PUT") change = r.path.substr(5, r.path.find('/', 5) - 5);
  }
  const std::string stored = fake.object_bytes(change).value();
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string bytes = stored;
    const std::size_t at = bytes.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return bytes.replace(at, from.size(), to);
  };
  std::string tampered = stored;
  tampered[tampered.size() - 20] ^= 0x01;
  struct Case {
    const char* name;
    std::string served;  // in place of the stored change set, of the same size
    const char* reason;
    const char* code;
  };
  const Case cases[] = {
      {"made by a newer program", replaced("\"schema_version\":12", "\"schema_version\":99"), "newer",
       "database_newer_than_app"},
      {"a newer format", replaced("\"version\":1,", "\"version\":7,"), "newer", "validation"},
      {"a body that does not open", tampered, "damaged", "crypto"},
      {"not a change set at all", replaced("PNS1", "PNS9"), "damaged", "validation"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script({.method = "GET", .path_prefix = "/get/" + change, .body = c.served});
    Json outcome = sync(b);
    EXPECT_EQ(outcome["outcome"], "failed") << outcome.dump();
    Json status = b.app->ok("cloud_backup_state");
    EXPECT_EQ(status["sync_error"], c.code);
    EXPECT_EQ(status["sync_refused"], Json({{"device", "Office"},
                                            {"this_device", false},
                                            {"created_at", c.reason == std::string("damaged") && c.code == std::string("validation")
                                                               ? Json(nullptr) : Json("2026-01-05T11:00:00Z")},
                                            {"reason", c.reason},
                                            {"code", c.code}}))
        << status.dump();
    // Nothing was skipped: the cursor stays before the refused change set.
    EXPECT_EQ(device::read_device_file(b.dir)->cloud.sync_cursor, 0);
  }
  // The next pass gets the change set as it was stored and merges it: the status forgets it.
  Json outcome = sync(b);
  EXPECT_EQ(outcome["outcome"], "done") << outcome.dump();
  Json status = b.app->ok("cloud_backup_state");
  EXPECT_TRUE(status["sync_refused"].is_null()) << status.dump();
  EXPECT_TRUE(status["sync_error"].is_null());
  EXPECT_EQ(b.app->ok("get_archive", {{"id", id}})["archive"]["display_name"], "Marta Gil");
}

TEST_F(TwoComputers, SyncOffAndBusyOutcomes) {
  write_device(a.dir, "dev-a", "tok-a", "Office");
  Json status = a.app->ok("cloud_sync_set", {{"on", false}});
  EXPECT_EQ(status["sync"], false);
  EXPECT_EQ(sync(a), Json({{"outcome", "off"}}));
  EXPECT_EQ(a.app->ok("cloud_sync_before_close"), false);
}

}  // namespace
}  // namespace pendrel::cloud

namespace pendrel::cloud {
namespace {

TEST_F(TwoComputers, ThePeriodicPassBringsChangesWithoutACommand) {
  a.app->ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}});
  sync(a);
  // A new run of the second computer with its periodic pass (every 120 ms here).
  b.app.reset();
  start(b, "2026-01-05T11:30:00Z", true);
  EXPECT_TRUE(b.app->wait_event("sync-merged", 20000));
  Json list = b.app->ok("list_archives", {{"query", nullptr}, {"kind", nullptr}});
  EXPECT_NE(list.dump().find("Acme"), std::string::npos) << list.dump();
}

// A document merged after the unlock's upkeep has ended, its body too large to be worked out
// while a command holds the state: the pass starts the upkeep again, which tells its end as
// after an unlock, and the list and the search then know the document's fields and text.
TEST_F(TwoComputers, ALargeDocumentMergedAfterTheUnlockIsBroughtInStepWithoutAnotherUnlock) {
  const std::string archive =
      a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
  const std::string session = a.app->ok("open_archive", {{"id", archive}})["session"]["id"];
  const Json input = {{"archiveId", archive}, {"caseId", nullptr}, {"title", "Contrato"},
                      {"bodyJson", documents::test::large_body_with_a_field()}, {"templateRef", nullptr}};
  const std::string id = a.app->ok("create_document", input)["id"];
  a.app->ok("close_session", {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                              {"summary", "filing"}, {"caseId", nullptr}});
  ASSERT_EQ(sync(a)["outcome"], "done");

  ASSERT_EQ(sync(b)["outcome"], "done");
  // Each answer brings the events sent before it. A limit, not a pause.
  const auto told_done = [&] {
    for (const auto& e : b.app->events) {
      if (e["event"] == "documents-preparing" && e["payload"] == Json{{"done", 1}, {"total", 1}}) return true;
    }
    b.app->ok("app_status");
    return false;
  };
  ASSERT_TRUE(pendrel::testing::eventually(told_done, std::chrono::seconds(60)));
  b.app->ok("open_archive", {{"id", archive}});
  const Json list = b.app->ok("list_documents", {{"archiveId", archive}, {"caseFilter", "all"}});
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["missing_fields"], Json::array({"Ciudad"}));
  EXPECT_EQ(b.app->ok("search_documents", {{"archiveId", archive}, {"caseFilter", "all"}, {"query", "fianza"}}),
            Json::array({id}));
}

}  // namespace
}  // namespace pendrel::cloud

namespace pendrel::cloud {
namespace {

// An attachment added on the first computer, with its sealed file.
class WithAttachment : public TwoComputers {
 protected:
  void SetUp() override {
    TwoComputers::SetUp();
    archive = a.app->ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Marta Gil"}}}})["archive"]["id"];
    std::string session = a.app->ok("open_archive", {{"id", archive}})["session"]["id"];
    fs::path file = root.path() / "contract.txt";
    std::ofstream(file) << std::string(300'000, 'x') << "the end";
    a.app->control({{"dialog", {{"open", {file.string()}}}}});
    Json picked = a.app->ok("pick_files");
    a.app->ok("import_pending", {{"token", picked["token"]}, {"archiveId", archive}, {"caseId", nullptr}, {"skip", Json::array()}});
    a.app->ok("close_session", {{"sessionId", session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                                {"summary", "filing"}, {"caseId", nullptr}});
    ASSERT_EQ(sync(a)["outcome"], "done");
    ASSERT_EQ(fake.blob_names().size(), 1u);
    blob = fake.blob_names()[0];
  }

  fs::path vault_file(const Computer& c) const { return c.dir / "vault" / blob.substr(0, 2) / blob; }
  static std::string flipped(std::string bytes, std::size_t at) {
    bytes.at(at) ^= 0x01;
    return bytes;
  }

  std::string archive;
  std::string blob;
};

TEST_F(WithAttachment, TheSealedFileFollowsItsRowIntoTheOtherVault) {
  Json outcome = sync(b);
  ASSERT_EQ(outcome["outcome"], "done") << outcome.dump();
  ASSERT_TRUE(fs::exists(vault_file(b)));
  Json rows = b.app->ok("list_attachments", {{"archiveId", archive}, {"caseFilter", "all"}});
  ASSERT_EQ(rows.size(), 1u) << rows.dump();
  fs::path copy = root.path() / "copy.txt";
  b.app->control({{"dialog", {{"save", copy.string()}}}});
  b.app->ok("save_attachment_copy", {{"id", rows[0]["id"]}});
  std::ifstream in(copy);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string(300'000, 'x') + "the end");
  EXPECT_FALSE(fs::exists(b.dir / "cloud"));
}

TEST_F(WithAttachment, HostileBlobAnswersWriteNothing) {
  struct Case {
    const char* name;
    pendrel::testing::CloudFake::Script script;
    std::string code;
  } cases[] = {
      {"a name that was not asked for",
       {.method = "POST", .path_prefix = "/v1/sync/blobs/lookup", .status = 200,
        .body = R"({"blobs":[{"id":"b-1","name":"../../keys.json","size_bytes":1,"url":"http://127.0.0.2:1/x"}]})"},
       "server"},
      {"a link to another scheme",
       {.method = "POST", .path_prefix = "/v1/sync/blobs/lookup", .status = 200,
        .body = R"({"blobs":[{"id":"b-1","name":"00000000000000000000000000000000","size_bytes":1,"url":"file:///etc/passwd"}]})"},
       "server"},
      {"bytes that do not open with the file's key",
       {.method = "GET", .path_prefix = "/get/blob", .body = std::string(300'100, 'z')}, "crypto"},
      {"the right header and size with one byte flipped in the fourth segment",
       {.method = "GET", .path_prefix = "/get/blob", .body = flipped(pendrel::testing::read_file(vault_file(a)), 40 + 3 * 65'552 + 100)},
       "crypto"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.script(c.script);
    Json outcome = sync(b);
    EXPECT_EQ(outcome["outcome"], "failed") << outcome.dump();
    EXPECT_EQ(outcome["code"], c.code) << outcome.dump();
    EXPECT_FALSE(fs::exists(vault_file(b)));
    EXPECT_FALSE(fs::exists(b.dir / "keys.json.blob"));
    EXPECT_FALSE(fs::exists(b.dir / "cloud"));
    EXPECT_EQ(b.app->ok("cloud_backup_state")["sync_error"], c.code);
  }
  // The row stayed wanted: an honest answer brings the file.
  EXPECT_EQ(sync(b)["outcome"], "done");
  EXPECT_TRUE(fs::exists(vault_file(b)));
}

TEST_F(TwoComputers, CancelEndsABackOffAtOnceAndLeavesTheRecordsAsTheyWere) {
  a.app->ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}});
  sync(a);
  b.app.reset();
  second_ms = "1000";  // real seconds: the back-off would last 2 + 4 + 8 + 16 s
  start(b, "2026-01-05T11:30:00Z");
  for (int i = 0; i < 5; ++i) fake.script({.method = "GET", .path_prefix = "/get/", .status = 503});
  b.app->ok("cloud_sync_set", {{"on", true}});  // starts a pass in the background
  auto busy = [&] { return !b.app->ok("cloud_backup_state")["busy"].is_null(); };
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the first wait
  const auto cancelled_at = std::chrono::steady_clock::now();
  EXPECT_EQ(b.app->ok("cloud_backup_cancel"), nullptr);
  while (busy() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(busy());
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, std::chrono::milliseconds(1500));
  Json status = b.app->ok("cloud_backup_state");
  EXPECT_TRUE(status["last_sync"].is_null());
  EXPECT_TRUE(status["sync_error"].is_null());
}

}  // namespace
}  // namespace pendrel::cloud

#include "cloud/transfer.h"

namespace pendrel::cloud {
namespace {

TEST_F(TwoComputers, BackupsAreListedWithTheirOwnerAndDeletedById) {
  // A backup stored by the first computer, straight through the client.
  ServiceClient client;
  client.base_url = fake.base();
  client.api_client = std::make_shared<http::Client>(http::cloud_api_client_options("1.1.1"));
  client.transfer_client = std::make_shared<http::Client>(http::cloud_transfer_client_options("1.1.1"));
  client.local_base = true;
  fs::path file = root.path() / "backup.pendrel";
  std::ofstream(file) << std::string(1000, 'b');
  CancelFlag cancel;
  auto stored = upload_object<CloudBackup>(client, std::string("tok-a"), UploadKind::backup(), file, {}, cancel);
  const std::string id = std::get<CloudBackup>(stored).id;

  Json seen_by_a = a.app->ok("cloud_backups");
  Json seen_by_b = b.app->ok("cloud_backups");
  ASSERT_EQ(seen_by_a["backups"].size(), 1u) << seen_by_a.dump();
  EXPECT_EQ(seen_by_a["backups"][0]["this_device"], true);
  EXPECT_EQ(seen_by_b["backups"][0]["this_device"], false);
  EXPECT_EQ(seen_by_b["backups"][0]["device_name"], "Office");
  EXPECT_EQ(seen_by_b.dump().find("\"keep\""), seen_by_b.dump().rfind("\"keep\""));
  std::vector<std::string> keys;
  for (auto it = seen_by_b.begin(); it != seen_by_b.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"backups", "used_bytes", "quota_bytes", "max_bytes", "keep"}));

  fake.clear_requests();
  for (const std::string& bad : std::vector<std::string>{"", "../x", "a b", std::string(65, 'a')}) {
    EXPECT_EQ(a.app->code("cloud_backup_delete", {{"id", bad}}), "validation") << bad;
  }
  EXPECT_TRUE(fake.requests().empty());
  EXPECT_EQ(a.app->ok("cloud_backup_delete", {{"id", id}}), nullptr);
  EXPECT_EQ(a.app->code("cloud_backup_delete", {{"id", id}}), "not_found");
  EXPECT_EQ(fake.backup_count(), 0u);

  Json status = a.app->ok("cloud_backup_set_auto", {{"on", true}});
  EXPECT_EQ(status["auto"], true);
  EXPECT_EQ(device::read_device_file(a.dir)->cloud.auto_backup, true);
  EXPECT_EQ(device::read_device_file(a.dir)->token, "tok-a");

  // A computer without a device record sends nothing.
  fs::remove(b.dir / "device.json");
  fake.clear_requests();
  EXPECT_EQ(b.app->code("cloud_backups"), "cloud_unavailable");
  EXPECT_EQ(b.app->code("cloud_sync_set", {{"on", true}}), "cloud_unavailable");
  // Computer a may still be at the backup check its switch started; b asks the service nothing.
  for (const auto& request : fake.requests()) {
    const auto auth = request.headers.find("authorization");
    const bool from_a = auth != request.headers.end() && auth->second.find("tok-a") != std::string::npos;
    EXPECT_TRUE(request.server == "storage" || from_a) << request.method << " " << request.path;
  }
  EXPECT_EQ(b.app->ok("cloud_backup_state")["activated"], false);
}

}  // namespace
}  // namespace pendrel::cloud

namespace pendrel::cloud {
namespace {

TEST_F(TwoComputers, ABackupGoesUpInPartsAndComesBackResumedIntoAThirdFolder) {
  fake.set_part_size(64 * 1024);
  std::string id = a.app->ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}})["archive"]["id"];
  Json started = a.app->ok("cloud_backup_now");
  EXPECT_EQ(started["busy"]["phase"], "preparing") << started.dump();
  EXPECT_EQ(a.app->code("cloud_backup_now"), "cloud_busy");
  // The run ends: the slot empties and the outcome is recorded.
  const Json status = state_when_idle(a);
  ASSERT_TRUE(status["busy"].is_null());
  EXPECT_FALSE(status["last_success"].is_null()) << status.dump();
  EXPECT_TRUE(status["last_error"].is_null()) << status.dump();
  EXPECT_FALSE(fs::exists(a.dir / "cloud"));
  std::size_t parts = 0;
  for (const auto& r : fake.requests()) parts += r.server == "storage" && r.method == "PUT";
  EXPECT_GT(parts, 1u);

  Json list = b.app->ok("cloud_backups");
  ASSERT_EQ(list["backups"].size(), 1u);
  const std::string backup_id = list["backups"][0]["id"];

  // A third computer, new, fetches it: the connection drops midway and the download resumes.
  Computer c;
  c.dir = root.path() / "c";
  fs::create_directories(c.dir);
  fake.add_device("tok-c", "Home");
  write_device(c.dir, "dev-c", "tok-c", "Home");
  c.app = std::make_unique<Headless>(c.dir, std::vector<std::string>{"PENDREL_CLOUD_BASE=" + fake.base(),
                                                                     "PENDREL_CLOUD_SECOND_MS=1", "PENDREL_CLOUD_LOOPS=0"});
  fake.clear_requests();
  fake.script({.method = "GET", .path_prefix = "/get/", .drop_after = 20'000});
  Json fetched = c.app->ok("cloud_backup_fetch", {{"id", backup_id}});
  ASSERT_TRUE(fetched.contains("token")) << fetched.dump();
  EXPECT_EQ(fetched["summary"]["firm_name"], "Ruiz & Co");
  std::vector<std::string> ranges;
  for (const auto& r : fake.requests()) {
    if (r.server == "storage") ranges.push_back(r.headers.contains("range") ? r.headers.at("range") : "");
  }
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=20000-"}));

  // A sync pass on that computer does not take the fetched backup away.
  c.app->ok("cloud_sync_now");
  c.app->ok("restore_backup", {{"token", fetched["token"]}, {"password", kPassword}});
  // The fetched copy is gone with the restore that used it.
  EXPECT_TRUE(!fs::exists(c.dir / "cloud-restore") || fs::is_empty(c.dir / "cloud-restore"));
  c.app->ok("unlock", {{"password", kPassword}});
  EXPECT_EQ(c.app->ok("get_archive", {{"id", id}})["archive"]["display_name"], "Acme");

  // A fetched backup whose restore is given up is removed at once, not at the next start.
  fetched = c.app->ok("cloud_backup_fetch", {{"id", backup_id}});
  ASSERT_TRUE(fetched.contains("token")) << fetched.dump();
  EXPECT_FALSE(fs::is_empty(c.dir / "cloud-restore"));
  EXPECT_EQ(c.app->ok("cancel_restore", {{"token", fetched["token"]}}), false) << "nothing was running";
  EXPECT_TRUE(fs::is_empty(c.dir / "cloud-restore"));
  EXPECT_EQ(c.app->call("restore_backup", {{"token", fetched["token"]}, {"password", kPassword}})["err"]["message"],
            "invalid input: backup selection expired");

  EXPECT_EQ(c.app->code("cloud_backup_fetch", {{"id", "../etc"}}), "validation");
  EXPECT_TRUE(c.app->ok("cloud_backup_state")["busy"].is_null());
}

}  // namespace
}  // namespace pendrel::cloud

namespace pendrel::cloud {
namespace {

TEST_F(TwoComputers, ClosingDuringABackupStillPushesThisComputersChanges) {
  a.app.reset();
  second_ms = "200";  // the part retry below waits 400 ms: the backup is still running at close
  start(a, "2026-01-05T11:30:00Z");
  a.app->ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Acme"}}}});
  fake.script({.method = "PUT", .path_prefix = "/put/", .status = 503});
  a.app->ok("cloud_backup_now");
  EXPECT_EQ(a.app->ok("cloud_sync_before_close"), true);
  const Json status = state_when_idle(a);
  EXPECT_TRUE(status["busy"].is_null());
  EXPECT_FALSE(status["last_success"].is_null()) << status.dump();
  EXPECT_EQ(status["unsent"], false) << status.dump();
  EXPECT_GE(fake.change_count(), 1u);
  EXPECT_EQ(fake.backup_count(), 1u);
}

}  // namespace
}  // namespace pendrel::cloud
