#include "app/data_folder_hold.h"

#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <thread>
#include <atomic>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "core/db/db.h"
#include "core/util/app_error.h"
#include "core/util/files.h"
#include "core/util/proc_files.h"
#include "platform/machine_id/machine_id.h"
#include "testing/eventually.h"
#include "testing/folder_claimant.h"
#include "testing/small_disk.h"
#include "testing/temp_dir.h"

namespace pendrel::app {
namespace {

namespace fs = std::filesystem;
using testing::Claimant;

// Whether another process could take the folder now.
bool free_for_another(const fs::path& data_dir) { return Claimant(data_dir).admitted(); }

std::string lock_text(const fs::path& data_dir) { return testing::read_file(data_dir / kDataFolderLockName); }

// Short times of the hold for one test.
class ShortHoldTiming {
 public:
  explicit ShortHoldTiming(HoldTiming timing = {std::chrono::milliseconds(50), std::chrono::milliseconds(600)}) {
    set_hold_timing(timing);
  }
  ~ShortHoldTiming() { set_hold_timing({}); }
};

// An identity of another computer, as its lock file holds it (`renewal`: its counter).
std::string elsewhere_identity(int renewal = 0) {
  const std::string machine = platform::machine_id().value_or("");
  return std::string("pendrel holder\nhost old-laptop\n") +
         (machine.empty() ? "" : "machine " + std::string(64, 'e') + "\n") +
         "boot another-boot\npid 4242\nstart 99\nsince 1700000000\nrenewal " + std::to_string(renewal) + "\n";
}

TEST(DataFolderHold, HoldsOfOneProcessShareTheHoldUntilTheLastGoes) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  {
    auto first = DataFolderHold::take(data);
    struct stat info {};
    ASSERT_EQ(::stat(data.c_str(), &info), 0) << "a missing folder is made";
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    // The same folder by another name, within this process: the same hold.
    fs::create_directory_symlink(data, dir / "link");
    auto second = DataFolderHold::take(dir / "link");
    EXPECT_NE(lock_text(data).find("\npid " + std::to_string(::getpid()) + "\n"), std::string::npos);
    first.reset();
    EXPECT_TRUE(fs::exists(data / kDataFolderLockName)) << "still held by the second";
  }
  // Let go: the identity goes with the hold, and another process may take the folder.
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{});
  EXPECT_TRUE(free_for_another(data));
}

TEST(DataFolderHold, ASecondProcessIsRefusedWhateverBecameOfTheLockFile) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& data_dir);
  } cases[] = {
      {"as it is", [](const fs::path&) {}},
      {"the lock file removed", [](const fs::path& data) { fs::remove(data / kDataFolderLockName); }},
      {"a file renamed over the lock file",
       [](const fs::path& data) {
         testing::write_file(data / "synced", "");
         fs::rename(data / "synced", data / kDataFolderLockName);
       }},
      {"the lock file emptied", [](const fs::path& data) { testing::write_file(data / kDataFolderLockName, ""); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    Claimant holder(data);
    ASSERT_TRUE(holder.admitted());
    c.change(data);
    Claimant second(data);
    EXPECT_EQ(second.said(), 'n');
    EXPECT_EQ(Claimant(dir / "data/.").said(), 'n') << "by another spelling of the path";
    holder.end();
    EXPECT_TRUE(free_for_another(data)) << "once the holder has ended";
  }
}

TEST(DataFolderHold, AnIdentityWhoseProcessIsGoneBlocksNothing) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  {
    Claimant killed(data);
    ASSERT_TRUE(killed.admitted());
    killed.kill_hard();
  }
  ASSERT_NE(lock_text(data).find("pendrel holder"), std::string::npos) << "a killed holder leaves its identity";
  // And a start killed while it placed its identity leaves the file it wrote first.
  testing::write_file(data / ".pendrel.lock-999999999-new-1f", "pendrel holder\n");
  testing::write_file(data / ".pendrel.lock-999999999-stale-2e", "pendrel holder\n");
  Claimant next(data);
  EXPECT_TRUE(next.admitted());
  EXPECT_NE(lock_text(data).find("\npid " + std::to_string(next.pid()) + "\n"), std::string::npos);
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{kDataFolderLockName}) << "nothing left beside it";
}

