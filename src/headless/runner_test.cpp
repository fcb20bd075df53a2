/*
 * Checks the runner at two levels. The process tests start the real binary, send it JSON lines and
 * compare the answers in the order the lines went in, together with exit status, environment
 * settings and what is left on disk. The fixture tests hold a Runner in this process, with a
 * string stream as its output, so they can also look into the backend's state and the host's
 * dialog queues. The last tests drive the input queue alone, one with a reader thread and one
 * without. The tests of stopping depend on their order: the slow work is sent or seen running
 * before the input is closed.
 */
#include "headless/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "core/device/device.h"
#include "core/util/time_text.h"
#include "headless/headless_process.h"
#include "cloud/transfer.h"
#include "testing/cloud_fake.h"
#include "testing/temp_dir.h"

namespace pendrel::headless {
namespace {

using nlohmann::json;

using test_support::HeadlessProcess;

// Fourteen lines go out before the first answer is read, so the answers below must be taken in
// exactly the order of the sends. A line added or removed here needs its answer added or removed
// at the same place.
TEST(HeadlessBinary, AnswersEveryLineWithOneLineInOrder) {
  testing::TempDir dir;
  // The settings 8,1,1 mean 8 KiB of memory, one pass and one lane. Argon2 accepts no less than 8
  // KiB a lane, so deriving a key costs next to nothing in these tests.
  HeadlessProcess headless({"--data-dir", dir.path().string(), "--kdf", "8,1,1"});

  // Sent all at once: the answers still come one per line, in order.
  headless.send(R"({"cmd": "research_categories"})");
  // Differs from the line before by one capital letter: command names are matched with case, so
  // this one is answered as not found.
  headless.send(R"({"cmd": "Research_categories", "args": {}})");
  headless.send("not json");
  // An empty line is a line too and is owed an answer; were it skipped, all later answers would be
  // compared one place too early.
  headless.send("");
  headless.send(R"({"cmd": "research_open_link", "args": {"target": "courtlistener"}})");
  headless.send(R"({"cmd": "research_open_link", "args": {}})");
  headless.send(R"({"cmd": "research_open_link", "args": {"target": "rama_judicial"}})");
  headless.send(R"({"clock": "2026-01-05T10:00:00Z"})");
  headless.send(R"({"advance": 90})");
  headless.send(R"({"clock": "yesterday"})");
  headless.send(R"({"dialog": {"save": "/tmp/out.pdf", "open": ["/a", "/b"], "folder": null}})");
  headless.send(R"({"dialog": {"print": "/x"}})");
  headless.send(R"({"restart": true})");
  // Sent again after the restart, to show that the new backend takes commands from the same input.
  headless.send(R"({"cmd": "research_categories"})");

  json categories = headless.answer();
  ASSERT_TRUE(categories.contains("ok")) << categories.dump();
  EXPECT_EQ(categories["ok"][0].size(), 48u);
  EXPECT_EQ(categories["ok"][1].size(), 7u);
  EXPECT_EQ(headless.answer(), json({{"err", "Command Research_categories not found"}}));
  EXPECT_TRUE(headless.answer()["err"].is_string());
  EXPECT_TRUE(headless.answer()["err"].is_string());
  json path_required = headless.answer()["err"];
  EXPECT_EQ(path_required["code"], "validation");
  EXPECT_EQ(path_required["message"], "invalid input: path is required");
  // The five members are code, message, detail, retry_after and values. The ones without a value
  // are present as null, which is why the count stays at five.
  EXPECT_EQ(path_required.size(), 5u);
  // A missing argument is refused before the command runs, so the error is plain text; the one
  // before came from the command itself and is an object.
  EXPECT_EQ(headless.answer(), json({{"err", "invalid args `target` for command `research_open_link`: "
                                             "command research_open_link missing required key target"}}));
  EXPECT_EQ(headless.answer(), json({{"ok", "https://poderjudicial.pr/"}}));
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  EXPECT_TRUE(headless.answer()["err"].is_string());
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  EXPECT_TRUE(headless.answer()["err"].is_string());
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  EXPECT_TRUE(headless.answer().contains("ok"));

  EXPECT_EQ(headless.wait_exit(), 0);
}

TEST(HeadlessBinary, AnswersEachLineBeforeTheNextArrives) {
  testing::TempDir dir;
  HeadlessProcess headless({"--data-dir", dir.path().string()});
  std::optional<json> first;
  for (int i = 0; i < 3; ++i) {
    headless.send(R"({"cmd": "media_base"})");
    json answer = headless.answer();
    ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_string()) << answer.dump();
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a test for the prefix. The port after it is left open.
    EXPECT_EQ(answer["ok"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);
    // The same server for the whole run.
    if (first) {
      EXPECT_EQ(answer, *first);
    }
    first = answer;
  }
}

TEST(HeadlessBinary, HonoursTheResearchAddressesOfTheEnvironment) {
  testing::TempDir dir;
  // The two bases cover both ways of joining: the first ends in a slash and gets a path that
  // begins with one, the second has neither. Both must give a single slash between host and path.
  HeadlessProcess headless({"--data-dir", dir.path().string()},
                           {"PENDREL_RESEARCH_BASE=http://127.0.0.1:9/",
                            "PENDREL_RESEARCH_STORAGE_BASE=http://127.0.0.1:10"});
  headless.send(R"({"cmd": "research_open_link", "args": {"target": "courtlistener", "path": "/x/"}})");
  EXPECT_EQ(headless.answer(), json({{"ok", "http://127.0.0.1:9/x/"}}));
  headless.send(R"({"cmd": "research_open_link", "args": {"target": "courtlistener_storage", "path": "a.pdf"}})");
  EXPECT_EQ(headless.answer(), json({{"ok", "http://127.0.0.1:10/a.pdf"}}));
}

TEST(HeadlessBinary, KeepsItsMemoryOutOfCoreDumps) {
  testing::TempDir dir;
  HeadlessProcess headless({"--data-dir", dir.path().string()});
  // The answer is awaited before /proc is read, because it proves that the process has finished
  // starting and has had its chance to set its limits.
  headless.send(R"({"cmd": "app_status"})");
  headless.answer();
  const std::string limits = testing::read_file("/proc/" + std::to_string(headless.pid()) + "/limits");
  // The two zeros are the soft and the hard limit. With the hard one at zero as well, an
  // unprivileged process cannot raise the soft one again.
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0 "));
  // A process that is not dumpable has its /proc files owned by root.
  struct stat info {};
  ASSERT_EQ(::stat(("/proc/" + std::to_string(headless.pid()) + "/status").c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, 0u);
}

// A line past the bound is answered with an error, its bytes skipped, and the runner goes on.
TEST(HeadlessBinary, ALineTooLongIsRefusedAndTheNextOneAnswered) {
  testing::TempDir dir;
  HeadlessProcess headless({"--data-dir", dir.path().string(), "--kdf", "8,1,1"});
  // The padding alone has the length of the bound, so the JSON around it puts the line over.
  headless.send(R"({"cmd": "app_status", "args": {"pad": ")" + std::string(kMaxInputLine, 'p') + R"("}})");
  EXPECT_EQ(headless.answer(), json({{"err", "a line is at most " + std::to_string(kMaxInputLine) + " bytes long"}}));
  // Shows that the skipping stopped at the newline of the long line: had it gone too far this line
  // would get no answer, and had it stopped early the rest of the padding would be answered first.
  headless.send(R"({"clock": "2026-01-05T10:00:00Z"})");
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  EXPECT_EQ(headless.wait_exit(), 0);
}

TEST(HeadlessBinary, RefusesABadCommandLine) {
  // Argon2 wants 8 KiB for each lane, so 8,1,2 would need 16. The settings with 17 passes and with
  // 2000000 KiB are within Argon2's own limits and are refused by the program's narrower ones.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--data-dir"}, {"--data-dir", "/tmp", "--kdf", "1,2"},
                                        // settings Argon2 refuses, or a key file may not carry
                                        {"--data-dir", "/tmp", "--kdf", "8,1,2"}, {"--data-dir", "/tmp", "--kdf", "8,17,1"},
                                        {"--data-dir", "/tmp", "--kdf", "2000000,1,1"},
                                        {"--data-dir", "/tmp", "--keyring", "cloud"}, {"--bogus"}}) {
    HeadlessProcess headless(args);
    // Status 2 stands for a command line that is refused; a start that fails on a good command
    // line ends with 1, as the test of two processes on one folder checks.
    EXPECT_EQ(headless.wait_exit(), 2);
  }
}

// Two processes on one data folder: the second refuses at its start, before it sweeps or writes
// anything, and the first goes on; once the first has ended, the folder opens again.
TEST(HeadlessBinary, ASecondProcessOnTheSameDataFolderRefusesAndTouchesNothing) {
  testing::TempDir dir;
  const std::filesystem::path data = dir / "data";
  // A piece of JSON, name and value together, put into both the setup line and the unlock line so
  // that the two passwords cannot drift apart.
  const std::string password = R"("password": "correct horse")";
  HeadlessProcess first({"--data-dir", data.string(), "--kdf", "8,1,1"});
  first.send(R"({"cmd": "setup", "args": {"profile": {"full_name": "Ana Ruiz", "email": "ana@firm.es",)"
             R"( "firm_name": "Ruiz", "bar_number": "B-1"}, "locale": "es", )" + password + "}}");
  ASSERT_TRUE(first.answer().contains("ok"));
  first.send(R"({"cmd": "create_archive", "args": {"input": {"kind": "person", "display_name": "Uno"}}})");
  ASSERT_TRUE(first.answer().contains("ok"));
  // What a start sweeps: an interrupted transfer's folder, a staged restore.
  std::filesystem::create_directories(data / "cloud");
  // Written after the first process has started, since its own start would have swept these away.
  // They are the bait: a second process that swept before checking the folder would delete them.
  testing::write_file(data / "cloud" / "part", "the first one's transfer");
  std::filesystem::create_directories(data / "restore-staging-1");
  testing::write_file(data / "restore-staging-1" / "pendrel.db", "the first one's restore");
  const std::vector<std::string> before = testing::names_in(data);

  // Its error output and exit status, with no input.
  const std::string command = std::string(PENDREL_HEADLESS_BINARY) + " --data-dir '" + data.string() +
                              "' --kdf 8,1,1 </dev/null 2>&1";
  // popen hands back standard output alone, hence the 2>&1 in the command, without which the
  // refusal would not be captured. The input from /dev/null means that a process which wrongly
  // started would see its input end and exit, not hang the test.
  FILE* second = ::popen(command.c_str(), "r");
  ASSERT_NE(second, nullptr);
  std::string said;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, second) != nullptr) said += chunk;
  // pclose gives a wait status, not an exit code, so it has to be taken apart with the macros; a
  // process killed by a signal then fails the check as well.
  const int status = ::pclose(second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  // Naming the holder: this computer, since its start.
  EXPECT_TRUE(said.starts_with("pendrel-headless: this data folder is open in another Pendrel, on this computer since "))
      << said;
  EXPECT_TRUE(said.ends_with(" UTC\n")) << said;
  // Equal names show that nothing was added or removed at the top of the folder; the two reads
  // after this show that the bait files kept their contents.
  EXPECT_EQ(testing::names_in(data), before);
  EXPECT_EQ(testing::read_file(data / "cloud" / "part"), "the first one's transfer");
  EXPECT_EQ(testing::read_file(data / "restore-staging-1" / "pendrel.db"), "the first one's restore");

  // The archive made before the second start is still listed, so the first process kept its
  // unlocked state and its database through the refusal.
  first.send(R"({"cmd": "list_archives", "args": {}})");
  const json listed = first.answer();
  ASSERT_TRUE(listed.contains("ok")) << listed.dump();
  EXPECT_EQ(listed["ok"].size(), 1u) << listed.dump();
  EXPECT_EQ(first.wait_exit(), 0);

  // Starts once the first process has exited, so the folder must have been released. Unlocking
  // with the setup password shows that the stored keys are still good.
  HeadlessProcess third({"--data-dir", data.string(), "--kdf", "8,1,1"});
  third.send(R"({"cmd": "unlock", "args": {)" + password + "}}");
  const json unlocked = third.answer();
  EXPECT_TRUE(unlocked.contains("ok")) << unlocked.dump();
  EXPECT_EQ(third.wait_exit(), 0);
}

