// Two computers on one data folder whose locks do not reach between them: pendrel-headless plays
// the other computer (a host name, machine id and boot id of its own in namespaces of its own)
// and reaches the folder through a FUSE view; this process opens the folder as the window does.
// While the other one runs, its renewals keep it from being taken over; once they have lapsed
// it is, and the other one, running still, stops writing, also a save it was given before.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <future>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/data_folder_hold.h"
#include "backend/backend.h"
#include "core/db/db.h"
#include "core/keys/credential_store.h"
#include "headless/headless_process.h"
#include "testing/eventually.h"
#include "testing/fake_host.h"
#include "testing/folder_views.h"
#include "testing/temp_dir.h"

namespace pendrel::headless {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::HeadlessProcess;

constexpr const char* kPassword = "correct horse";
constexpr auto kRenewal = std::chrono::milliseconds(100);
constexpr auto kLapse = std::chrono::milliseconds(1500);

// Drops, in the calling process's own mount namespace, its copies of every FUSE mount but the
// one at `kept`. A copy keeps a mount's driver running after the test that mounted it has
// unmounted it: a stick's driver then writes out what it still holds only once this process
// ends, into an image that the other test has meanwhile mounted again or taken for a stick
// pulled out. Nothing allocates here (called between fork and exec).
void detach_fuse_copies(const char* kept) {
  static char table[1 << 20];
  const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  std::size_t length = 0;
  for (ssize_t n = 0; length < sizeof table - 1 && (n = ::read(fd, table + length, sizeof table - 1 - length)) > 0;) {
    length += static_cast<std::size_t>(n);
  }
  ::close(fd);
  table[length] = '\0';
  char* line = table;
  while (*line != '\0') {
    char* const end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    // id parent major:minor root mount-point options [optional fields] - type source options
    char* fields[64] = {};
    int count = 0;
    for (char* at = line; *at != '\0' && count < 64;) {
      if (*at == ' ') {
        *at++ = '\0';
        continue;
      }
      fields[count++] = at;
      while (*at != '\0' && *at != ' ') ++at;
    }
    int dash = 6;
    while (dash < count && std::strcmp(fields[dash], "-") != 0) ++dash;
    if (dash + 1 < count && std::strncmp(fields[dash + 1], "fuse", 4) == 0) {
      // The mount point with its spaces and backslashes written in octal (\040) read back.
      char* const point = fields[4];
      char* to = point;
      for (const char* from = point; *from != '\0'; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '7' && from[2] >= '0' && from[2] <= '7' &&
            from[3] >= '0' && from[3] <= '7') {
          *to = static_cast<char>(((from[1] - '0') << 6) | ((from[2] - '0') << 3) | (from[3] - '0'));
          from += 4;
        } else {
          *to = *from++;
        }
      }
      *to = '\0';
      if (std::strcmp(point, kept) != 0) ::umount2(point, MNT_DETACH);
    }
    if (end == nullptr) break;
    line = end + 1;
  }
}

// The files that make a process another computer: its machine id and boot id, bound over the
// ones the program reads, and its host name, in namespaces of its own. Of the FUSE mounts, it
// keeps only its view of the folder (`view`; empty: none).
struct OtherComputer {
  fs::path machine_id;
  fs::path boot_id;
  std::string view;

  // In the new process, before the program starts: nothing allocates here. Exits with 125 where
  // the namespaces cannot be made.
  void enter() const {
    if (::unshare(CLONE_NEWUTS | CLONE_NEWNS) != 0 ||
        ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::sethostname("office-pc", std::strlen("office-pc")) != 0 ||
        (::access("/etc/machine-id", F_OK) == 0 &&
         ::mount(machine_id.c_str(), "/etc/machine-id", nullptr, MS_BIND, nullptr) != 0) ||
        ::mount(boot_id.c_str(), "/proc/sys/kernel/random/boot_id", nullptr, MS_BIND, nullptr) != 0) {
      ::_exit(125);
    }
    detach_fuse_copies(view.c_str());
  }
};