// The lock file is made through the same calls as every placed file, so that a folder that
// refuses changes refuses it too, and one that cannot rename without replacing still gets it
// whole through a second name.
TEST(DataFolderHold, TheLockFileIsPlacedThroughTheFoldersCalls) {
  struct Case {
    const char* what;
    std::function<void()> fault;
    char said;
  } cases[] = {
      {"a folder that refuses changes", [] { util::refuse_folder_changes_for_tests(EROFS); }, 'e'},
      {"a folder that cannot rename without replacing", [] { util::refuse_rename_flags_for_tests(RENAME_NOREPLACE); },
       'y'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    Claimant starter(data, c.fault);
    EXPECT_EQ(starter.said(), c.said);
    if (c.said == 'y') {
      EXPECT_NE(lock_text(data).find("\npid " + std::to_string(starter.pid()) + "\n"), std::string::npos);
      EXPECT_EQ(testing::names_in(data), std::vector<std::string>{kDataFolderLockName});
    } else {
      EXPECT_EQ(testing::names_in(data), std::vector<std::string>{}) << "nothing left of the claim";
    }
  }
}

// The identities a lock file may hold when no process has the folder locked, as another view of
// the folder or a file copied in from elsewhere leaves it.
TEST(DataFolderHold, OnlyTheIdentityOfARunningProcessRefuses) {
  std::string host(256, '\0');
  ::gethostname(host.data(), host.size() - 1);
  host.resize(std::strlen(host.c_str()));
  std::string boot;
  std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);

  // Fields of a process's stat line: 3 its state, 22 its start time.
  const auto stat_field = [](pid_t pid, int wanted) {
    std::string line;
    std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/stat"), line);
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= wanted; ++i) fields >> field;
    return field;
  };
  // A running process (it holds a folder of its own), and its start time.
  testing::TempDir elsewhere;
  Claimant bystander(elsewhere / "data");
  ASSERT_TRUE(bystander.admitted());
  const std::string pid = std::to_string(bystander.pid()), start = stat_field(bystander.pid(), 22);
  // A process that has ended, not yet reaped by its parent.
  const pid_t ended = ::fork();
  if (ended == 0) ::_exit(0);
  ASSERT_TRUE(testing::eventually([&] { return stat_field(ended, 3) == "Z"; }));
  const std::string ended_start = stat_field(ended, 22);
  // A process whose first thread has ended while another of its threads still runs (a killed
  // program still tearing down): what it holds open is not let go yet.
  static int lingering_input = -1;
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  const pid_t lingering = ::fork();
  if (lingering == 0) {
    ::close(input[1]);
    lingering_input = input[0];
    pthread_t last;
    const auto read_to_end = [](void*) -> void* {
      char c;
      while (::read(lingering_input, &c, 1) > 0) {
      }
      return nullptr;
    };
    if (::pthread_create(&last, nullptr, read_to_end, nullptr) != 0) ::_exit(1);
    // This thread alone ends, unwinding nothing (the test's frames are below it).
    ::syscall(SYS_exit, 0);
  }
  ::close(input[0]);
  ASSERT_TRUE(testing::eventually([&] { return stat_field(lingering, 3) == "Z"; }));
  const std::string lingering_start = stat_field(lingering, 22);
  const auto identity = [](const std::string& host, const std::string& boot, const std::string& pid,
                           const std::string& start, const std::string& machine = "") {
    return "pendrel holder\nhost " + host + (machine.empty() ? "" : "\nmachine " + machine) + "\nboot " + boot +
           "\npid " + pid + "\nstart " + start + "\n";
  };
  const std::string machine = platform::machine_id().value_or("");

  struct Case {
    const char* what;
    std::string text;
    bool refused;
  } cases[] = {
      {"a running process", identity(host, boot, pid, start), true},
      {"its id given to a later process", identity(host, boot, pid, start + "1"), false},
      {"a process that has ended", identity(host, boot, "999999999", start), false},
      {"one that has ended, not yet reaped", identity(host, boot, std::to_string(ended), ended_start), false},
      {"one whose first thread has ended while another runs",
       identity(host, boot, std::to_string(lingering), lingering_start), true},
      {"this computer before its restart", identity(host, "another-boot", pid, start), false},
      {"another computer", identity(host + "-elsewhere", "another-boot", pid, start), true},
      {"another computer of the same name", identity(host, "another-boot", pid, start, std::string(64, 'e')),
       !machine.empty()},
      // Told by its machine id where the system has one, else by its name.
      {"this computer, renamed, before its restart", identity(host + "-renamed", "another-boot", pid, start, machine),
       machine.empty()},
      {"no identity (an earlier version's lock file)", "", false},
      {"a damaged one", "pendrel holder\npid x\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    fs::create_directory(data);
    testing::write_file(data / kDataFolderLockName, c.text);
    Claimant second(data);
    EXPECT_EQ(second.said(), c.refused ? 'n' : 'y');
    if (c.refused) {
      EXPECT_EQ(lock_text(data), c.text) << "a live identity is left alone";
    }
  }
  ::waitpid(ended, nullptr, 0);
  ::close(input[1]);
  ::waitpid(lingering, nullptr, 0);
}

// Where this computer's processes cannot be looked at (no /proc), no identity of this computer
// is taken for gone, and nothing a claim left is taken for a gone process's.
TEST(DataFolderHold, WithoutTheProcessFilesAHolderOfThisComputerRefuses) {
  testing::TempDir dir;
  const fs::path data = dir / "data", no_proc = dir / "no-proc";
  fs::create_directories(no_proc);
  {
    Claimant killed(data);
    ASSERT_TRUE(killed.admitted());
    killed.kill_hard();
  }
  testing::write_file(data / ".pendrel.lock-999999999-new-1f", "pendrel holder\n");
  const std::string left = lock_text(data);
  EXPECT_EQ(Claimant(data, [&] { util::set_proc_root_for_tests(no_proc); }).said(), 'n');
  EXPECT_EQ(lock_text(data), left);
  EXPECT_TRUE(fs::exists(data / ".pendrel.lock-999999999-new-1f"));
  // Looked at again, the same identity is known gone.
  EXPECT_TRUE(free_for_another(data));
}

// There, such a holder is named as one whose running cannot be seen, judged by its renewals as
// one of another computer, and taken over once they have lapsed and the lawyer confirmed: a
// crashed Pendrel of this computer does not keep the folder for good.
TEST(DataFolderHold, WithoutTheProcessFilesALapsedHolderOfThisComputerCanBeTakenOver) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data", no_proc = dir / "no-proc";
  fs::create_directories(no_proc);
  {
    Claimant crashed(data, [&] { util::set_proc_root_for_tests(no_proc); });
    ASSERT_TRUE(crashed.admitted());
    crashed.kill_hard();
  }
  const std::string left = lock_text(data);
  util::set_proc_root_for_tests(no_proc);
  std::optional<DataFolderHolder> first = DataFolderHold::holder_of(data);
  std::optional<DataFolderHolder> holder;
  const bool lapsed = testing::eventually([&] {
    holder = DataFolderHold::holder_of(data);
    return holder && holder->lapsed;
  });
  std::unique_ptr<DataFolderHold> taken = lapsed ? DataFolderHold::take_over(data, *holder) : nullptr;
  const std::string now = lock_text(data);
  taken.reset();
  util::set_proc_root_for_tests({});
  ASSERT_TRUE(first);
  EXPECT_FALSE(first->elsewhere);
  EXPECT_TRUE(first->cannot_look);
  EXPECT_FALSE(first->lapsed);
  EXPECT_FALSE(first->renewal_seen);
  EXPECT_TRUE(first->lapses_in.has_value());
  ASSERT_TRUE(lapsed);
  EXPECT_NE(now, left);
  EXPECT_NE(now.find("\npid " + std::to_string(::getpid()) + "\n"), std::string::npos) << now;
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{}) << "let go as any hold";
}