// The commands are dealt over this many test names, each with a runner of its own, so that the
// test runner spreads the deep lines (a fraction of a second each, sanitized) over processors.
constexpr int kDeepShards = 4;

// The parameter is the number of the shard, from 0 to kDeepShards - 1.
class RefusesArgumentsNestedTooDeep : public ::testing::TestWithParam<int> {};

TEST_P(RefusesArgumentsNestedTooDeep, ForEveryCommandAndLives) {
  signal(SIGPIPE, SIG_IGN);  // a runner that died must fail the test, not end it
  testing::TempDir dir;
  HeadlessProcess headless({"--data-dir", dir.path().string(), "--kdf", "8,1,1"});
  constexpr int kDepth = 100'000;
  // Both texts are valid JSON, so the depth is the one thing to refuse. The arrays take 200,000
  // bytes and the objects 600,001 (five to open each level, one to close it, and the innermost 1),
  // far below the bound on a line.
  const std::string arrays = std::string(kDepth, '[') + std::string(kDepth, ']');
  std::string objects;
  for (int i = 0; i < kDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kDepth, '}');

  // Each command with a deep member of a name it ignores, and the record arguments that are
  // converted member by member, given deep arrays and deep objects in place of the record.
  struct Call {
    std::string name, key;
    // Points at one of the two texts above, which outlive the list, so that the calls do not each
    // hold a copy of several hundred kilobytes.
    const std::string* deep;
  };
  std::vector<Call> calls;
  for (const auto& name : commands::all_commands().names()) calls.push_back({name, "deep", &arrays});
  for (auto [name, key] : std::vector<std::pair<const char*, const char*>>{
           {"save_revision_type", "input"}, {"save_billing_settings", "settings"},
           {"close_session", "lines"}, {"edit_session", "edit"}, {"create_archive", "input"}}) {
    calls.push_back({name, key, &arrays});
    calls.push_back({name, key, &objects});
  }
  // Each shard builds the same list and takes every fourth call from its own number on: shard 1
  // takes calls 1, 5, 9 and so forth. Together the shards cover each call once, provided the step
  // equals the number of shards in the instantiation below.
  for (auto i = static_cast<std::size_t>(GetParam()); i < calls.size(); i += kDeepShards) {
    const auto& [name, key, deep] = calls[i];
    headless.send(R"({"cmd": ")" + name + R"(", "args": {"sessionId": "s", ")" + key + "\": " + *deep + "}}");
    // The raw line is read first, because a runner that overflowed its stack gives none; the
    // assertion then names the call that killed it.
    auto line = headless.line();
    ASSERT_TRUE(line) << name << " " << key << ": the runner gave no answer";
    EXPECT_EQ(json::parse(*line),
              json({{"err", "invalid args `" + key + "` for command `" + name + "`: nested deeper than 128 levels"}}))
        << name;
  }
  // A body that is itself too deep names no member.
  headless.send(R"({"cmd": "app_status", "args": )" + arrays + "}");
  EXPECT_EQ(headless.answer(), json({{"err", "invalid args for command `app_status`: nested deeper than 128 levels"}}));
  // Nesting up to the limit is read as before.
  headless.send(R"({"cmd": "set_locale", "args": {"locale": "en", "x": )" + std::string(127, '[') +
                std::string(127, ']') + "}}");
  EXPECT_EQ(headless.answer(), json({{"ok", nullptr}}));
  // The args object counts as a level itself. The 127 arrays accepted above make 128 levels with
  // it, which is the limit; 128 arrays make 129 and are refused.
  headless.send(R"({"cmd": "set_locale", "args": {"locale": "en", "x": )" + std::string(128, '[') +
                std::string(128, ']') + "}}");
  EXPECT_TRUE(headless.answer()["err"].is_string());
  EXPECT_EQ(headless.wait_exit(), 0);
}