// Why another computer cannot be played here; empty where it can.
std::string why_no_other_computer(const OtherComputer& other) {
  const pid_t child = ::fork();
  if (child == 0) {
    other.enter();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0
             ? ""
             : "no namespaces with a host name and ids of their own here (needs root)";
}

class TwoComputers : public ::testing::Test {
 protected:
  void SetUp() override {
    app::set_hold_timing({kRenewal, kLapse});
    fs::create_directory(data_);
    testing::write_file(other_.machine_id, std::string(32, 'c') + "\n");
    testing::write_file(other_.boot_id, "0b0e0e0e-1111-2222-3333-444455556666\n");
    view_ = std::make_unique<testing::FolderView>(testing::FolderView::Kind::Fuse, data_, dir_ / "view");
    if (!view_->made()) GTEST_SKIP() << view_->why_not();
    other_.view = fs::weakly_canonical(view_->path()).string();
    if (std::string why = why_no_other_computer(other_); !why.empty()) GTEST_SKIP() << why;
  }
  void TearDown() override { app::set_hold_timing({}); }

  // pendrel-headless on the other computer, through the view.
  std::unique_ptr<HeadlessProcess> start_other() {
    return std::make_unique<HeadlessProcess>(
        std::vector<std::string>{"--data-dir", view_->path().string(), "--kdf", "8,1,1"},
        std::vector<std::string>{"PENDREL_HOLD_RENEWAL_MS=" + std::to_string(kRenewal.count()),
                                 "PENDREL_HOLD_LAPSE_MS=" + std::to_string(kLapse.count())},
        [this] { other_.enter(); });
  }

  // This computer's window on the folder.
  std::unique_ptr<backend::Backend> start_here() {
    backend::BackendOptions options;
    options.data_dir = data_;
    options.kdf = app::KdfParams{8, 1, 1};
    options.cloud_loops = false;
    options.wait_for_folder = true;
    options.credential_store = [this](const std::string& name) {
      return std::make_unique<keys::MemoryCredentialStore>(keyring_, name);
    };
    return backend::start_backend(host_, std::move(options));
  }

  static ports::Reply call(backend::Backend& backend, const std::string& name, const std::string& args = "{}") {
    std::promise<ports::Reply> answer;
    backend.dispatcher().dispatch(name, args, [&](ports::Reply reply) { answer.set_value(std::move(reply)); });
    return answer.get_future().get();
  }
  static json holder_seen(backend::Backend& backend) {
    const ports::Reply status = call(backend, "app_status");
    EXPECT_EQ(status.value["stage"], "held") << status.text;
    return json::parse(status.value["holder"].dump());
  }

  // The lines that set the folder up, and that save a client named `name`.
  static json set_up_line() {
    return {{"cmd", "setup"},
            {"args", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                                   {"bar_number", "B-1"}}},
                      {"password", kPassword},
                      {"locale", "en"}}}};
  }
  static json create_line(const std::string& name) {
    return {{"cmd", "create_archive"}, {"args", {{"input", {{"kind", "person"}, {"display_name", name}}}}}};
  }

  static json answer_of(HeadlessProcess& process, const json& line) {
    process.send(line.dump());
    return process.answer();
  }

  testing::TempDir dir_;
  const fs::path data_ = dir_ / "data";
  std::unique_ptr<testing::FolderView> view_;
  OtherComputer other_{dir_ / "machine-id", dir_ / "boot_id"};
  keys::MemoryCredentialStore::Backing keyring_;
  app::TestHost host_;
};