// Who holds a folder, as the held screen names it, and the take-over of another computer's
// identity that the lawyer confirmed: never of a holder of this computer, nor of an identity
// other than the one shown.
TEST(DataFolderHold, AnotherComputersHolderIsNamedAndCanBeTakenOver) {
  ShortHoldTiming timing;
  const std::string elsewhere = elsewhere_identity();
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  testing::write_file(data / kDataFolderLockName, elsewhere);

  const std::optional<DataFolderHolder> seen_first = DataFolderHold::holder_of(data);
  ASSERT_TRUE(seen_first);
  EXPECT_EQ(seen_first->computer, "old-laptop");
  EXPECT_EQ(seen_first->since, 1700000000);
  EXPECT_EQ(seen_first->last_seen, 1700000000) << "as its lock file says, where no renewal was seen here";
  EXPECT_TRUE(seen_first->elsewhere);
  EXPECT_FALSE(seen_first->same_name);
  EXPECT_FALSE(seen_first->lapsed) << "not before the bound has passed unrenewed";
  EXPECT_TRUE(seen_first->renews);
  EXPECT_FALSE(seen_first->renewal_seen) << "nothing seen of it here yet";
  EXPECT_TRUE(seen_first->lapses_in.has_value());
  EXPECT_LE(seen_first->lapses_in.value_or(std::chrono::hours(1)), std::chrono::milliseconds(600));
  EXPECT_EQ(DataFolderHold::take_over(data, *seen_first), nullptr) << "not taken over before it lapsed";
  EXPECT_EQ(Claimant(data).said(), 'n') << "refused while not taken over";
  std::optional<DataFolderHolder> holder;
  ASSERT_TRUE(testing::eventually([&] {
    holder = DataFolderHold::holder_of(data);
    return holder && holder->lapsed;
  }));

  // The identity changed since it was shown: nothing is taken over.
  DataFolderHolder shown = *holder;
  shown.text += "\n";
  EXPECT_EQ(DataFolderHold::take_over(data, shown), nullptr);
  EXPECT_EQ(lock_text(data), elsewhere);
  {
    auto taken = DataFolderHold::take_over(data, *holder);
    ASSERT_NE(taken, nullptr);
    const std::optional<DataFolderHolder> now = DataFolderHold::holder_of(data);
    ASSERT_TRUE(now);
    EXPECT_FALSE(now->elsewhere);
    EXPECT_NE(lock_text(data).find("\npid " + std::to_string(::getpid()) + "\n"), std::string::npos);
    EXPECT_TRUE(now->since.has_value());
  }
  EXPECT_FALSE(DataFolderHold::holder_of(data).has_value()) << "let go as any hold";

  // A live holder of this computer is never taken over.
  Claimant live(data);
  ASSERT_TRUE(live.admitted());
  const std::optional<DataFolderHolder> running = DataFolderHold::holder_of(data);
  ASSERT_TRUE(running);
  EXPECT_FALSE(running->elsewhere);
  EXPECT_EQ(DataFolderHold::take_over(data, *running), nullptr);
}

// The identity without its renewal: what earlier versions read of it.
std::string without_renewal(const std::string& text) {
  std::istringstream lines(text);
  std::string line, kept;
  while (std::getline(lines, line)) {
    if (!line.starts_with("renewal ") && !line.starts_with("renewed ")) kept += line + "\n";
  }
  return kept;
}

unsigned long long renewal_of(const std::string& text) {
  const std::size_t at = text.find("\nrenewal ");
  return at == std::string::npos ? 0 : std::stoull(text.substr(at + 9));
}

// A holder shows that it lives: its identity is renewed (a growing counter), placed whole each
// time, and the fields that earlier versions read stay as they were.
TEST(DataFolderHold, AHolderRenewsItsIdentityWholeKeepingWhatEarlierReadersRead) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  Claimant holder(data);
  ASSERT_TRUE(holder.admitted());
  const std::string first = lock_text(data);
  unsigned long long last = renewal_of(first);
  int renewals = 0;
  ASSERT_TRUE(testing::eventually([&] {
    const std::string now = lock_text(data);
    EXPECT_EQ(without_renewal(now), without_renewal(first));
    EXPECT_TRUE(now.ends_with("\n")) << now;
    const unsigned long long renewal = renewal_of(now);
    EXPECT_GE(renewal, last);
    renewals += renewal > last;
    last = renewal;
    return renewals >= 3;
  }));
  holder.end();
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{}) << "the renewed identity goes with the hold";
}

// An identity of another computer is taken for gone only once no renewal of it has been seen
// over the bound, by this process's own clock: one that keeps being renewed never lapses,
// whatever times it writes. One that bears this computer's name is still another computer.
TEST(DataFolderHold, AnotherComputersHolderLapsesOnlyWithoutRenewals) {
  ShortHoldTiming timing({std::chrono::milliseconds(50), std::chrono::milliseconds(400)});
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  char host[256] = {};
  ::gethostname(host, sizeof host - 1);
  // Renewed as the other computer does, with a clock far behind this one's.
  const auto renewed = [&](int renewal) {
    std::string text = elsewhere_identity(renewal);
    text.replace(text.find("old-laptop"), 10, host);
    testing::write_file(dir / "renewed", text + "renewed 1000\n");
    fs::rename(dir / "renewed", data / kDataFolderLockName);
  };
  renewed(0);
  const auto from = std::chrono::steady_clock::now();
  int renewal = 0;
  while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(1500)) {
    renewed(++renewal);
    const std::optional<DataFolderHolder> seen = DataFolderHold::holder_of(data);
    ASSERT_TRUE(seen);
    ASSERT_FALSE(seen->lapsed) << "renewed " << renewal << " times";
    EXPECT_TRUE(seen->elsewhere);
    EXPECT_TRUE(seen->same_name);
    EXPECT_EQ(seen->computer, host);
    // Seen renewed here: when, by this computer's clock.
    if (renewal > 1) {
      EXPECT_GT(seen->last_seen.value_or(0), 1700000000);
      EXPECT_TRUE(seen->renewal_seen);
    }
  }
  ASSERT_TRUE(testing::eventually([&] { return DataFolderHold::holder_of(data)->lapsed; }))
      << "lapsed once its renewals stopped";
}

