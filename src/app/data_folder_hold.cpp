#include "app/data_folder_hold.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <charconv>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "core/db/db.h"
#include "core/keys/database.h"
#include "core/util/files.h"
#include "core/util/proc_files.h"
#include "core/util/test_probe.h"
#include "platform/machine_id/machine_id.h"

namespace pendrel::app {

namespace {

// How often a claim starts over when the lock file changed under it (a stale identity moved
// aside by another starter, an identity of ours gone before it was read back).
constexpr int kClaimRounds = 8;
constexpr std::size_t kMaxIdentity = 4096;

// How often a holder looks at its lock file besides the watch on the folder: changes the
// system does not tell of (a share changed from another computer) are mended this late.
constexpr int kLookPeriodMs = 1000;
// How often it looks where the folder cannot be watched (no inotify instance to be had): a
// removed identity is placed again this soon, so that a start through another view meets it.
constexpr int kUnwatchedLookPeriodMs = 100;

// How far ahead of this computer's clock a holder's time may be and still be said as a time past
// (the two clocks a little apart).
constexpr std::time_t kClockLeeway = 60;

// Which part of the lapse a holder trusts its last placing for: a commit later than that reads
// the lock file first (see IdentityKeeper::may_commit).
constexpr int kTrustedPartOfLapse = 2;

class IdentityKeeper;

// This computer's time since its start, its suspends included: a pause of the process, or of
// the whole computer, leaves it behind (a steady clock stands still while the computer sleeps).
std::chrono::milliseconds boot_clock() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return std::chrono::milliseconds(static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000);
}

// How the data folder's database files look (the database, its journal and its write-ahead log:
// each one's presence, file, size and times of change). Another process that writes the
// database changes it, whatever its lock file says.
std::string database_stamp(int dir_fd) {
  const std::string db(keys::kDatabaseFileName);
  std::string stamp;
  for (const std::string& name : {db, db + "-journal", db + "-wal"}) {
    struct stat info {};
    if (::fstatat(dir_fd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      stamp += "-;";
      continue;
    }
    using Part = long long;
    for (const Part part : {Part(info.st_ino), Part(info.st_size), Part(info.st_mtim.tv_sec),
                            Part(info.st_mtim.tv_nsec), Part(info.st_ctim.tv_sec), Part(info.st_ctim.tv_nsec)}) {
      stamp += std::to_string(part) + ",";
    }
    stamp += ";";
  }
  return stamp;
}

// Whether a transaction of the database is under way there (its journal is there): its files
// change until it ends.
bool database_in_transaction(int dir_fd) {
  struct stat info {};
  return ::fstatat(dir_fd, (std::string(keys::kDatabaseFileName) + "-journal").c_str(), &info, AT_SYMLINK_NOFOLLOW) ==
         0;
}

std::mutex timing_mutex;
HoldTiming& timing() {
  static auto* held = new HoldTiming();
  return *held;
}

// The locks of this process, by the data folder's device and inode, with how many holds share
// each. Taken and let go under one mutex, so that a hold taken as the last other one goes
// never meets that one's lock still held.
struct Shared {
  int dir_fd;
  int holds;
  std::string identity;  // the lock file's text this process placed; empty when it placed none
  std::shared_ptr<IdentityKeeper> keeper;  // keeps `identity` in place; none without it
};
using LockKey = std::pair<unsigned long long, unsigned long long>;
std::mutex locks_mutex;
std::map<LockKey, Shared>& locks() {
  static auto* held = new std::map<LockKey, Shared>();
  return *held;
}

std::function<void()>& stale_identity_probe() {
  static auto* probe = new std::function<void()>();
  return *probe;
}
util::TestProbe& identity_change_probe() {
  static auto* probe = new util::TestProbe();
  return *probe;
}

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Whether a stat line's state (the 3rd field, after the name in parentheses, which may hold
// spaces and parentheses itself) is that of a thread that has ended (Z or X).
bool ended_state(const std::string& line) {
  const std::size_t name_end = line.rfind(')');
  return name_end != std::string::npos && line.size() > name_end + 2 &&
         (line[name_end + 2] == 'Z' || line[name_end + 2] == 'X');
}

// Whether a thread of process `pid` besides an ended first one is still running: a killed
// process's threads may go on tearing down for a while after its first one ended, and its open
// files, its locks with them, go only with the last one.
bool other_thread_runs(long pid) {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(util::proc_file(std::to_string(pid) + "/task"), error)) {
    const std::string line = first_line(task.path() / "stat");
    if (!line.empty() && !ended_state(line)) return true;
  }
  return false;
}

// The start time of process `pid` in clock ticks after boot (the 22nd field of its stat line),
// or nullopt when no such process runs. One whose every thread has ended, but is not yet reaped
// by its parent (state Z or X), holds nothing any more: the system let its locks go.
std::optional<unsigned long long> start_time_of(long pid) {
  const std::string line = first_line(util::proc_file(std::to_string(pid) + "/stat"));
  const std::size_t name_end = line.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  if (ended_state(line) && !other_thread_runs(pid)) return std::nullopt;
  std::istringstream fields(line.substr(name_end + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field)) return std::nullopt;
  }
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

struct Identity {
  std::string host;
  std::string machine;  // derived from the system's machine id, which a new name leaves as it was
  std::string boot;
  long pid = 0;
  unsigned long long start = 0;
  std::optional<std::int64_t> since;  // when it took the folder; not said by earlier versions
  // How often it renewed its identity, and when it last did (its own clock); not said by
  // earlier versions, which never renewed.
  unsigned long long renewal = 0;
  std::optional<std::int64_t> renewed;
  // Whether it carries the counter: an earlier version's never does, and never renews.
  bool renews = true;
  // Of this process only: whether this computer's processes can be looked at (/proc).
  bool can_look = true;
};

Identity this_process() {
  Identity me;
  char host[256] = {};
  if (::gethostname(host, sizeof host - 1) == 0) me.host = host;
  me.machine = platform::machine_id().value_or("");
  me.boot = first_line(util::proc_file("sys/kernel/random/boot_id"));
  me.pid = static_cast<long>(::getpid());
  me.start = start_time_of(me.pid).value_or(0);
  me.since = static_cast<std::int64_t>(::time(nullptr));
  me.renewed = me.since;
  me.can_look = util::proc_files_readable();
  return me;
}

std::string identity_text(const Identity& who) {
  return "pendrel holder\nhost " + who.host + (who.machine.empty() ? "" : "\nmachine " + who.machine) + "\nboot " +
         who.boot + "\npid " + std::to_string(who.pid) + "\nstart " + std::to_string(who.start) +
         (who.since ? "\nsince " + std::to_string(*who.since) : "") + "\nrenewal " + std::to_string(who.renewal) +
         (who.renewed ? "\nrenewed " + std::to_string(*who.renewed) : "") + "\n";
}

// The identity a lock file's text names; nullopt for any other text (an empty lock file of an
// earlier version, a damaged one), which names no holder.
std::optional<Identity> parse_identity(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  if (!std::getline(lines, line) || line != "pendrel holder") return std::nullopt;
  Identity who;
  who.renews = false;
  bool has_pid = false, has_start = false;
  while (std::getline(lines, line)) {
    const std::size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    const std::string key = line.substr(0, space), value = line.substr(space + 1);
    try {
      if (key == "host") who.host = value;
      if (key == "machine") who.machine = value;
      if (key == "boot") who.boot = value;
      if (key == "pid") who.pid = std::stol(value), has_pid = true;
      if (key == "start") who.start = std::stoull(value), has_start = true;
      if (key == "since") who.since = std::stoll(value);
      if (key == "renewal") who.renewal = std::stoull(value), who.renews = true;
      if (key == "renewed") who.renewed = std::stoll(value);
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (!has_pid || !has_start || who.pid <= 0) return std::nullopt;
  return who;
}

// Whether an identity is of another computer: one of this computer's boot is of this one; else
// the computer is told by its machine id where both identities carry one (a computer renamed
// since is still this one), else by its name.
bool of_another_computer(const Identity& who, const Identity& me) {
  if (who.boot == me.boot && !me.boot.empty()) return false;
  if (!who.machine.empty() && !me.machine.empty()) return who.machine != me.machine;
  return who.host != me.host;
}

// Whether two identities name one process (one of them perhaps renewed since): its computer's
// boot tells the computer as well.
bool same_process(const Identity& one, const Identity& other) {
  return one.pid == other.pid && one.start == other.start && one.boot == other.boot;
}

// Whether the process an identity names cannot be looked at from here: one of another computer,
// and every one where this computer's processes cannot be looked at. Such a holder is known
// only by its renewals.
bool cannot_look_at(const Identity& who, const Identity& me) { return of_another_computer(who, me) || !me.can_look; }

// Whether the process an identity names may still run. One that cannot be looked at counts as
// running; one of this computer before its last start, or whose process is gone or is another
// one under the same id (another start time), does not.
bool still_running(const Identity& who, const Identity& me) {
  if (cannot_look_at(who, me)) return true;
  if (who.boot != me.boot) return false;
  return start_time_of(who.pid) == who.start;
}

// The lock file's text, or nullopt when there is none.
std::optional<std::string> read_lock_file(int dir_fd, const char* name, const std::filesystem::path& shown) {
  const int fd = ::openat(dir_fd, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    if (errno == ELOOP) return std::string();  // a link names no holder
    util::throw_io("cannot open", shown, errno);
  }
  std::string text;
  char buffer[1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int err = errno;
      ::close(fd);
      util::throw_io("cannot read", shown, err);
    }
    if (got == 0 || text.size() >= kMaxIdentity) break;
    text.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return text;
}

std::string random_suffix() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::ostringstream out;
  out << std::hex << generator();
  return out.str();
}

// The names of this process's own files beside the lock file while it claims the folder:
// ".pendrel.lock-<pid>-<tag>-<random>". A process killed meanwhile leaves one behind, which the
// next holder removes (by the process id in its name).
constexpr std::string_view kPrivatePrefix = ".pendrel.lock-";
std::string private_name(const char* tag) {
  return std::string(kPrivatePrefix) + std::to_string(::getpid()) + "-" + tag + "-" + random_suffix();
}

// `text` written whole under a name of this process's own beside the lock file: the name.
std::string written_aside(int dir_fd, const std::string& text, const std::filesystem::path& shown) {
  std::string temp = private_name("new");
  const int fd = ::openat(dir_fd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) util::throw_io("cannot create", shown, errno);
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  const int write_err = errno;
  ::close(fd);
  if (!written) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    util::throw_io("cannot write", shown, write_err);
  }
  return temp;
}

// Places `text` as the lock file `name` unless a file of that name exists: written whole under a
// name of its own first, then given `name` without replacing anything (where the file system
// can do neither, after a look: the one place two starters through two views could both pass).
// Answers false when a lock file was there.
bool place_new(int dir_fd, const char* name, const std::string& text, const std::filesystem::path& shown) {
  const std::string temp = written_aside(dir_fd, text, shown);
  if (util::rename_without_replacing(dir_fd, temp.c_str(), dir_fd, name) == 0) return true;
  const int err = errno;
  ::unlinkat(dir_fd, temp.c_str(), 0);
  if (err == EEXIST) return false;
  util::throw_io("cannot create", shown, err);
}

// Moves a stale lock file out of the way. Another starter may have replaced it in between (a
// stale one it moved aside itself, its own placed): what was moved is looked at, and anything
// but the stale text goes back under its name.
void move_aside(int dir_fd, const char* name, const std::string& stale) {
  const std::string aside = private_name("stale");
  if (::renameat(dir_fd, name, dir_fd, aside.c_str()) != 0) return;  // gone already: claim again
  std::optional<std::string> moved;
  try {
    moved = read_lock_file(dir_fd, aside.c_str(), aside);
  } catch (const std::exception&) {
  }
  if (moved && *moved != stale) ::linkat(dir_fd, aside.c_str(), dir_fd, name, 0);
  ::unlinkat(dir_fd, aside.c_str(), 0);
}

// Replaces the lock file `name` by `text` only where it still holds `expected`, or places it where
// there is none: answers false, leaving in place what is there, where anything else came
// meanwhile (another computer's identity placed by a take-over while this process was stopped,
// a starter's where there was none); the caller reads again.
//
// Where the file system can, the new file is swapped in (one exchange) and what came out looked
// at: no reader ever meets the name free, and only where another file had come does one meet this
// text in its place for a moment, until it is swapped back. Where the file system cannot exchange
// (FUSE views, shares), the file is read once more just before the new one is renamed over it. A
// take-over in between is hidden under this text; its taker then finds a renewal of the holder it
// gave up and places its identity again (IdentityKeeper::keep), and this holder finds that at its
// next look and stops. Moving the file aside to look at it would leave the name free for a moment
// at every renewal instead, and a start through another view just then would take a live folder.
bool place_instead(int dir_fd, const char* name, const std::string& expected, const std::string& text,
                   const std::filesystem::path& shown) {
  const std::string temp = written_aside(dir_fd, text, shown);
  const auto fail = [&](int err) {
    ::unlinkat(dir_fd, temp.c_str(), 0);
    util::throw_io("cannot replace", shown, err);
  };
  if (util::rename_at(dir_fd, temp.c_str(), dir_fd, name, RENAME_EXCHANGE) == 0) {
    std::optional<std::string> came_out;
    try {
      came_out = read_lock_file(dir_fd, temp.c_str(), shown);
    } catch (const std::exception&) {
    }
    // Back as it was where another file had come. The second exchange takes out this text, or a
    // taker's identity placed over it, which its keeper places again.
    if (came_out != expected && util::rename_at(dir_fd, temp.c_str(), dir_fd, name, RENAME_EXCHANGE) != 0 &&
        util::rename_at(dir_fd, temp.c_str(), dir_fd, name, 0) != 0) {
      fail(errno);
    }
    ::unlinkat(dir_fd, temp.c_str(), 0);
    return came_out == expected;
  }
  std::optional<std::string> there;
  if (errno != ENOENT) {
    if (!util::refuses_rename_flags(errno)) fail(errno);
    try {
      there = read_lock_file(dir_fd, name, shown);
    } catch (const std::exception&) {
      ::unlinkat(dir_fd, temp.c_str(), 0);
      throw;
    }
  }
  if (!there || *there == expected) {
    const int placed = there ? util::rename_at(dir_fd, temp.c_str(), dir_fd, name, 0)
                             : util::rename_without_replacing(dir_fd, temp.c_str(), dir_fd, name);
    if (placed == 0) return true;
    if (errno != EEXIST) fail(errno);
  }
  ::unlinkat(dir_fd, temp.c_str(), 0);
  return false;
}

// Removes what claims of processes that are gone left beside the lock file. Where processes
// cannot be looked at, nothing is known gone.
void remove_left_behind(int dir_fd) {
  if (!util::proc_files_readable()) return;
  for (const std::string& name : util::names_in_folder(dir_fd)) {
    if (!name.starts_with(kPrivatePrefix)) continue;
    const std::string_view rest = std::string_view(name).substr(kPrivatePrefix.size());
    long pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    if (error == std::errc() && end != rest.data() && *end == '-' && !start_time_of(pid)) {
      ::unlinkat(dir_fd, name.c_str(), 0);
    }
  }
}

enum class Claim { Placed, OursAlready, Held };

// Places this process's identity in the lock file unless a live holder's is there. The lock
// file's text `given_up` (an identity that cannot be looked at, which the lawyer chose to take
// over), when given, counts as gone.
Claim claim(int dir_fd, const std::filesystem::path& data_dir, const std::string& mine, const Identity& me,
            const std::string* given_up) {
  const std::filesystem::path shown = data_dir / kDataFolderLockName;
  for (int round = 0; round < kClaimRounds; ++round) {
    if (place_new(dir_fd, kDataFolderLockName, mine, shown)) {
      // Read back: a starter through another view that took ours for stale puts it back, so a
      // missing or other text means the claim starts over.
      if (read_lock_file(dir_fd, kDataFolderLockName, shown) != mine) continue;
      remove_left_behind(dir_fd);
      return Claim::Placed;
    }
    const std::optional<std::string> found = read_lock_file(dir_fd, kDataFolderLockName, shown);
    if (!found) continue;
    const std::optional<Identity> holder = parse_identity(*found);
    if (holder && same_process(*holder, me)) {
      return Claim::OursAlready;  // this process, through another view of the folder
    }
    const bool taken_over = given_up != nullptr && holder && *found == *given_up && cannot_look_at(*holder, me);
    if (holder && !taken_over && still_running(*holder, me)) return Claim::Held;
    if (stale_identity_probe()) stale_identity_probe()();
    move_aside(dir_fd, kDataFolderLockName, *found);
  }
  return Claim::Held;
}

// What this process saw of a data folder's lock file: the text and when it first read it (its
// steady clock, and its own wall clock where it saw the text change), by which a holder of
// another computer is judged lapsed without comparing the two computers' clocks. The holder's
// writes to the database show that it runs as its renewals do: the judgement starts over when
// the database files change (`database`, their stamp).
struct Seen {
  std::string text;
  std::string database;
  std::chrono::steady_clock::time_point first;
  std::optional<std::int64_t> changed_at;  // when this text was seen replacing another
};
std::mutex seen_mutex;
std::map<std::string, Seen>& seen_texts() {
  static auto* seen = new std::map<std::string, Seen>();
  return *seen;
}
std::string seen_key(const std::filesystem::path& data_dir) {
  return std::filesystem::absolute(data_dir).lexically_normal().string();
}

// Notes `text` as read now from the lock file of `data_dir`, and the stamp of its database files
// `database`: answers since when both have been read unchanged, and when the text was seen
// replacing another (none where it was there at the first look).
std::pair<std::chrono::steady_clock::duration, std::optional<std::int64_t>> note_seen(const std::filesystem::path& data_dir,
                                                                                     const std::string& text,
                                                                                     const std::string& database) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(seen_mutex);
  auto [it, made] = seen_texts().try_emplace(seen_key(data_dir), Seen{text, database, now, std::nullopt});
  if (!made && it->second.text != text) {
    it->second = Seen{text, database, now, static_cast<std::int64_t>(::time(nullptr))};
  } else if (!made && it->second.database != database) {
    it->second.database = database;
    it->second.first = now;
  }
  return {now - it->second.first, it->second.changed_at};
}