// Range leaves out its end, so this gives the shards 0 to 3. The same constant must be used here
// and as the step of the loop, or calls would be left out or sent twice.
INSTANTIATE_TEST_SUITE_P(HeadlessBinary, RefusesArgumentsNestedTooDeep, ::testing::Range(0, kDeepShards));

// A computer linked to the loopback cloud service, with one backup stored there whose storage
// host sends 20 bytes a second when it is fetched.
struct TricklingBackup {
  // Sets the scene without the runner: the same token goes to the fake service and into the device
  // file of the data folder, so a runner started on that folder is already linked. The backup is
  // uploaded from this process, before the slow answers are scripted.
  TricklingBackup() {
    fake.add_device("tok-a", "Office");
    device::Device device;
    device.device_id = "dev-a";
    device.token = "tok-a";
    device.name = "Office";
    device::write_device_file(dir.path(), device);
    cloud::ServiceClient client;
    client.base_url = fake.base();
    client.api_client = std::make_shared<http::Client>(http::cloud_api_client_options("1.1.1"));
    client.transfer_client = std::make_shared<http::Client>(http::cloud_transfer_client_options("1.1.1"));
    client.local_base = true;
    // The stream is a temporary and is destroyed at the end of this statement, which flushes and
    // closes the file before the upload opens it.
    std::ofstream(dir.path() / "up.bin") << std::string(100'000, 'b');
    cloud::CancelFlag cancel;
    auto stored = cloud::upload_object<cloud::CloudBackup>(client, std::string("tok-a"), cloud::UploadKind::backup(),
                                                             dir.path() / "up.bin", {}, cancel);
    // Throws when the upload gave anything but a stored backup, so a broken setup fails here and
    // not later as a puzzling fetch error.
    id = std::get<cloud::CloudBackup>(stored).id;
    for (int i = 0; i < 5; ++i) {
      // One byte each 50 ms makes 20 bytes a second, at which the 100,000 bytes stored above would
      // take 5,000 seconds. A fetch that ends within the test was therefore stopped, not
      // completed.
      fake.script({.method = "GET", .path_prefix = "/get/", .chunk_delay_ms = 50, .chunk_bytes = 1});
    }
  }

  // Takes the settings of the one test by value and adds those that both tests share, among them
  // the address of the fake service, without which the runner would turn to its default one.
  std::vector<std::string> env(std::vector<std::string> more) const {
    more.push_back("PENDREL_CLOUD_BASE=" + fake.base());
    more.push_back("PENDREL_CLOUD_LOOPS=0");
    more.push_back("PENDREL_CLOUD_SECOND_MS=1");
    return more;
  }

  // Polls the fake's record of requests every 10 ms until the storage host has been asked for the
  // object. Gives false after 60 seconds, so that a fetch that never starts fails the test and
  // does not hang it.
  bool storage_asked() const {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& r : fake.requests()) {
        if (r.server == "storage" && r.method == "GET") return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  testing::CloudFake fake;
  testing::TempDir dir;
  std::string id;
};

TEST(HeadlessBinary, AFetchFromAStorageHostThatTricklesIsGivenUp) {
  TricklingBackup backup;
  // In a window of 300 ms the storage host sends about 6 bytes, far too few for the least rate, so
  // the fetch gives up by itself while the input is still open.
  HeadlessProcess headless({"--data-dir", backup.dir.path().string(), "--kdf", "8,1,1"},
                           backup.env({"PENDREL_TRANSFER_WINDOW_MS=300"}));
  headless.send(R"({"cmd": "cloud_backup_fetch", "args": {"id": ")" + backup.id + R"("}})");
  json answer = headless.answer();
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["code"], "server_unreachable") << answer.dump();
  EXPECT_EQ(headless.wait_exit(), 0);
}

TEST(HeadlessBinary, ExitsWhenItsInputEndsStoppingWhatStillRuns) {
  TricklingBackup backup;
  // The transfer is slow but above no limit that would end it soon (the minimum rate's window
  // is its full 30 s and the part would take over an hour).
  HeadlessProcess headless({"--data-dir", backup.dir.path().string(), "--kdf", "8,1,1"},
                           backup.env({"PENDREL_HEADLESS_EXIT_GRACE_MS=0"}));
  headless.send(R"({"cmd": "cloud_backup_fetch", "args": {"id": ")" + backup.id + R"("}})");
  // Closing the input before the fetch has reached the storage host would test a command stopped
  // at its beginning. Waiting here makes sure that a transfer is under way.
  ASSERT_TRUE(backup.storage_asked());
  headless.close_input();
  // The input is closed but the line had been read, so its answer is still owed and must come
  // before the exit.
  json answer = headless.answer();
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["code"], "cancelled") << answer.dump();
  EXPECT_EQ(headless.wait_exit(), 0);
  // The folder may be missing or empty; a partial download in it is the failure. The existence is
  // tested first because is_empty throws on a path that is not there.
  EXPECT_FALSE(std::filesystem::exists(backup.dir.path() / "cloud-restore") &&
               !std::filesystem::is_empty(backup.dir.path() / "cloud-restore"));
}