// A holder that finds its identity replaced by another computer's (the folder taken over
// there) places nothing any more, says so once, and leaves that identity at its end.
TEST(DataFolderHold, AHolderTakenOverByAnotherComputerStopsForGoodAndSaysSo) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  auto hold = DataFolderHold::try_take(data);
  ASSERT_NE(hold, nullptr);
  std::promise<DataFolderHolder> told;
  std::atomic<int> times{0};
  hold->when_taken_over([&](const DataFolderHolder& by) {
    if (times++ == 0) told.set_value(by);
  });
  const std::string theirs = elsewhere_identity(3);
  testing::write_file(dir / "theirs", theirs);
  fs::rename(dir / "theirs", data / kDataFolderLockName);
  auto by = told.get_future();
  ASSERT_EQ(by.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const DataFolderHolder taker = by.get();
  EXPECT_EQ(taker.computer, "old-laptop");
  EXPECT_TRUE(taker.elsewhere);
  // Over many renewals, nothing placed back.
  const auto from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(500)) {
    ASSERT_EQ(lock_text(data), theirs);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asked again afterwards: told at once.
  std::atomic<bool> again{false};
  hold->when_taken_over([&](const DataFolderHolder&) { again = true; });
  EXPECT_TRUE(again);
  hold.reset();
  EXPECT_EQ(lock_text(data), theirs) << "left in place at the end";
  EXPECT_EQ(times, 1);
}

// Another computer's identity placed whole over the lock file, as a take-over there places it.
void place_theirs(const fs::path& data_dir, const std::string& text) {
  const fs::path aside = data_dir.parent_path() / "theirs";
  testing::write_file(aside, text);
  fs::rename(aside, data_dir / kDataFolderLockName);
}

// A data folder held by another computer whose renewals have lapsed, as holder_of names it then.
std::optional<DataFolderHolder> lapsed_holder(const fs::path& data_dir) {
  fs::create_directory(data_dir);
  place_theirs(data_dir, elsewhere_identity(0));
  std::optional<DataFolderHolder> holder;
  if (!testing::eventually([&] {
        holder = DataFolderHold::holder_of(data_dir);
        return holder && holder->lapsed;
      })) {
    return std::nullopt;
  }
  return holder;
}

// A holder stopped between its look at the lock file and its placing (a computer suspended just
// then) while another computer took the folder over: it never places its identity over the
// taker's, whether it was renewing or placing its identity again, and stops as taken over.
TEST(DataFolderHold, AHolderNeverPlacesOverATakeOverThatCameAfterItsLook) {
  const auto remove_lock = [](const fs::path& data) { fs::remove(data / kDataFolderLockName); };
  const auto damage_lock = [](const fs::path& data) { testing::write_file(data / kDataFolderLockName, "pendrel"); };
  struct Case {
    const char* what;
    bool exchange;                                 // whether the file system can swap two files
    std::function<void(const fs::path&)> change;  // what makes it place; none: its renewal
  } cases[] = {
      {"its renewal", true, {}},
      {"its renewal, where files cannot be swapped", false, {}},
      {"its identity placed again where removed", true, remove_lock},
      {"its identity placed again over a damaged one", true, damage_lock},
      {"its identity placed again over a damaged one, where files cannot be swapped", false, damage_lock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Without a change, its renewal places; else only the change does.
    ShortHoldTiming timing({c.change ? std::chrono::hours(1) : std::chrono::milliseconds(50),
                            std::chrono::milliseconds(600)});
    if (!c.exchange) util::refuse_rename_flags_for_tests(RENAME_EXCHANGE);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    auto hold = DataFolderHold::try_take(data);
    ASSERT_NE(hold, nullptr);
    std::promise<DataFolderHolder> told;
    hold->when_taken_over([&](const DataFolderHolder& by) { told.set_value(by); });
    const std::string theirs = elsewhere_identity(7);
    std::atomic<bool> placed{false};
    set_identity_change_probe([&] {
      if (!placed.exchange(true)) place_theirs(data, theirs);
    });
    if (c.change) c.change(data);
    auto by = told.get_future();
    const bool was_told = by.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    set_identity_change_probe({});
    util::refuse_rename_flags_for_tests(0);
    if (!was_told) {
      ADD_FAILURE() << "no word of the take-over; the lock file holds: " << lock_text(data);
      continue;
    }
    EXPECT_EQ(by.get().computer, "old-laptop");
    EXPECT_EQ(lock_text(data), theirs);
    hold.reset();
    EXPECT_EQ(lock_text(data), theirs) << "left in place at the end";
    EXPECT_EQ(testing::names_in(data), std::vector<std::string>{kDataFolderLockName}) << "nothing left beside it";
  }
}

// A running holder of this computer found in its place (one that started through another view
// while the lock file was removed) holds the folder now: the holder stops rather than take it
// back, so that one of the two writes.
TEST(DataFolderHold, AHolderFindingARunningHolderOfThisComputerInItsPlaceStops) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  Claimant other(dir / "other");  // before this process holds a folder, which a child would inherit
  ASSERT_TRUE(other.admitted());
  const std::string running = lock_text(dir / "other");
  const fs::path data = dir / "data";
  auto hold = DataFolderHold::try_take(data);
  ASSERT_NE(hold, nullptr);
  std::promise<DataFolderHolder> told;
  hold->when_taken_over([&](const DataFolderHolder& by) { told.set_value(by); });
  place_theirs(data, running);
  auto by = told.get_future();
  ASSERT_EQ(by.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_FALSE(by.get().elsewhere);
  EXPECT_EQ(lock_text(data), running);
}

// A holder that ends just as another computer takes the folder over (stopped between its look
// and the removal of its identity) leaves the taker's identity in place.
TEST(DataFolderHold, AHolderEndingAsItIsTakenOverLeavesTheTakersIdentity) {
  for (const bool exchange : {true, false}) {
    SCOPED_TRACE(exchange ? "files can be swapped" : "files cannot be swapped");
    ShortHoldTiming timing({std::chrono::hours(1), std::chrono::milliseconds(600)});
    if (!exchange) util::refuse_rename_flags_for_tests(RENAME_EXCHANGE);
    testing::TempDir dir;
    const fs::path data = dir / "data";
    auto hold = DataFolderHold::try_take(data);
    ASSERT_NE(hold, nullptr);
    const std::string theirs = elsewhere_identity(7);
    set_identity_change_probe([&] { place_theirs(data, theirs); });
    hold.reset();
    set_identity_change_probe({});
    util::refuse_rename_flags_for_tests(0);
    EXPECT_EQ(lock_text(data), theirs);
    EXPECT_EQ(testing::names_in(data), std::vector<std::string>{kDataFolderLockName});
  }
}

// A take-over whose holder renewed its identity just as it was given up (after the look that
// found it lapsed) leaves that renewal in place and is refused.
TEST(DataFolderHold, ATakeOverLeavesARenewalThatCameAfterItsLook) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const std::optional<DataFolderHolder> holder = lapsed_holder(data);
  ASSERT_TRUE(holder);
  const std::string renewed = elsewhere_identity(1);
  set_stale_identity_probe([&] { place_theirs(data, renewed); });
  auto taken = DataFolderHold::take_over(data, *holder);
  set_stale_identity_probe({});
  EXPECT_EQ(taken, nullptr);
  EXPECT_EQ(lock_text(data), renewed);
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{kDataFolderLockName});
}