// Whether `text` is what was last read from the lock file of `data_dir`, unchanged for the bound,
// and the database files (`database` now) unchanged for as long; a change of them starts over.
bool seen_lapsed(const std::filesystem::path& data_dir, const std::string& text, const std::string& database) {
  std::lock_guard lock(seen_mutex);
  auto it = seen_texts().find(seen_key(data_dir));
  if (it == seen_texts().end() || it->second.text != text) return false;
  if (it->second.database != database) {
    it->second.database = database;
    it->second.first = std::chrono::steady_clock::now();
  }
  return std::chrono::steady_clock::now() - it->second.first >= hold_timing().lapse;
}

DataFolderHolder holder_from(const Identity& who, const std::string& text, const Identity& me) {
  DataFolderHolder holder;
  holder.computer = who.host;
  holder.since = who.since;
  holder.elsewhere = of_another_computer(who, me);
  holder.cannot_look = !holder.elsewhere && !me.can_look;
  holder.renews = who.renews;
  holder.text = text;
  holder.last_seen = who.renewed ? who.renewed : who.since;
  holder.same_name = holder.elsewhere && who.host == me.host;
  return holder;
}

// A watch on the data folder for changes of its entries (inotify): the descriptor, or -1 with
// errno where none can be made.
int watch_folder(int dir_fd, const std::filesystem::path& data_dir) {
  const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (watch < 0) return -1;
  constexpr std::uint32_t kChanges =
      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE | IN_MODIFY | IN_ATTRIB;
  // The folder as this process holds it open; by its path where that cannot be named.
  if (::inotify_add_watch(watch, util::proc_path_of(dir_fd).c_str(), kChanges) < 0 &&
      ::inotify_add_watch(watch, data_dir.c_str(), kChanges) < 0) {
    const int err = errno;
    ::close(watch);
    errno = err;
    return -1;
  }
  return watch;
}