// An export whose render would take many seconds (one unbroken word of a megabyte) is stopped
// between two lines when the input ends: it answers cancelled, leaves nothing at its target,
// and the runner exits.
TEST(HeadlessBinary, ExitsWhenItsInputEndsStoppingARender) {
  testing::TempDir dir;
  // The data folder is one level down, so that the temporary folder itself holds nothing but it
  // and whatever the export writes. The loop at the end relies on this.
  HeadlessProcess headless({"--data-dir", (dir / "data").string(), "--kdf", "8,1,1"},
                           {"PENDREL_HEADLESS_EXIT_GRACE_MS=0"});
  // Sends a line, expects success and returns the result, or null after an error. The expectation
  // does not stop the test, but turning an id taken from null into a string throws, so the test
  // does not go on without one. The line is cut to 200 characters in messages because one of them
  // holds a megabyte.
  auto ok = [&](const json& line) {
    headless.send(line.dump());
    json answer = headless.answer();
    EXPECT_TRUE(answer.contains("ok")) << line.dump().substr(0, 200) << ": " << answer.dump();
    return answer.value("ok", json());
  };
  ok({{"cmd", "setup"},
      {"args", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz & Co"},
                             {"bar_number", "B-1"}}},
                {"password", "correct horse"},
                {"locale", "es"}}}});
  const std::string archive = ok({{"cmd", "create_archive"},
                                  {"args", {{"input", {{"kind", "person"}, {"display_name", "Cliente"}}}}}})["archive"]["id"];
  ok({{"cmd", "open_archive"}, {"args", {{"id", archive}}}});
  // The body travels as text inside the arguments, so it is dumped here and escaped once more when
  // the whole line is dumped.
  const json body = {{"type", "doc"},
                     {"content", {{{"type", "paragraph"},
                                   {"content", {{{"type", "text"}, {"text", std::string(1'000'000, 'a')}}}}}}}};
  const std::string document = ok({{"cmd", "create_document"},
                                   {"args", {{"archiveId", archive}, {"caseId", nullptr}, {"title", "Largo"},
                                             {"bodyJson", body.dump()}, {"templateRef", nullptr}}}})["id"];
  const auto target = dir / "Largo.pdf";
  // Must come before the export: a save dialog with nothing queued answers as cancelled by the
  // user, and the render would not be reached.
  ok({{"dialog", {{"save", target.string()}}}});
  // Not sent through the helper above, which would wait for the answer; the input has to be closed
  // while the export is still owed.
  headless.send(json{{"cmd", "export_document"},
                     {"args", {{"id", document}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Largo"}}}}
                    .dump());
  headless.close_input();
  json answer = headless.answer();
  ASSERT_TRUE(answer.contains("err")) << answer.dump();
  EXPECT_EQ(answer["err"]["code"], "cancelled") << answer.dump();
  EXPECT_EQ(headless.wait_exit(), 0);
  EXPECT_FALSE(std::filesystem::exists(target));
  // Catches a temporary file left beside the target under some other name, which the check of the
  // target alone would miss.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(entry.path().filename(), "data") << "left behind: " << entry.path();
}

// The order of the members matters. The folder must exist before options() reads its path, and the
// runner keeps a reference to the stream, so it is declared last and destroyed first.
class RunnerTest : public ::testing::Test {
 protected:
  RunnerTest() : runner_(options(), out_) {}

  RunnerOptions options() {
    RunnerOptions options;
    options.data_dir = dir_.path();
    options.kdf = {8, 1, 1};
    return options;
  }

  // Empties the stream, handles one line and parses what was written. Exactly one newline is
  // expected, so it does not suit a line that also prints events.
  json answer(const std::string& line) {
    out_.str("");
    runner_.handle_line(line);
    std::string text = out_.str();
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    return json::parse(text);
  }

  // Reads the time under the state's lock, which is released on return, before the next line is
  // handled.
  app::TimePoint state_now() {
    auto guard = runner_.backend().state().lock();
    return guard->now();
  }

  testing::TempDir dir_;
  std::ostringstream out_;
  Runner runner_;
};

// Compares the text itself, because json values compare equal whatever the order of members or the
// spacing, and the other tests would not notice a change in either.
TEST_F(RunnerTest, CommandAnswersAreWrittenCompactInTheOrderTheCommandGaveThem) {
  auto raw = [this](const std::string& line) {
    out_.str("");
    runner_.handle_line(line);
    return out_.str();
  };
  EXPECT_EQ(raw(R"({"cmd": "research_open_link", "args": {"target": "rama_judicial"}})"),
            "{\"ok\":\"https://poderjudicial.pr/\"}\n");
  EXPECT_EQ(raw(R"({"cmd": "research_open_link", "args": {"target": "courtlistener"}})"),
            R"({"err":{"code":"validation","message":"invalid input: path is required","detail":null,)"
            R"("retry_after":null,"values":null}})"
            "\n");
  EXPECT_EQ(raw(R"({"cmd": "no_such_command"})"), "{\"err\":\"Command no_such_command not found\"}\n");
  EXPECT_EQ(raw(R"({"cmd": 5})"), "{\"err\":\"cmd must be a command name\"}\n");
}

TEST_F(RunnerTest, ClockLinesFixAndMoveTheStatesClock) {
  EXPECT_EQ(answer(R"({"clock": "2026-01-05T10:00:00Z"})"), json({{"ok", nullptr}}));
  EXPECT_EQ(util::format_rfc3339(state_now()), "2026-01-05T10:00:00Z");
  EXPECT_EQ(util::format_rfc3339(state_now()), "2026-01-05T10:00:00Z") << "a fixed clock stands still";
  EXPECT_EQ(answer(R"({"advance": 3600})"), json({{"ok", nullptr}}));
  EXPECT_EQ(util::format_rfc3339(state_now()), "2026-01-05T11:00:00Z");
  // A negative step is allowed and moves the clock back: one day from 11:00 on the 5th is 11:00 on
  // the 4th.
  EXPECT_EQ(answer(R"({"advance": -86400})"), json({{"ok", nullptr}}));
  EXPECT_EQ(util::format_rfc3339(state_now()), "2026-01-04T11:00:00Z");
  EXPECT_TRUE(answer(R"({"advance": 1.5})")["err"].is_string());
  // Beyond the range of times the program reads: refused, the clock unmoved.
  EXPECT_TRUE(answer(R"({"advance": 10000000000})")["err"].is_string());
  // The largest unsigned 64-bit number parses as an integer but does not fit a signed one; a plain
  // conversion would turn it into -1 and move the clock back a second. The next line tries the
  // least signed number, where careless arithmetic on the time would overflow.
  EXPECT_TRUE(answer(R"({"advance": 18446744073709551615})")["err"].is_string());
  EXPECT_TRUE(answer(R"({"advance": -9223372036854775808})")["err"].is_string());
  EXPECT_TRUE(answer(R"({"clock": 5})")["err"].is_string());
  // The same time as before the refused lines, so none of them moved the clock in part.
  EXPECT_EQ(util::format_rfc3339(state_now()), "2026-01-04T11:00:00Z");
}

TEST_F(RunnerTest, RestartStartsAFreshStateOnTheSameFolderKeepingClockAndMemoryKeyring) {
  answer(R"({"clock": "2026-01-05T10:00:00Z"})");
  {
    // The guard lives in a block of its own because the restart drops the backend whose state it
    // locks.
    auto guard = runner_.backend().state().lock();
    guard->open_session_id = "session-1";
    guard->credentials->set("stored key");
  }
  // Something for the new start to sweep: that the folder is gone afterwards shows that a real
  // start has run and not merely a reset of the state.
  std::filesystem::create_directories(dir_ / "cloud");
  EXPECT_EQ(answer(R"({"restart": true})"), json({{"ok", nullptr}}));
  auto guard = runner_.backend().state().lock();
  EXPECT_FALSE(guard->open_session_id);
  EXPECT_TRUE(guard->is_locked());
  EXPECT_EQ(guard->data_dir, dir_.path());
  // The key outlives the restart because the in-memory keyring belongs to the runner, whereas the
  // open session belonged to the state that was dropped.
  EXPECT_EQ(guard->credentials->get(), "stored key");
  EXPECT_EQ(guard->kdf.m_cost_kib, 8u);
  EXPECT_EQ(util::format_rfc3339(guard->now()), "2026-01-05T10:00:00Z");
  EXPECT_FALSE(std::filesystem::exists(dir_ / "cloud"));
  EXPECT_TRUE(answer(R"({"restart": false})")["err"].is_string());
}

TEST_F(RunnerTest, DialogLinesQueueAnswersThatEachDialogTakesOnce) {
  EXPECT_EQ(answer(R"({"dialog": {"save": "/tmp/a.pdf"}})"), json({{"ok", nullptr}}));
  EXPECT_EQ(answer(R"({"dialog": {"save": null, "open": ["/x", "/y"], "folder": "/f"}})"), json({{"ok", nullptr}}));
  EXPECT_TRUE(answer(R"({"dialog": {"open": "/x"}})")["err"].is_string());
  // The save part is good and the open part is not. The line must be refused as a whole: if its
  // save had been queued, the third save dialog below would answer /z and not cancel.
  EXPECT_TRUE(answer(R"({"dialog": {"save": "/z", "open": [1]}})")["err"].is_string()) << "nothing is queued";

  auto& host = runner_.host();
  EXPECT_EQ(host.save_dialog("a.pdf", {}), std::filesystem::path("/tmp/a.pdf"));
  // A queued null and an empty queue look alike to the caller. What tells them apart is that the
  // queued one uses up its place in the order.
  EXPECT_EQ(host.save_dialog("a.pdf", {}), std::nullopt);  // the queued cancel
  EXPECT_EQ(host.save_dialog("a.pdf", {}), std::nullopt);  // nothing queued: cancel
  EXPECT_EQ(host.open_dialog(true, {}), (std::vector<std::filesystem::path>{"/x", "/y"}));
  EXPECT_EQ(host.open_dialog(true, {}), std::nullopt);
  EXPECT_EQ(host.folder_dialog(), std::filesystem::path("/f"));
  EXPECT_EQ(host.folder_dialog(), std::nullopt);
}

TEST_F(RunnerTest, EventsArePrintedAsEventLines) {
  out_.str("");
  runner_.host().emit_event("files-dropped", json{{"token", 7}, {"names", {"a.pdf"}}});
  EXPECT_EQ(json::parse(out_.str()),
            json({{"event", "files-dropped"}, {"payload", {{"token", 7}, {"names", {"a.pdf"}}}}}));
}

TEST_F(RunnerTest, CommandsGetTheirArgumentsAsTheLineSpellsThem) {
  // Braces and quotes inside texts do not end the arguments early.
  EXPECT_EQ(answer(R"({"cmd": "set_locale", "args": {"note": "}\"{[", "locale": "en", "more": [{"a": "]"}]}, "x": 1})"),
            json({{"ok", nullptr}}));
  // Shows that the locale was taken from inside the arguments, past the texts and nested values
  // around it, and not merely that the line was accepted.
  EXPECT_EQ(answer(R"({"cmd": "app_status"})")["ok"]["locale"], "en");
  // A byte order mark before the line, which the line's parser skips, hides no argument.
  EXPECT_EQ(answer("\xEF\xBB\xBF{\"cmd\": \"set_locale\", \"args\": {\"locale\": \"es\"}}"), json({{"ok", nullptr}}));
  EXPECT_EQ(answer(R"({"cmd": "app_status"})")["ok"]["locale"], "es");
  // A member given twice reaches the dispatcher, which refuses it as it would for the page.
  EXPECT_EQ(answer(R"({"cmd": "set_locale", "args": {"locale": "es", "locale": "en"}})"),
            json({{"err", "invalid args `locale` for command `set_locale`: duplicate field `locale`"}}));
}