// The holder given up, stopped between its look and its renewal, may place its renewal over the
// taker's identity where the file system cannot swap files: the taker places its identity again,
// and that holder finds it at its next look and stops. Nothing else is a take-over.
TEST(DataFolderHold, ATakerPlacesItsIdentityAgainOverALateRenewalOfTheHolderItGaveUp) {
  ShortHoldTiming timing({std::chrono::hours(1), std::chrono::milliseconds(600)});
  testing::TempDir dir;
  const fs::path data = dir / "data";
  const std::optional<DataFolderHolder> holder = lapsed_holder(data);
  ASSERT_TRUE(holder);
  auto hold = DataFolderHold::take_over(data, *holder);
  ASSERT_NE(hold, nullptr);
  std::atomic<int> told{0};
  hold->when_taken_over([&](const DataFolderHolder&) { ++told; });
  const std::string mine = lock_text(data);

  place_theirs(data, elsewhere_identity(1));
  EXPECT_TRUE(testing::eventually([&] { return lock_text(data) == mine; })) << "placed again";
  EXPECT_EQ(told, 0);
  // Another holder of that computer is a take-over.
  std::string another = elsewhere_identity(1);
  another.replace(another.find("pid 4242"), 8, "pid 4343");
  place_theirs(data, another);
  EXPECT_TRUE(testing::eventually([&] { return told == 1; }));
  EXPECT_EQ(lock_text(data), another);
}

// An earlier version's identity carries no renewals, so it never shows that it runs: it is named
// as such, and offered only as any other once its text has stayed for the bound. Placing its
// identity again after the take-over, it shows that it runs after all: the taker gives the
// folder up to it rather than have both write.
TEST(DataFolderHold, AnEarlierVersionsHolderPlacingItsIdentityAgainGetsTheFolderBack) {
  ShortHoldTiming timing({std::chrono::hours(1), std::chrono::milliseconds(600)});
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  const std::string earlier = without_renewal(elsewhere_identity());
  place_theirs(data, earlier);
  std::optional<DataFolderHolder> holder = DataFolderHold::holder_of(data);
  ASSERT_TRUE(holder);
  EXPECT_FALSE(holder->renews);
  EXPECT_TRUE(holder->elsewhere);
  EXPECT_FALSE(holder->lapsed);
  ASSERT_TRUE(testing::eventually([&] {
    holder = DataFolderHold::holder_of(data);
    return holder && holder->lapsed;
  }));
  auto hold = DataFolderHold::take_over(data, *holder);
  ASSERT_NE(hold, nullptr);
  std::promise<DataFolderHolder> told;
  hold->when_taken_over([&](const DataFolderHolder& by) { told.set_value(by); });
  place_theirs(data, earlier);
  auto by = told.get_future();
  ASSERT_EQ(by.wait_for(std::chrono::seconds(30)), std::future_status::ready) << lock_text(data);
  EXPECT_EQ(by.get().computer, "old-laptop");
  EXPECT_EQ(lock_text(data), earlier);
  hold.reset();
  EXPECT_EQ(lock_text(data), earlier) << "left in place at the end";
}

// The rows of table t in the folder's database, as another connection reads them.
std::vector<std::string> rows_of(const fs::path& data) {
  db::Db reader = db::Db::open(data / "pendrel.db");
  db::Stmt rows = reader.prepare("SELECT x FROM t ORDER BY rowid");
  std::vector<std::string> out;
  while (rows.step()) out.push_back(rows.column_text(0));
  return out;
}