std::function<bool()>& watch_refusal() {
  static auto* refusal = new std::function<bool()>();
  return *refusal;
}

// Keeps a holder's identity in its lock file while the folder is held: a thread that wakes on a
// change the system tells of (the lock file made, removed, renamed, written or truncated in
// the folder), once a second, and at each renewal. It places the identity again where the file
// is gone or names no running holder, and renews it (the counter and the time) at each renewal,
// each time replacing only what it read (place_instead). The identity of another running holder
// found there ends its work for good: the folder was taken over. Of a folder taken over from an
// earlier version (which never renews), a change of the database files not made by this process
// ends it as well: that one still runs and writes, and the folder is given back to it.
// It also guards every commit to the folder's database (may_commit, began, ended).
// Stopped before the identity is removed at the hold's end.
class IdentityKeeper {
 public:
  // `given_up`: the lock file's text of the holder that this one took the folder over from,
  // where it did. `placed_at`: when the claim that placed `me` began (boot_clock).
  IdentityKeeper(int dir_fd, int watch, std::filesystem::path shown, Identity me,
                 std::optional<std::string> given_up, std::chrono::milliseconds placed_at)
      : dir_fd_(dir_fd),
        watch_(watch),
        shown_(std::move(shown)),
        me_(me),
        self_(std::move(me)),
        given_up_(given_up ? parse_identity(*given_up) : std::nullopt),
        given_up_text_(given_up.value_or("")),
        watch_database_(given_up_ && !given_up_->renews),
        text_(identity_text(me_)),
        placed_at_(placed_at),
        known_database_(watch_database_ ? database_stamp(dir_fd) : std::string()),
        renewal_(hold_timing().renewal),
        lapse_(hold_timing().lapse) {
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
  }
  ~IdentityKeeper() {
    stop();
    if (watch_ >= 0) ::close(watch_);
    if (wake_ >= 0) ::close(wake_);
  }