// While the other computer runs, nothing offers to take its folder over, however long this one
// looks; once it is killed and its renewals have lapsed, the folder is taken over here.
TEST_F(TwoComputers, ARunningHolderIsNeverTakenOverAndAKilledOneIsOnceItLapsed) {
  std::unique_ptr<HeadlessProcess> other = start_other();
  ASSERT_TRUE(answer_of(*other, {{"cmd", "app_status"}}).contains("ok")) << "the other computer holds the folder";

  std::unique_ptr<backend::Backend> here = start_here();
  const json first = holder_seen(*here);
  EXPECT_EQ(first["computer"], "office-pc");
  EXPECT_EQ(first["elsewhere"], true);
  EXPECT_EQ(first["same_name"], false);
  // Looked at for well over the bound, with renewals seen meanwhile: never lapsed, never taken.
  const auto from = std::chrono::steady_clock::now();
  std::string lock_text = testing::read_file(data_ / app::kDataFolderLockName);
  int renewals_seen = 0;
  json last;
  while (std::chrono::steady_clock::now() - from < 2 * kLapse || renewals_seen < 2) {
    last = holder_seen(*here);
    ASSERT_EQ(last["lapsed"], false) << last.dump();
    ASSERT_EQ(call(*here, "take_over_data_folder").kind, ports::Reply::Kind::Refusal);
    if (const std::string now = testing::read_file(data_ / app::kDataFolderLockName); now != lock_text) {
      ++renewals_seen;
      lock_text = now;
    }
    ASSERT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(60)) << "no renewal seen";
  }
  EXPECT_TRUE(last["last_seen"].is_number()) << last.dump();

  ::kill(other->pid(), SIGKILL);
  other.reset();
  ASSERT_TRUE(testing::eventually([&] { return holder_seen(*here)["lapsed"] == true; })) << "lapsed";
  const ports::Reply taken = call(*here, "take_over_data_folder");
  ASSERT_EQ(taken.kind, ports::Reply::Kind::Ok) << taken.text;
  EXPECT_EQ(call(*here, "app_status").value["stage"], "needs_setup");
}

// The other computer, still running after a pause long enough for its renewals to lapse (a
// computer asleep, a stalled share), finds the folder taken over: it stops writing at once and
// says so; what it confirmed before is all there, and the database is whole.
TEST_F(TwoComputers, AHolderTakenOverStopsWritingAndKeepsWhatItConfirmed) {
  std::unique_ptr<HeadlessProcess> other = start_other();
  ASSERT_TRUE(answer_of(*other, set_up_line()).contains("ok"));
  for (const char* name : {"Uno", "Dos", "Tres"}) ASSERT_TRUE(answer_of(*other, create_line(name)).contains("ok"));

  std::unique_ptr<backend::Backend> here = start_here();
  EXPECT_EQ(holder_seen(*here)["lapsed"], false);
  ::kill(other->pid(), SIGSTOP);
  ASSERT_TRUE(testing::eventually([&] { return holder_seen(*here)["lapsed"] == true; })) << "lapsed";
  const ports::Reply taken = call(*here, "take_over_data_folder");
  ASSERT_EQ(taken.kind, ports::Reply::Kind::Ok) << taken.text;
  ::kill(other->pid(), SIGCONT);

  // Told, naming this computer.
  std::optional<json> told;
  while (!told) {
    const std::optional<std::string> line = other->line();
    ASSERT_TRUE(line) << "no word of the take-over";
    const json parsed = json::parse(*line);
    if (parsed.value("event", "") == backend::kDataFolderTakenEvent) told = parsed["payload"];
  }
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  EXPECT_EQ((*told)["computer"], host);
  // Nothing more is written there: every call refused, the status says so.
  const json refused = answer_of(*other, create_line("Cuatro"));
  EXPECT_FALSE(refused.contains("ok")) << refused.dump();
  EXPECT_NE(refused.dump().find("opened on another computer"), std::string::npos) << refused.dump();
  const json status = answer_of(*other, {{"cmd", "app_status"}});
  EXPECT_EQ(status["ok"]["stage"], "taken") << status.dump();
  EXPECT_EQ(other->wait_exit(), 0);
  // Its identity never placed back over this process's (renewed meanwhile).
  EXPECT_NE(testing::read_file(data_ / app::kDataFolderLockName).find("\npid " + std::to_string(::getpid()) + "\n"),
            std::string::npos);

  // Here: every archive it confirmed, and a whole database.
  ASSERT_EQ(call(*here, "unlock", json{{"password", kPassword}}.dump()).kind, ports::Reply::Kind::Ok);
  const ports::Reply archives = call(*here, "list_archives");
  ASSERT_EQ(archives.kind, ports::Reply::Kind::Ok) << archives.text;
  std::vector<std::string> names;
  for (const auto& archive : archives.value) names.push_back(archive["display_name"].get<std::string>());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Dos", "Tres", "Uno"}));
  auto guard = here->state().lock();
  db::Stmt check = guard->open_db->db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
}