// A holder stopped before its keeper looked (a computer suspended), woken after another computer
// took the folder over: once its identity was placed longer ago than it trusts, every commit
// reads the lock file first. The first that finds the take-over is rolled back and refused, it
// says that it was taken over, and nothing commits after it, on any connection.
TEST(DataFolderHold, ACommitOfAHolderTakenOverUnseenIsRolledBackAndRefused) {
  ShortHoldTiming timing({std::chrono::milliseconds(50), std::chrono::milliseconds(600)});
  testing::TempDir dir;
  const fs::path data = dir / "data";
  std::promise<DataFolderHolder> told;  // outlives the hold's keeper, which tells it
  auto hold = DataFolderHold::try_take(data);
  ASSERT_NE(hold, nullptr);
  db::Db db = db::Db::open(data / "pendrel.db");
  db.exec("CREATE TABLE t(x TEXT)");
  db.exec("INSERT INTO t VALUES ('mine')");
  hold->when_taken_over([&](const DataFolderHolder& by) { told.set_value(by); });
  // The keeper stopped at its next renewal, before it places anything: it looks no more, until
  // the test lets it go on (also where it fails before).
  std::promise<void> resume;
  std::shared_future<void> resumed = resume.get_future().share();
  const auto stopped = std::make_shared<std::atomic<bool>>(false);
  set_identity_change_probe([resumed, stopped] {
    if (!stopped->exchange(true)) resumed.wait();
  });
  struct Resume {
    std::promise<void>& resume;
    ~Resume() {
      resume.set_value();
      set_identity_change_probe({});
    }
  };
  std::optional<Resume> go_on{std::in_place, resume};
  ASSERT_TRUE(testing::eventually([&] { return stopped->load(); }));
  place_theirs(data, elsewhere_identity(3));
  // Commits still trusted go on (no taker takes over so soon); the first untrusted one reads.
  int saved = 0;
  std::string refusal;
  ASSERT_TRUE(testing::eventually([&] {
    try {
      db::Tx tx(db);
      db::Stmt insert = db.prepare("INSERT INTO t VALUES (?1)");
      insert.bind(1, "saved " + std::to_string(saved)).run();
      tx.commit();
      ++saved;
      return false;
    } catch (const db::Error& e) {
      refusal = e.what();
      return true;
    }
  })) << "every commit went on";
  EXPECT_NE(refusal.find(db::kCommitRefusedText), std::string::npos) << refusal;
  EXPECT_FALSE(db.in_transaction()) << "rolled back";
  auto by = told.get_future();
  ASSERT_EQ(by.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "said at that commit";
  EXPECT_EQ(by.get().computer, "old-laptop");
  // Nothing more: a single statement, another connection on the folder.
  EXPECT_THROW(db.exec("INSERT INTO t VALUES ('later')"), db::Error);
  db::Db other = db::Db::open(data / "pendrel.db");
  EXPECT_THROW(other.exec("INSERT INTO t VALUES ('other')"), db::Error);
  EXPECT_EQ(rows_of(data).size(), static_cast<std::size_t>(saved + 1));
  go_on.reset();
  hold.reset();
  EXPECT_EQ(lock_text(data), elsewhere_identity(3)) << "the taker's left in place";
  // Let go: the folder's database is no longer guarded here.
  other.exec("INSERT INTO t VALUES ('after')");
}

// An earlier version on another computer keeps writing its database (its own connection), with
// an identity that never renews: it shows that it runs all the same, and is never offered for a
// take-over; once it stops writing it is, after the bound. Taken over, its writes give the folder
// back to it; this process's own writes do not.
TEST(DataFolderHold, AnEarlierVersionThatKeepsWritingIsNeverOfferedAndGetsTheFolderBack) {
  const std::chrono::milliseconds lapse(600);
  ShortHoldTiming timing({std::chrono::hours(1), lapse});
  testing::TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directory(data);
  {
    db::Db made = db::Db::open(data / "pendrel.db");
    made.exec("CREATE TABLE t(x TEXT)");
  }
  const std::string earlier = without_renewal(elsewhere_identity());
  place_theirs(data, earlier);
  // The earlier version, saving every 50 ms while `writing`: through the engine alone, as
  // another process does, never through this process's connections.
  std::atomic<bool> writing{true}, done{false};
  std::atomic<int> writes{0};
  std::thread earlier_pendrel([&] {
    sqlite3* theirs = nullptr;
    if (sqlite3_open_v2((data / "pendrel.db").c_str(), &theirs, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) return;
    sqlite3_busy_timeout(theirs, 5000);
    while (!done) {
      if (writing && sqlite3_exec(theirs, "INSERT INTO t VALUES ('theirs')", nullptr, nullptr, nullptr) == SQLITE_OK) {
        ++writes;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    sqlite3_close_v2(theirs);
  });
  struct Join {
    std::atomic<bool>& done;
    std::thread& thread;
    ~Join() {
      done = true;
      thread.join();
    }
  } join{done, earlier_pendrel};

  const auto from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - from < 3 * lapse) {
    const std::optional<DataFolderHolder> holder = DataFolderHold::holder_of(data);
    ASSERT_TRUE(holder);
    ASSERT_FALSE(holder->lapsed) << "offered while it writes";
    ASSERT_EQ(DataFolderHold::take_over(data, *holder), nullptr);
  }
  ASSERT_GT(writes.load(), 10);
  writing = false;
  std::optional<DataFolderHolder> holder;
  ASSERT_TRUE(testing::eventually([&] {
    holder = DataFolderHold::holder_of(data);
    return holder && holder->lapsed;
  })) << "offered once it stopped";
  auto hold = DataFolderHold::take_over(data, *holder);
  ASSERT_NE(hold, nullptr);
  std::promise<DataFolderHolder> told;
  std::atomic<bool> was_told{false};
  hold->when_taken_over([&](const DataFolderHolder& by) {
    was_told = true;
    told.set_value(by);
  });

  // Its own writes, on two connections: then a look at the lock file (removed, placed again)
  // that finds nothing given back.
  db::Db mine = db::Db::open(data / "pendrel.db");
  db::Db job = db::Db::open(data / "pendrel.db");
  for (int i = 0; i < 5; ++i) {
    mine.exec("INSERT INTO t VALUES ('mine')");
    job.exec("INSERT INTO t VALUES ('job')");
  }
  fs::remove(data / kDataFolderLockName);
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(data / kDataFolderLockName); }));
  EXPECT_FALSE(was_told) << "given back for its own writes";

  writing = true;
  auto by = told.get_future();
  ASSERT_EQ(by.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "not given back";
  EXPECT_EQ(by.get().computer, "old-laptop");
  EXPECT_THROW(mine.exec("INSERT INTO t VALUES ('mine')"), db::Error) << "nothing more written here";
}

// The refusal of a start names the holder, and says of a time that the holder's clock gave
// ahead of this one's only what its lock file says.
TEST(DataFolderHold, TheRefusalSaysWhatIsKnownOfTheHolder) {
  const std::int64_t ahead = static_cast<std::int64_t>(::time(nullptr)) + 10LL * 365 * 24 * 3600;
  char ahead_shown[32] = {};
  const std::time_t ahead_time = static_cast<std::time_t>(ahead);
  std::tm utc{};
  std::strftime(ahead_shown, sizeof ahead_shown, "%Y-%m-%d %H:%M UTC", ::gmtime_r(&ahead_time, &utc));
  const auto holder = [](std::int64_t since, bool elsewhere, bool cannot_look, bool renews, bool same_name = false) {
    DataFolderHolder named;
    named.computer = "old-laptop";
    named.since = since;
    named.elsewhere = elsewhere;
    named.cannot_look = cannot_look;
    named.renews = renews;
    named.same_name = same_name;
    return named;
  };
  const std::string in_use = std::string(kDataFolderInUse) + ", on old-laptop";
  const std::string in_use_here = std::string(kDataFolderInUse) + ", on this computer";
  const std::string way_on = ": if it does not, open the data folder in the Pendrel window, which offers to take it over";
  const std::string earlier = "; it is an earlier Pendrel, which leaves no sign of running, so whether it still runs ";
  struct Case {
    const char* what;
    std::optional<DataFolderHolder> holder;
    std::string said;
  } cases[] = {
      {"no holder named", std::nullopt, kDataFolderInUse},
      {"this computer", holder(1700000000, false, false, true), in_use_here + " since 2023-11-14 22:13 UTC"},
      {"another computer", holder(1700000000, true, false, true),
       in_use + " since 2023-11-14 22:13 UTC; whether it still runs there cannot be looked at from here" + way_on},
      {"another computer that bears this computer's name", holder(1700000000, true, false, true, true),
       std::string(kDataFolderInUse) + ", on another computer also named old-laptop since 2023-11-14 22:13 UTC; whether "
                                       "it still runs there cannot be looked at from here" + way_on},
      {"this computer, whose processes cannot be looked at", holder(1700000000, false, true, true),
       in_use_here + " since 2023-11-14 22:13 UTC; whether it still runs cannot be looked at on this system" + way_on},
      {"an earlier version on another computer", holder(1700000000, true, false, false),
       in_use + " (its lock file says it opened the folder on 2023-11-14 22:13 UTC)" + earlier +
           "there cannot be looked at from here" + way_on},
      {"an earlier version on this computer, whose processes cannot be looked at", holder(1700000000, false, true, false),
       in_use_here + " (its lock file says it opened the folder on 2023-11-14 22:13 UTC)" + earlier +
           "cannot be looked at on this system" + way_on},
      {"a time ahead of this computer's clock", holder(ahead, true, false, true),
       in_use + " (its lock file gives " + ahead_shown + ", a time ahead of this computer's clock); whether it still "
                "runs there cannot be looked at from here" + way_on},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(data_folder_in_use_text(c.holder), c.said);
  }
}

// Without a watch on the folder (no inotify instance to be had: other programs took them all),
// the start goes on: the folder is held, renewed, refused to a second process, and let go.
TEST(DataFolderHold, AFolderThatCannotBeWatchedIsHeldAllTheSame) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  const fs::path data = dir / "data";
  Claimant holder(data, [] { set_watch_refusal([] { return true; }); });
  ASSERT_EQ(holder.said(), 'y');
  const std::string first = lock_text(data);
  EXPECT_TRUE(testing::eventually([&] { return renewal_of(lock_text(data)) > renewal_of(first); })) << "renewed";
  EXPECT_EQ(Claimant(data).said(), 'n');
  holder.end();
  EXPECT_EQ(testing::names_in(data), std::vector<std::string>{});
  EXPECT_TRUE(free_for_another(data));
}