  // Ends its work; text() is then what it placed last.
  void stop() {
    const std::uint64_t one = 1;
    stopping_.store(true);
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
  }
  IdentityKeeper(const IdentityKeeper&) = delete;
  IdentityKeeper& operator=(const IdentityKeeper&) = delete;

  // The text it keeps in place now.
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

  void when_taken_over(std::function<void(const DataFolderHolder&)> taken) {
    std::unique_lock lock(mutex_);
    if (taken_by_) {
      const DataFolderHolder by = *taken_by_;
      lock.unlock();
      taken(by);
      return;
    }
    on_taken_ = std::move(taken);
  }

  // Whether a transaction of the folder's database may commit now: only while the folder is
  // known to be this holder's still. Its identity placed less than the trusted part of the lapse
  // ago (boot_clock) cannot have been taken over since: another computer takes it over only once
  // that very text has stayed unchanged there for the whole lapse. Else (a pause, renewals that
  // failed) the lock file is read first; another running holder's identity there is a take-over,
  // told at once, and the commit is refused. A lock file that cannot be read refuses it as well.
  bool may_commit() {
    {
      std::lock_guard lock(mutex_);
      if (taken_by_ || stopping_.load()) return false;
      if (boot_clock() - placed_at_ < lapse_ / kTrustedPartOfLapse) return true;
    }
    std::optional<std::string> found;
    try {
      found = read_lock_file(dir_fd_, kDataFolderLockName, shown_);
    } catch (const std::exception&) {
      return false;
    }
    if (!found || *found == text()) return true;
    const std::optional<Identity> who = parse_identity(*found);
    if (!who || !held_by(*who)) return true;
    taken(holder_from(*who, *found, self_));
    return false;
  }

