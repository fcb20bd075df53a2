/*
 * Drives an update from offer to restart against a test endpoint that signs its own releases. The
 * fixture puts a runnable 1.1.1 program in a temporary folder, and the tests pass one config
 * through check(), download_and_install() and restart(), or hand it to UpdateRunner, which makes
 * the same calls in the background. Results are judged from outside, by the names in the folder,
 * by whether the program is a link and by what it prints. A refused release must raise UpdateError
 * and leave that folder as it was. The last tests cover version comparison and key reading alone.
 */
#include "platform/updater/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <set>

#include "platform/http/http_client.h"
#include "testing/command_output.h"
#include "testing/release_endpoint.h"
#include "testing/temp_dir.h"

namespace pendrel::updater {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::ReleaseEndpoint;
using pendrel::testing::TempDir;

// The text lands between single quotes in a shell script, so it must not hold a single quote
// itself. echo adds the newline that the expected outputs end with.
std::string program_printing(const std::string& text) { return "#!/bin/sh\necho '" + text + "'\n"; }

// The quotes keep a path with spaces in one piece. Standard error is merged in, so a program that
// cannot start shows its message in the failed comparison.
std::string run_program(const fs::path& path) {
  return pendrel::testing::command_output("'" + path.string() + "' 2>&1");
}

// A set is used because directory_iterator gives no fixed order. Comparing the whole set also
// catches leftovers, such as a partial download under a name no test expects.
std::set<std::string> folder_names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  return names;
}