// Renewals on a full disk fail without harm: the identity stays whole as it was, nothing is
// left beside it, and the renewals go on once there is room.
TEST(DataFolderHold, RenewalsThatAFullDiskRefusesLeaveTheIdentityWholeAndResume) {
  ShortHoldTiming timing;
  testing::TempDir dir;
  testing::SmallDisk disk(dir / "disk", 1 << 20);
  if (!disk.made()) GTEST_SKIP() << disk.why_not();
  const fs::path data = disk.path() / "data";
  auto hold = DataFolderHold::try_take(data);
  ASSERT_NE(hold, nullptr);
  ASSERT_TRUE(disk.fill());
  const std::string full = lock_text(data);
  const auto from = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() - from < std::chrono::milliseconds(500)) {
    // At most the one file of a renewal being tried beside it, never more.
    ASSERT_LE(testing::names_in(data).size(), 2u);
    ASSERT_EQ(without_renewal(lock_text(data)), without_renewal(full));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(testing::eventually(
      [&] { return testing::names_in(data) == std::vector<std::string>{kDataFolderLockName}; }))
      << "what a refused renewal wrote is removed";
  const unsigned long long refused_at = renewal_of(lock_text(data));
  disk.free_up();
  EXPECT_TRUE(testing::eventually([&] { return renewal_of(lock_text(data)) > refused_at; })) << "renewed again";
}