  // A commit of this process's own is changing the database files, and has ended: how they look
  // after it is its own doing.
  void began() {
    std::lock_guard lock(mutex_);
    ++writing_;
  }
  void ended() {
    std::lock_guard lock(mutex_);
    if (watch_database_) known_database_ = database_stamp(dir_fd_);
    if (writing_ > 0) --writing_;
  }

 private:
  using SteadyClock = std::chrono::steady_clock;

  void run() {
    const auto period = std::chrono::milliseconds(watch_ >= 0 ? kLookPeriodMs : kUnwatchedLookPeriodMs);
    auto next_renewal = SteadyClock::now() + renewal_;
    auto next_look = SteadyClock::now() + period;
    while (!stopping_.load()) {
      const auto to_next = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(next_renewal, next_look) -
                                                                                 SteadyClock::now())
                               .count();
      const int wait = static_cast<int>(std::clamp<long long>(to_next, 0, period.count()));
      pollfd waits[2] = {{wake_, POLLIN, 0}, {watch_, POLLIN, 0}};
      const int ready = ::poll(waits, watch_ >= 0 ? 2 : 1, wait);
      if (stopping_.load()) return;
      const auto now = SteadyClock::now();
      const bool renew = now >= next_renewal;
      // A change in the folder of another file than the lock file asks for no look before the
      // next one is due (the database written here often would otherwise put that off for good).
      const bool named = ready > 0 && (waits[1].revents & POLLIN) != 0 && drain();
      if (!named && !renew && now < next_look) continue;
      if (!keep(renew)) return;
      next_look = SteadyClock::now() + period;
      // Also after a renewal that failed (a full disk, a folder turned read-only): tried again at
      // the next one, never at once.
      if (renew) next_renewal = SteadyClock::now() + renewal_;
    }
  }

  // The events waiting on the watch: whether one of them names the lock file (or some were lost).
  bool drain() {
    bool named = false;
    alignas(inotify_event) char buffer[4096];
    for (;;) {
      const ssize_t got = ::read(watch_, buffer, sizeof buffer);
      if (got <= 0) return named;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if ((event->mask & IN_Q_OVERFLOW) != 0 ||
            (event->len > 0 && std::string_view(event->name) == kDataFolderLockName)) {
          named = true;
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

  // Whether the database files changed since this process last wrote them (or took the folder),
  // by another hand: never while a write of its own, or any transaction, is under way.
  bool database_changed_elsewhere() {
    std::lock_guard lock(mutex_);
    if (writing_ > 0 || database_in_transaction(dir_fd_)) return false;
    return database_stamp(dir_fd_) != known_database_;
  }

  // Answers false once the folder was found taken over.
  bool keep(bool renew) {
    {
      std::lock_guard lock(mutex_);
      if (taken_by_) return false;  // found at a commit
    }
    if (watch_database_ && database_changed_elsewhere()) {
      taken(holder_from(*given_up_, given_up_text_, self_));
      return false;
    }
    try {
      // Again where the file changed between the look and the placing.
      for (int round = 0; round < kClaimRounds; ++round) {
        const std::string current = text();
        const std::optional<std::string> found = read_lock_file(dir_fd_, kDataFolderLockName, shown_);
        if (found == current && !renew) return true;
        if (found && *found != current) {
          const std::optional<Identity> who = parse_identity(*found);
          if (who && held_by(*who)) {
            taken(holder_from(*who, *found, me_));
            return false;
          }
        }
        Identity next = me_;
        if (renew) {
          ++next.renewal;
          next.renewed = static_cast<std::int64_t>(::time(nullptr));
        }
        const std::string text = identity_text(next);
        identity_change_probe()();
        const auto attempt = boot_clock();
        // Missing: placed only where nothing came meanwhile (a starter's claim).
        const bool placed = found ? place_instead(dir_fd_, kDataFolderLockName, *found, text, shown_)
                                  : place_new(dir_fd_, kDataFolderLockName, text, shown_);
        if (!placed) continue;
        me_ = std::move(next);
        std::lock_guard lock(mutex_);
        text_ = text;
        placed_at_ = attempt;
        return true;
      }
    } catch (const std::exception&) {
      // Not placeable now (a folder in its place, a full disk, a folder that refuses changes):
      // tried again at the next change or look.
    }
    return true;
  }

  // Whether an identity other than this process's names a holder that still runs: another
  // computer's (the folder taken over there), or a process of this computer that claimed the
  // folder through another view while the lock file was missing. That one holds it now. One whose
  // process is gone is replaced, and so is a renewal of the holder this one took the folder over
  // from: stopped between its look and its place, that one placed it over this identity, and
  // finds this identity again at its next look and stops. But an earlier version never renews,
  // and never looks for a take-over: the holder given up placing its identity again is one of
  // those, running after all, which would go on writing; this one gives the folder up to it.
  bool held_by(const Identity& who) const {
    if (same_process(who, self_)) return false;
    if (given_up_ && same_process(who, *given_up_)) return !who.renews && !given_up_->renews;
    if (of_another_computer(who, self_)) return true;
    return self_.can_look && still_running(who, self_);
  }

  // Told once, whoever finds it first (the keeper's look or a commit).
  void taken(const DataFolderHolder& by) {
    std::function<void(const DataFolderHolder&)> told;
    {
      std::lock_guard lock(mutex_);
      if (taken_by_) return;
      taken_by_ = by;
      told = std::move(on_taken_);
    }
    if (told) told(by);
  }

  int dir_fd_;
  int watch_;
  std::filesystem::path shown_;
  Identity me_;  // as last placed; of the keeper's thread only
  const Identity self_;  // the same process, for the checks of any thread
  const std::optional<Identity> given_up_;
  const std::string given_up_text_;
  const bool watch_database_;  // of a folder taken over from an earlier version
  std::mutex mutex_;
  std::string text_;
  std::chrono::milliseconds placed_at_;  // when the placing of text_ began (boot_clock)
  std::string known_database_;  // the database files as this process last left them
  int writing_ = 0;             // its commits under way
  std::optional<DataFolderHolder> taken_by_;
  std::function<void(const DataFolderHolder&)> on_taken_;
  std::chrono::milliseconds renewal_;
  std::chrono::milliseconds lapse_;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// The guard of the commits to a held folder's database, by its keeper.
std::shared_ptr<const db::CommitGuard> commit_guard(const std::shared_ptr<IdentityKeeper>& keeper) {
  const std::weak_ptr<IdentityKeeper> weak = keeper;
  auto guard = std::make_shared<db::CommitGuard>();
  guard->may_commit = [weak] {
    const std::shared_ptr<IdentityKeeper> held = weak.lock();
    return held && held->may_commit();
  };
  guard->began = [weak] {
    if (const std::shared_ptr<IdentityKeeper> held = weak.lock()) held->began();
  };
  guard->ended = [weak] {
    if (const std::shared_ptr<IdentityKeeper> held = weak.lock()) held->ended();
  };
  return guard;
}

}  // namespace

void set_stale_identity_probe(std::function<void()> probe) {
  std::lock_guard lock(locks_mutex);
  stale_identity_probe() = std::move(probe);
}

void set_identity_change_probe(std::function<void()> probe) { identity_change_probe().set(std::move(probe)); }

void set_watch_refusal(std::function<bool()> refuse) {
  std::lock_guard lock(locks_mutex);
  watch_refusal() = std::move(refuse);
}

HoldTiming hold_timing() {
  std::lock_guard lock(timing_mutex);
  return timing();
}

void set_hold_timing(HoldTiming value) {
  std::lock_guard lock(timing_mutex);
  timing() = value;
}

std::unique_ptr<DataFolderHold> DataFolderHold::try_take(const std::filesystem::path& data_dir) {
  return take_with(data_dir, nullptr);
}

std::unique_ptr<DataFolderHold> DataFolderHold::take_over(const std::filesystem::path& data_dir,
                                                          const DataFolderHolder& holder) {
  if (!(holder.elsewhere || holder.cannot_look)) return nullptr;
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  const std::string database = database_stamp(fd);
  ::close(fd);
  if (!seen_lapsed(data_dir, holder.text, database)) return nullptr;
  return take_with(data_dir, &holder.text);
}

std::optional<DataFolderHolder> DataFolderHold::holder_of(const std::filesystem::path& data_dir) {
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    util::throw_io("cannot open", data_dir, errno);
  }
  std::optional<std::string> text;
  std::string database;
  try {
    text = read_lock_file(fd, kDataFolderLockName, data_dir / kDataFolderLockName);
    database = database_stamp(fd);
  } catch (...) {
    ::close(fd);
    throw;
  }
  ::close(fd);
  const std::optional<Identity> who = text ? parse_identity(*text) : std::nullopt;
  if (!who) return std::nullopt;
  DataFolderHolder holder = holder_from(*who, *text, this_process());
  const auto [unchanged_for, changed_at] = note_seen(data_dir, *text, database);
  if (holder.elsewhere || holder.cannot_look) {
    const std::chrono::milliseconds lapse = hold_timing().lapse;
    holder.lapsed = unchanged_for >= lapse;
    if (!holder.lapsed) {
      holder.lapses_in = std::chrono::ceil<std::chrono::milliseconds>(lapse - unchanged_for);
    }
    holder.renewal_seen = changed_at.has_value();
    if (changed_at) holder.last_seen = changed_at;
  }
  return holder;
}

std::unique_ptr<DataFolderHold> DataFolderHold::take_with(const std::filesystem::path& data_dir,
                                                          const std::string* given_up) {
  util::create_private_dir(data_dir);
  const int fd = ::open(data_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) util::throw_io("cannot open", data_dir, errno);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    const int err = errno;
    ::close(fd);
    util::throw_io("cannot read", data_dir, err);
  }
  const Key key{static_cast<unsigned long long>(info.st_dev), static_cast<unsigned long long>(info.st_ino)};

  std::lock_guard lock(locks_mutex);
  auto& held = locks();
  if (auto it = held.find(key); it != held.end()) {
    ::close(fd);
    ++it->second.holds;
    return std::unique_ptr<DataFolderHold>(new DataFolderHold(key));
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return nullptr;
  }
  // Any other failure (ENOLCK, EINVAL, EOPNOTSUPP) is a file system without locks: refusing
  // would leave the lawyer without the program, which is then held by the identity alone.
  // A folder that cannot be watched (no inotify instance left to this user: other programs took
  // them all) is held all the same: its keeper looks at the lock file more often instead.
  const int watch = watch_refusal() && watch_refusal()() ? -1 : watch_folder(fd, data_dir);
  const Identity me = this_process();
  const std::string mine = identity_text(me);
  const auto claimed_at = boot_clock();
  Claim claimed = Claim::Held;
  try {
    claimed = claim(fd, data_dir, mine, me, given_up);
  } catch (...) {
    if (watch >= 0) ::close(watch);
    ::close(fd);
    throw;
  }
  if (claimed == Claim::Held) {
    if (watch >= 0) ::close(watch);
    ::close(fd);
    return nullptr;
  }
  Shared shared{fd, 1, std::string(), nullptr};
  if (claimed == Claim::Placed) {
    shared.identity = mine;
    try {
      shared.keeper = std::make_shared<IdentityKeeper>(
          fd, watch, data_dir / kDataFolderLockName, me,
          given_up ? std::optional<std::string>(*given_up) : std::nullopt, claimed_at);
      db::guard_commits(key.first, key.second, commit_guard(shared.keeper));
    } catch (const std::system_error&) {
      // No thread to be had: the identity is kept as placed, unwatched.
      if (watch >= 0) ::close(watch);
    }
  } else if (watch >= 0) {
    ::close(watch);
  }
  held.emplace(key, std::move(shared));
  return std::unique_ptr<DataFolderHold>(new DataFolderHold(key));
}