class UpdaterTest : public ::testing::Test {
 protected:
  static http::ClientOptions client_options() {
    http::ClientOptions options;
    options.user_agent = "pendrel-test";
    options.total_timeout = std::chrono::milliseconds(10'000);
    return options;
  }

  // endpoint_ is declared before client_ and config_, so it already exists when the body copies
  // its address and key into the config. The program starts as a plain file, not a link, and needs
  // the execute bit because the tests run it.
  UpdaterTest() : client_(client_options()) {
    fs::path program = dir_ / "pendrel";
    pendrel::testing::write_file(program, program_printing("pendrel 1.1.1"));
    fs::permissions(program, fs::perms::owner_all);
    config_.endpoint = endpoint_.endpoint();
    config_.public_key = endpoint_.public_key();
    config_.has_public_key = true;
    config_.current_version = "1.1.1";
    config_.program_link = program;
  }

  TempDir dir_;
  ReleaseEndpoint endpoint_;
  http::Client client_;
  UpdaterConfig config_;
};

// Follows one installation through two updates. At the first, the plain file becomes
// pendrel-1.1.1, named after current_version, and a link takes its place. At the second, the link
// already exists and only its target changes.
TEST_F(UpdaterTest, SignedReleaseInstallsBesideTheProgramAndTheRestartRunsIt) {
  endpoint_.offer("2.0.0", program_printing("pendrel 2.0.0"));
  std::optional<Release> release = check(client_, config_);
  ASSERT_TRUE(release.has_value());
  EXPECT_EQ(release->version, "2.0.0");
  EXPECT_EQ(release->notes, "Fixes");

  fs::path installed = download_and_install(client_, config_, *release);
  EXPECT_EQ(installed, dir_ / "pendrel-2.0.0");
  EXPECT_TRUE(fs::is_symlink(config_.program_link));
  // The target is relative, a bare file name, so the link still resolves if the whole folder is
  // moved.
  EXPECT_EQ(fs::read_symlink(config_.program_link), "pendrel-2.0.0");
  // The release that came with the installation stays under its own name.
  EXPECT_EQ(run_program(dir_ / "pendrel-1.1.1"), "pendrel 1.1.1\n");
  EXPECT_EQ(folder_names(dir_.path()), (std::set<std::string>{"pendrel", "pendrel-1.1.1", "pendrel-2.0.0"}));

  // The restart replaces the process with the program behind the link.
  int pipe_fds[2];
  // The child's standard output goes into this pipe, and a pipe end on descriptor 1 survives exec,
  // so the parent can read what the restarted program prints.
  ASSERT_EQ(::pipe(pipe_fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::close(pipe_fds[0]);
    // exec-style argument lists take writable char pointers and end with a null pointer, hence the
    // array in place of a string literal.
    char name[] = "pendrel";
    char* argv[] = {name, nullptr};
    // restart() comes back only if the program was not replaced. Swallowing the exception and
    // leaving through _exit keeps the child from running the rest of the tests as a second copy of
    // the runner; status 127 then fails the check below.
    try {
      restart(config_, argv);
    } catch (...) {
    }
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[256];
  // The parent has closed its own write end by now. If it were still open, read would never return
  // 0 and the loop would hang after the child had ended.
  ssize_t got;
  while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe_fds[0]);
  // Waiting comes after the pipe is drained, since a child blocked on a full pipe would never
  // exit.
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(out, "pendrel 2.0.0\n");

  // A later update switches the link again and leaves the earlier release in place.
  endpoint_.offer("2.1.0", program_printing("pendrel 2.1.0"));
  // Stands in for the restarted program, which would report 2.0.0 as its own version; left at
  // 1.1.1, the test would not describe a second update.
  config_.current_version = "2.0.0";
  release = check(client_, config_);
  ASSERT_TRUE(release.has_value());
  download_and_install(client_, config_, *release);
  EXPECT_EQ(run_program(config_.program_link), "pendrel 2.1.0\n");
  EXPECT_EQ(run_program(dir_ / "pendrel-2.0.0"), "pendrel 2.0.0\n");
}

// An older or equal version gives an empty answer, not an error. "1.1" counts as 1.1.0, which is
// below 1.1.1, so a shorter number is no update either.
TEST_F(UpdaterTest, SameOrOlderReleaseIsNoUpdate) {
  for (const char* version : {"1.1.1", "1.0.9", "1.1"}) {
    endpoint_.offer(version, program_printing(version));
    EXPECT_FALSE(check(client_, config_).has_value()) << version;
  }
}

// Every fault of the endpoint or the download: a clear failure and nothing written.
TEST_F(UpdaterTest, BadReleasesInstallNothing) {
  const std::string good = program_printing("pendrel 2.0.0");
  ReleaseEndpoint other;  // signs with a key the program does not trust
  struct Case {
    const char* name;
    // Runs inside the loop below, not while the table is built. The lambdas hold good and other by
    // reference, so both must outlive the loop.
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"signed with another key", [&] { endpoint_.set_envelope(other.sign(endpoint_.manifest_for("2.0.0", good).dump())); }},
      {"manifest changed after signing",
       [&] {
         endpoint_.offer("2.0.0", good);
         std::string envelope = endpoint_.sign(endpoint_.manifest_for("2.0.0", good).dump());
         // The envelope carries the manifest as a JSON string, so the signed text can be edited in
         // place while the signature stays that of the old text.
         auto json = nlohmann::json::parse(envelope);
         std::string text = json["manifest"];
         text.replace(text.find("2.0.0"), 5, "9.0.0");
         json["manifest"] = text;
         endpoint_.set_envelope(json.dump());
       }},
      {"no signature", [&] { endpoint_.set_envelope(nlohmann::json{{"manifest", endpoint_.manifest_for("2.0.0", good).dump()}}.dump()); }},
      {"signature not base64", [&] { endpoint_.set_envelope(nlohmann::json{{"manifest", "{}"}, {"signature", "%%%"}}.dump()); }},
      {"not JSON", [&] { endpoint_.set_envelope("<html>"); }},
      {"bad digest",
       [&] {
         endpoint_.offer("2.0.0", good);
         std::string evil = good;
         // The second to last byte is the closing quote before the newline. Overwriting it keeps
         // the length equal, so the digest alone can tell the two files apart.
         evil[evil.size() - 2] = 'X';
         endpoint_.set_file(evil);
       }},
      {"truncated download", [&] { endpoint_.offer("2.0.0", good); endpoint_.set_file(good, ReleaseEndpoint::FileMode::CutShort); }},
      {"short file", [&] { endpoint_.offer("2.0.0", good); endpoint_.set_file(good.substr(0, 10)); }},
      {"file longer than its manifest says", [&] { endpoint_.offer("2.0.0", good); endpoint_.set_file(good + "\n# more"); }},
      {"signed envelope larger than allowed",
       [&] {
         auto manifest = endpoint_.manifest_for("2.0.0", good);
         // 300 * 1024 is 307200 bytes of notes. The envelope is correctly signed, so its size is
         // the only thing wrong with it.
         manifest["notes"] = std::string(300 * 1024, 'n');
         endpoint_.set_envelope(endpoint_.sign(manifest.dump()));
         endpoint_.set_file(good);
       }},
      {"version that is a path",
       [&] {
         auto manifest = endpoint_.manifest_for("2.0.0", good);
         // The signature is valid here too: the version becomes part of a file name, so it has to
         // be refused even when the signer wrote it.
         manifest["version"] = "../../evil";
         endpoint_.set_envelope(endpoint_.sign(manifest.dump()));
         endpoint_.set_file(good);
       }},
      {"no digest",
       [&] {
         auto manifest = endpoint_.manifest_for("2.0.0", good);
         manifest.erase("sha256");
         endpoint_.set_envelope(endpoint_.sign(manifest.dump()));
       }},
      {"signed manifest that is not JSON", [&] { endpoint_.set_envelope(endpoint_.sign("version 2.0.0")); }},
      {"address of another scheme",
       [&] {
         auto manifest = endpoint_.manifest_for("2.0.0", good);
         manifest["url"] = "file:///etc/passwd";
         endpoint_.set_envelope(endpoint_.sign(manifest.dump()));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Both steps sit in one block because some cases fail in check() and others only during the
    // download. An empty answer from check() throws nothing and so fails the test as well.
    EXPECT_THROW(
        {
          std::optional<Release> release = check(client_, config_);
          if (release) download_and_install(client_, config_, *release);
        },
        UpdateError);
    EXPECT_EQ(folder_names(dir_.path()), std::set<std::string>{"pendrel"});
    EXPECT_FALSE(fs::is_symlink(config_.program_link));
    EXPECT_EQ(run_program(config_.program_link), "pendrel 1.1.1\n");
  }
}

// Failing to ask must differ from having no update: both cases throw instead of returning an empty
// release.
TEST_F(UpdaterTest, UnreachableOrMissingEndpointFails) {
  UpdaterConfig none = config_;
  none.endpoint.clear();
  EXPECT_THROW(check(client_, none), UpdateError);
  UpdaterConfig gone = config_;
  gone.endpoint = endpoint_.base() + "/missing.json";
  EXPECT_THROW(check(client_, gone), UpdateError);
}

// A release is downloaded as every file of the program is: no total time limit, but a stall
// limit and a minimum rate over a window, below which the download fails.
TEST_F(UpdaterTest, ADownloadBelowTheMinimumRateFailsAndInstallsNothing) {
  // Qualified on purpose: the plain name would find the fixture's own client_options(), which sets
  // a total timeout of ten seconds.
  http::ClientOptions options = updater::client_options("1.1.1");
  EXPECT_FALSE(options.total_timeout);
  EXPECT_TRUE(options.read_timeout);
  ASSERT_TRUE(options.min_rate) << "a download that trickles would go on for as long as it lasts";
  options.min_rate->window = std::chrono::milliseconds(300);  // the endpoint sends 50 bytes a second
  http::Client client(options);
  // The padding follows a # and so is a shell comment. At 50 bytes a second, 65536 bytes would
  // take about 22 minutes, while a window of 300 ms sees only some 15 bytes.
  const std::string file = program_printing("pendrel 2.0.0") + std::string(64 * 1024, '#');
  endpoint_.offer("2.0.0", file);
  std::optional<Release> release = check(client, config_);
  ASSERT_TRUE(release);
  // Slowed only after check() has succeeded, so the rate limit is met by the download and not by
  // the manifest request.
  endpoint_.set_file(file, ReleaseEndpoint::FileMode::Trickle);
  try {
    download_and_install(client, config_, *release);
    ADD_FAILURE() << "installed";
  } catch (const UpdateError& e) {
    // The message shows that the rate limit ended the download, not a wrong digest or a short
    // file.
    EXPECT_THAT(e.what(), ::testing::HasSubstr("slower than")) << e.what();
  }
  EXPECT_EQ(folder_names(dir_.path()), std::set<std::string>{"pendrel"});
}

// The window's calls: one at a time; a cancel ends the running download, and stop (at
// shutdown) ends it and returns once its thread has, refusing later calls. Nothing is installed.
TEST_F(UpdaterTest, ACancelledOrStoppedInstallEndsItsDownloadAndInstallsNothing) {
  using Outcome = UpdateRunner::Outcome;
  const std::string file = program_printing("pendrel 2.0.0") + std::string(64 * 1024, '#');
  // Each round builds a new runner, because a stopped one refuses further calls.
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stop" : "cancel");
    endpoint_.offer("2.0.0", file);
    UpdateRunner runner(config_, updater::client_options("1.1.1"));
    auto call = [&runner](bool install) {
      // std::function needs a copyable callable and std::promise can only be moved, so the promise
      // is shared. The callback's copy also keeps it alive after this lambda returns.
      auto outcome = std::make_shared<std::promise<Outcome>>();
      runner.start(install, [outcome](Outcome o) { outcome->set_value(std::move(o)); });
      return outcome->get_future();
    };
    const Outcome checked = call(false).get();
    ASSERT_TRUE(checked.ok) << checked.body;
    EXPECT_EQ(nlohmann::json::parse(checked.body)["version"], "2.0.0");

    endpoint_.set_file(file, ReleaseEndpoint::FileMode::Held);
    std::future<Outcome> installing = call(true);
    // Without this wait the second call and the cancel could arrive before the download had begun,
    // and the test would depend on timing.
    endpoint_.wait_held();
    const Outcome second = call(false).get();
    EXPECT_FALSE(second.ok);
    EXPECT_EQ(second.body, "an update is already being checked or installed");

    if (stop) {
      runner.stop();
      // A wait of zero seconds only asks whether the result is there already, which proves the
      // callback ran before stop() returned. cancel() gives no such promise, so that branch relies
      // on the blocking get() below.
      EXPECT_EQ(installing.wait_for(std::chrono::seconds(0)), std::future_status::ready)
          << "stop returned before the download's thread ended";
    } else {
      runner.cancel();
    }
    const Outcome installed = installing.get();
    EXPECT_FALSE(installed.ok);
    EXPECT_EQ(installed.body, "the update was cancelled");
    EXPECT_EQ(folder_names(dir_.path()), std::set<std::string>{"pendrel"});
    if (stop) {
      const Outcome after = call(false).get();
      EXPECT_EQ(after.body, "the program is closing");
    }
  }
}

TEST(UpdaterVersions, ComparesNumerically) {
  struct Case {
    const char* a;
    const char* b;
    // 1, 0 or -1 as a is newer, equal or older; empty when a version cannot be read. As numbers
    // 1.10.0 beats 1.9.3, though text order says the opposite. Missing parts count as zero, four
    // parts are accepted and five are not.
    std::optional<int> order;
  } cases[] = {
      {"1.10.0", "1.9.3", 1}, {"1.1.1", "1.1.1", 0}, {"1.1", "1.1.0", 0}, {"2.0.0", "10.0.0", -1},
      {"1.2.3.4", "1.2.3", 1}, {"", "1.0", std::nullopt}, {"1..2", "1.0", std::nullopt},
      {"1.0-beta", "1.0", std::nullopt}, {"1.2.3.4.5", "1.0", std::nullopt}, {"../1", "1.0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b), c.order) << c.a << " vs " << c.b;
}

// The 31-byte key is well-formed base64, so it is turned down for its length alone.
TEST(UpdaterKeys, ReadsOnlyThirtyTwoBytesOfBase64) {
  unsigned char key[32] = {1, 2, 3};
  EXPECT_TRUE(read_public_key(ReleaseEndpoint::base64(key, 32)).has_value());
  EXPECT_FALSE(read_public_key(ReleaseEndpoint::base64(key, 31)).has_value());
  EXPECT_FALSE(read_public_key("").has_value());
  EXPECT_FALSE(read_public_key("not base64!").has_value());
}

}  // namespace
}  // namespace pendrel::updater