TEST_F(RunnerTest, ALineThatIsNotUtf8IsAnsweredSo) {
  // Three ways to break UTF-8: a byte that occurs nowhere in it, a lead byte followed by one that
  // does not continue it, and a surrogate (U+D800) spelled as three bytes. The first and third sit
  // inside lines that would otherwise be JSON objects.
  for (std::string line : {std::string("{\"cmd\": \"app_status\", \"args\": {\"x\": \"\xff\"}}"),
                           std::string("\xc3\x28"), std::string("{\"clock\": \"\xed\xa0\x80\"}")}) {
    EXPECT_EQ(answer(line), json({{"err", "each line must be UTF-8 text"}})) << line;
  }
  // Valid UTF-8 but unfinished JSON, which gets the other message: the two refusals are kept
  // apart.
  EXPECT_EQ(answer("{"), json({{"err", "each line must be one JSON object"}}));
}

TEST_F(RunnerTest, MalformedLinesAreAnsweredWithATextError) {
  // Besides lines that are no object, these are objects whose kind is unclear: two control members
  // at once, an unknown member, a command name that is no text, arguments on a control line, and
  // arguments alone.
  for (const char* line : {"", "[]", "42", R"({"clock": "2026-01-05T10:00:00Z", "advance": 1})", R"({"what": 1})",
                           R"({"cmd": 5})", R"({"restart": true, "args": {}})", R"({"args": {}})"}) {
    json reply = answer(line);
    ASSERT_TRUE(reply.contains("err")) << line;
    EXPECT_TRUE(reply["err"].is_string()) << line;
  }
}