// A data folder and a FUSE view of it elsewhere (bindfs), as a share or a sync client's mount
// shows it: its own device, and locks of its own. Skipped where no FUSE view can be mounted.
class DataFolderHoldThroughFuse : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(data_);
    fs::create_directory(view_);
    const std::string command = "bindfs '" + data_.string() + "' '" + view_.string() + "' 2>/dev/null";
    mounted_ = std::system(command.c_str()) == 0;
    if (!mounted_) GTEST_SKIP() << "cannot mount a FUSE view here (bindfs and fusermount needed)";
  }
  void TearDown() override {
    if (mounted_) (void)!std::system(("fusermount -u '" + view_.string() + "' 2>/dev/null").c_str());
  }

  testing::TempDir dir_;
  const fs::path data_ = dir_ / "data";
  const fs::path view_ = dir_ / "view";
  bool mounted_ = false;
};

TEST_F(DataFolderHoldThroughFuse, ASecondProcessIsRefusedThroughTheOtherPath) {
  // Held through either path, the folder is refused through the other.
  for (const auto& [first, second] : {std::pair{data_, view_}, std::pair{view_, data_}}) {
    SCOPED_TRACE(first.string());
    Claimant holder(first);
    ASSERT_TRUE(holder.admitted());
    EXPECT_EQ(Claimant(second).said(), 'n');
    holder.end();
    EXPECT_TRUE(free_for_another(second));
  }
}

// The holder's identity removed, emptied or replaced under it (a sync client, a cleaner): the
// holder places it again, also where the folder cannot be watched, and a process that starts
// through the other view is refused still.
TEST_F(DataFolderHoldThroughFuse, ALockFileChangedUnderItsHolderIsPlacedAgain) {
  struct Case {
    const char* what;
    void (*change)(const fs::path& data_dir);
  } cases[] = {
      {"removed", [](const fs::path& data) { fs::remove(data / kDataFolderLockName); }},
      {"emptied", [](const fs::path& data) { testing::write_file(data / kDataFolderLockName, ""); }},
      {"truncated in place", [](const fs::path& data) { fs::resize_file(data / kDataFolderLockName, 0); }},
      {"a synced file renamed over it",
       [](const fs::path& data) {
         testing::write_file(data / "synced", "pendrel holder\nhost elsewhere\n");
         fs::rename(data / "synced", data / kDataFolderLockName);
       }},
      {"a link in its place",
       [](const fs::path& data) {
         fs::create_symlink("/dev/null", data / "link");
         fs::rename(data / "link", data / kDataFolderLockName);
       }},
  };
  for (const auto& [c, watched] : [&] {
         std::vector<std::pair<Case, bool>> all;
         for (const Case& c : cases) all.insert(all.end(), {{c, true}, {c, false}});
         return all;
       }()) {
    SCOPED_TRACE(c.what);
    SCOPED_TRACE(watched ? "watched" : "without a watch to be had");
    Claimant holder(data_, [watched = watched] {
      if (!watched) set_watch_refusal([] { return true; });
    });
    ASSERT_EQ(holder.said(), 'y');
    EXPECT_EQ(Claimant(view_).said(), 'n');
    const std::string mine = lock_text(data_);
    c.change(data_);
    EXPECT_TRUE(testing::eventually([&] { return fs::is_regular_file(fs::symlink_status(data_ / kDataFolderLockName)) &&
                                                 lock_text(data_) == mine; },
                                    std::chrono::seconds(10)))
        << "placed again";
    EXPECT_EQ(Claimant(view_).said(), 'n');
    holder.end();
    EXPECT_TRUE(free_for_another(view_));
  }
}

// A start that found the identity of a gone process, and is slow to move it aside, meets the
// identity of one that started through the other path meanwhile: it leaves that one in place.
TEST_F(DataFolderHoldThroughFuse, AStarterLateWithAStaleIdentityLeavesTheNewHoldersInPlace) {
  {
    Claimant killed(data_);
    ASSERT_TRUE(killed.admitted());
    killed.kill_hard();
  }
  const fs::path reached = dir_ / "reached", go = dir_ / "go";
  Claimant late(data_, [&] {
    set_stale_identity_probe([&] {
      testing::write_file(reached, "");
      testing::eventually([&] { return fs::exists(go); });
    });
  });
  ASSERT_TRUE(testing::eventually([&] { return fs::exists(reached); }));
  Claimant first(view_);
  ASSERT_TRUE(first.admitted());
  testing::write_file(go, "");
  EXPECT_EQ(late.said(), 'n');
  EXPECT_NE(lock_text(data_).find("\npid " + std::to_string(first.pid()) + "\n"), std::string::npos);
}

// Processes that start at once through both paths, which a stale identity makes each one move
// aside: one holds the folder, every other one is refused.
TEST_F(DataFolderHoldThroughFuse, OfProcessesStartingAtOnceOneWins) {
  std::string stale;
  {
    Claimant killed(data_);
    ASSERT_TRUE(killed.admitted());
    killed.kill_hard();
    stale = lock_text(data_);
  }
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    testing::write_file(data_ / kDataFolderLockName, stale);
    std::vector<std::unique_ptr<Claimant>> starting;
    for (int i = 0; i < 6; ++i) starting.push_back(std::make_unique<Claimant>(i % 2 == 0 ? data_ : view_));
    int admitted = 0;
    for (auto& claimant : starting) {
      const char said = claimant->said();
      EXPECT_NE(said, 'e');
      admitted += said == 'y';
    }
    EXPECT_EQ(admitted, 1);
    starting.clear();
    EXPECT_EQ(testing::names_in(data_), std::vector<std::string>{}) << "nothing left once all have ended";
  }
}

}  // namespace
}  // namespace pendrel::app