std::string data_folder_in_use_text(const std::optional<DataFolderHolder>& holder) {
  std::string text = kDataFolderInUse;
  if (!holder) return text;
  const bool unseen = holder->elsewhere || holder->cannot_look;
  // An earlier version's lock file tells when it took the folder, and nothing after.
  const bool earlier = unseen && !holder->renews;
  // This computer is named as such, and another one that bears its name as another one.
  if (!holder->elsewhere) {
    text += ", on this computer";
  } else if (holder->computer.empty()) {
    text += ", on a computer without a name";
  } else {
    text += (holder->same_name ? ", on another computer also named " : ", on ") + holder->computer;
  }
  if (holder->since) {
    const std::time_t since = static_cast<std::time_t>(*holder->since);
    std::tm utc{};
    char shown[32] = {};
    if (::gmtime_r(&since, &utc) != nullptr && std::strftime(shown, sizeof shown, "%Y-%m-%d %H:%M UTC", &utc) > 0) {
      // The holder's clock gave it: one ahead of this computer's is no time past to state.
      if (since > ::time(nullptr) + kClockLeeway) {
        text += std::string(" (its lock file gives ") + shown + ", a time ahead of this computer's clock)";
      } else if (earlier) {
        text += std::string(" (its lock file says it opened the folder on ") + shown + ")";
      } else {
        text += std::string(" since ") + shown;
      }
    }
  }
  if (unseen) {
    text += earlier ? "; it is an earlier Pendrel, which leaves no sign of running, so whether it still runs "
                    : "; whether it still runs ";
    text += holder->elsewhere ? "there cannot be looked at from here" : "cannot be looked at on this system";
    text += ": if it does not, open the data folder in the Pendrel window, which offers to take it over";
  }
  return text;
}