// An input of `count` equal lines, made as it is read, counting the bytes it has handed out.
// Asked for more once `limit` bytes are out, it reports that it was read too far, once.
class GeneratedLines : public std::streambuf {
 public:
  GeneratedLines(std::size_t line_size, std::size_t count, std::size_t limit, std::function<void()> over)
      : line_(line_size, 'x'), count_(count), limit_(limit), over_(std::move(over)) {
    line_ += '\n';
  }
  std::size_t given() const { return given_; }

 protected:
  // The stream calls this when its buffer is used up, and each call hands out one whole line from
  // the same buffer. The limit is checked before a line is given, so the report comes when more is
  // asked for, not when the limit is reached.
  int_type underflow() override {
    // The exchange empties the callback before calling it, which is what keeps the report to one.
    if (given_ >= limit_ && over_) std::exchange(over_, nullptr)();
    if (count_ == 0) return traits_type::eof();
    --count_;
    given_ += line_.size();
    setg(line_.data(), line_.data(), line_.data() + line_.size());
    return traits_type::to_int_type(line_[0]);
  }

 private:
  std::string line_;
  std::size_t count_;
  std::size_t given_ = 0;
  std::size_t limit_;
  std::function<void()> over_;
};

// Lines are read ahead only while those not yet answered are few: with nothing answered,
// reading stops within the bound however much input waits; each answer lets more in.
TEST(InputQueue, ReadingWaitsWhileAnswersAreOwed) {
  constexpr std::size_t kAhead = 64 * 1024, kLine = 1000, kLines = 4000;
  InputQueue queue(kMaxInputLine, kAhead);
  std::promise<bool> settled;  // true: reading waits; false: it read past the bound
  std::atomic<bool> once{false};
  // Either thread event may come first and waiting is reported again and again, but a promise can
  // be set just once and throws the second time. The flag lets the first outcome through and drops
  // the rest.
  auto settle = [&](bool waits) {
    if (!once.exchange(true)) settled.set_value(waits);
  };
  // With 1,000 bytes of text a line, 66 lines hold 66,000 bytes, the first sum not below the
  // 65,536 allowed. The source reports from 67,538 bytes on, reached after 68 lines of 1,001
  // bytes, so reading has two lines of slack before it counts as too far.
  GeneratedLines source(kLine, kLines, kAhead + 2 * (kLine + 1), [&] { settle(false); });
  std::istream in(&source);
  // Set before the thread starts, because the setter takes no lock and the reading thread calls
  // the function.
  queue.on_waiting([&] { settle(true); });
  std::thread reader([&] { queue.read_from(in); });
  // Blocks until reading has either stopped to wait or gone too far. No line has been taken yet,
  // so the wait can come from nothing but the bound.
  EXPECT_TRUE(settled.get_future().get()) << "read past the bound with nothing answered";

  // Answering lets reading go on; every line comes whole and in order, then the end.
  std::size_t taken = 0;
  while (std::optional<InputQueue::Line> line = queue.next()) {
    EXPECT_EQ(line->text, std::string(kLine, 'x')) << "line " << taken;
    ++taken;
    // Takes the same line that was handed out, since its weight is what is subtracted from the
    // bytes owed. Without this call the reader would stay asleep and next() would wait for ever.
    queue.answered(*line);
  }
  reader.join();
  EXPECT_EQ(taken, kLines);
}