// The other computer stopped (a computer suspended) with a save waiting on its input, taken over
// here, a save confirmed here, then continued: its waiting save is refused as every call after it,
// it says that it was taken over, and every save confirmed here is in the database.
TEST_F(TwoComputers, ASaveWaitingThroughAPauseNeverUndoesTheTakersSave) {
  std::unique_ptr<HeadlessProcess> other = start_other();
  ASSERT_TRUE(answer_of(*other, set_up_line()).contains("ok"));
  ASSERT_TRUE(answer_of(*other, create_line("A-1")).contains("ok"));

  std::unique_ptr<backend::Backend> here = start_here();
  EXPECT_EQ(holder_seen(*here)["lapsed"], false);
  ::kill(other->pid(), SIGSTOP);
  other->send(create_line("A-2").dump());
  ASSERT_TRUE(testing::eventually([&] { return holder_seen(*here)["lapsed"] == true; })) << "lapsed";
  const ports::Reply taken = call(*here, "take_over_data_folder");
  ASSERT_EQ(taken.kind, ports::Reply::Kind::Ok) << taken.text;
  ASSERT_EQ(call(*here, "unlock", json{{"password", kPassword}}.dump()).kind, ports::Reply::Kind::Ok);
  const ports::Reply saved = call(*here, "create_archive", create_line("B-1")["args"].dump());
  ASSERT_EQ(saved.kind, ports::Reply::Kind::Ok) << saved.text;
  ::kill(other->pid(), SIGCONT);

  // Its waiting save and what it says, in the order it prints them.
  std::optional<json> answered;
  bool told = false;
  while (!answered || !told) {
    const std::optional<std::string> line = other->line();
    ASSERT_TRUE(line) << "no answer, or no word of the take-over";
    const json parsed = json::parse(*line);
    if (!parsed.contains("event")) {
      answered = parsed;
    } else if (parsed["event"] == backend::kDataFolderTakenEvent) {
      told = true;
    }
  }
  EXPECT_FALSE(answered->contains("ok")) << answered->dump();
  const json refused = answer_of(*other, create_line("A-3"));
  EXPECT_NE(refused.dump().find("opened on another computer"), std::string::npos) << refused.dump();
  EXPECT_EQ(answered->dump(), refused.dump()) << "refused as every call after it";
  EXPECT_EQ(answer_of(*other, {{"cmd", "app_status"}})["ok"]["stage"], "taken");
  EXPECT_EQ(other->wait_exit(), 0);

  const ports::Reply archives = call(*here, "list_archives");
  ASSERT_EQ(archives.kind, ports::Reply::Kind::Ok) << archives.text;
  std::vector<std::string> names;
  for (const auto& archive : archives.value) names.push_back(archive["display_name"].get<std::string>());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"A-1", "B-1"}));
  // As a later reader of the file finds it, not this connection's pages alone.
  ASSERT_EQ(call(*here, "lock").kind, ports::Reply::Kind::Ok);
  ASSERT_EQ(call(*here, "unlock", json{{"password", kPassword}}.dump()).kind, ports::Reply::Kind::Ok);
  const ports::Reply again = call(*here, "list_archives");
  EXPECT_EQ(again.value.size(), 2u) << again.text;
  auto guard = here->state().lock();
  db::Stmt check = guard->open_db->db.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check.step());
  EXPECT_EQ(check.column_text(0), "ok");
}

}  // namespace
}  // namespace pendrel::headless