std::unique_ptr<DataFolderHold> DataFolderHold::take(const std::filesystem::path& data_dir) {
  auto hold = try_take(data_dir);
  if (hold) return hold;
  std::optional<DataFolderHolder> holder;
  try {
    holder = holder_of(data_dir);
  } catch (const std::exception&) {
    // Unreadable: the refusal names no holder.
  }
  throw std::runtime_error(data_folder_in_use_text(holder));
}

void DataFolderHold::when_taken_over(std::function<void(const DataFolderHolder&)> taken) {
  std::shared_ptr<IdentityKeeper> keeper;
  {
    std::lock_guard lock(locks_mutex);
    auto it = locks().find(key_);
    if (it != locks().end()) keeper = it->second.keeper;
  }
  if (keeper) keeper->when_taken_over(std::move(taken));
}

DataFolderHold::~DataFolderHold() {
  std::lock_guard lock(locks_mutex);
  auto& held = locks();
  auto it = held.find(key_);
  if (it == held.end() || --it->second.holds > 0) return;
  Shared& shared = it->second;
  // Nothing puts the identity back, nor renews it, once it is to go.
  if (shared.keeper) {
    db::unguard_commits(key_.first, key_.second);
    shared.keeper->stop();
    shared.identity = shared.keeper->text();
  }
  shared.keeper.reset();
  // The identity goes before the lock: a starter that then gets the lock finds no holder. Only
  // this identity: one that took the folder over just then (this process stopped as it ended)
  // is put back.
  if (!shared.identity.empty()) {
    try {
      if (read_lock_file(shared.dir_fd, kDataFolderLockName, kDataFolderLockName) == shared.identity) {
        identity_change_probe()();
        move_aside(shared.dir_fd, kDataFolderLockName, shared.identity);
      }
    } catch (const std::exception&) {
      // Left behind, it names a process that is gone, and blocks nothing.
    }
  }
  ::close(shared.dir_fd);
  held.erase(it);
}

}  // namespace pendrel::app