TEST(InputQueue, ALineLongerThanTheBoundIsHandedOnAsTooLongWithoutItsBytes) {
  struct Case {
    std::string input;
    std::vector<std::pair<std::string, bool>> lines;  // text, too long
  };
  // With a bound of 16 these are the longest line accepted, the shortest refused and one far
  // beyond; the newline does not count towards the length.
  const std::string at_bound(16, 'a'), over(17, 'b'), far_over(200, 'c');
  const Case cases[] = {
      {"one\n" + over + "\ntwo\n", {{"one", false}, {"", true}, {"two", false}}},
      {at_bound + "\n" + far_over + "\n\n", {{at_bound, false}, {"", true}, {"", false}}},
      {"last\n" + far_over, {{"last", false}, {"", true}}},  // a last line without its newline
      {"unended", {{"unended", false}}},
      {"", {}},
  };
  for (const Case& c : cases) {
    // The allowance of 1 MiB is far above these inputs on purpose: reading and answering share one
    // thread here, so a reader that stopped to wait would never be woken.
    InputQueue queue(16, 1024 * 1024);
    std::istringstream in(c.input);
    queue.read_from(in);
    std::vector<std::pair<std::string, bool>> got;
    while (std::optional<InputQueue::Line> line = queue.next()) {
      // The flag is recorded with the text because an empty line and a line too long both come
      // with empty text.
      got.emplace_back(line->text, line->too_long);
      queue.answered(*line);
    }
    EXPECT_EQ(got, c.lines) << c.input.substr(0, 40);
  }
}

}  // namespace
}  // namespace pendrel::headless
