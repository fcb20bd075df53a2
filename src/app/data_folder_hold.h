// One process per data folder. Two processes on one data folder undo each other's work: the
// vault's sweep of one removes the files that the other's import is still writing, and each
// keeps its own view of the database's pending work. So the process that opens a data folder
// holds it until it lets it go (at its end at the latest, also when it is killed).
//
// The hold has two parts, because neither tells every other process on its own:
//   - a lock on the data folder itself (flock on a descriptor of the folder). The folder cannot
//     be removed or replaced under the holder, as a lock file can (deleted by hand, or a sync
//     client renaming its copy over it). The system drops the lock with the process. But a lock
//     is known to one file system only: another view of the same folder (a FUSE mount of it
//     elsewhere, a share) may keep locks of its own and admit a second process.
//   - the holder's identity in the lock file `pendrel.lock`: computer name, boot id, process id,
//     the process's start time and when it took the folder. Every view reads the same file, so a process that got the
//     lock through another view still finds the holder there, and is refused while that process
//     lives. The start time tells a process from a later one that was given the same id; an
//     identity whose process is gone (killed, the computer restarted) blocks nothing and is
//     replaced. The file is placed whole under its name without replacing anything (a hard
//     link of a finished file), so that of two processes that start at once only one places
//     it, and a reader never sees half of it. The holder keeps its identity there for as long as
//     it holds the folder: the file removed, emptied or replaced under it (a sync client, a
//     cleaner) is placed again at once where the system tells of the change (a watch on the
//     folder), else at the next look (every second). The watch is a help, not a condition:
//     where the system gives none (its per-user limit reached by other programs), the holder
//     looks every tenth of a second instead, so that a second process through another view
//     meets its identity all the same.
//
// Whether a holder of another computer still runs cannot be looked at from here, so a holder
// shows that it lives: it renews its identity (a counter and the time, placed whole) every few
// seconds. Another computer takes it for gone only once it has seen no renewal for a bound well
// above that, measured on its own steady clock from when it first read that very text: the two
// computers' clocks are never compared. Only then is the holder offered for a take-over. A
// holder that finds its identity replaced by another computer's has been taken over: it places
// nothing any more, and tells its owner (when_taken_over), who stops writing. A holder stopped
// while it renews (a computer suspended then) may go on after such a take-over: its renewal,
// and its identity placed again, replace only the text it read, so that the taker's identity is
// not hidden and it finds it. Where the file system leaves a moment between that look and the
// replacing, a take-over in it is hidden under the renewal; the taker's holder then places its
// identity again over that renewal of the holder it gave up, and the other finds it at its next
// look.
//
// A holder paused (the process stopped, the computer asleep, a share that stalled) may have been
// taken over before its keeper looks again, and the work it was given before the pause would
// then run first. So no transaction of the folder's database commits unless the holder knows,
// at that commit, that the folder is still its own: every connection opened on a database file
// in a held folder passes the hold's guard (db::guard_commits). A commit within half the lapse
// of the holder's last placing of its identity, by its clock of time since the computer started
// (which a pause of the process or of the computer leaves behind), passes as it is: another
// computer takes that text over only after seeing it unchanged for the whole lapse. Any later
// commit reads the lock file first; another running holder's identity there rolls it back and
// is told as a take-over (when_taken_over, before the commit fails), and so is every commit
// after it; a lock file that cannot be read refuses it as well. What remains: a take-over
// between that read and the end of the commit's writes (the few milliseconds of one commit,
// and only by a taker that has waited out the whole lapse just then), and one hidden for a
// moment under a renewal where the file system cannot exchange two files (below): the taker
// places its identity again at its next look, and this holder finds it at its own, a second or
// two later. Files of the folder written outside the database are not guarded by themselves;
// those that a save records in the database are refused with its commit.
//
// A holder also shows itself by its writes to the database: while the database files (the
// database, its journal and its write-ahead log) change, another computer's judgement of its
// lapse starts over, whatever its lock file says, so that an earlier version saving still is
// never offered. Taken over from an earlier version all the same (one that had stopped for a
// while), the taker watches the database files: a change that is not of its own commits (it
// notes how they look after each one) is that earlier version writing again, and the taker
// gives the folder up to it as when it places its identity again.
//
// Where the system's process files (/proc) cannot be read, whether a process of this computer
// still runs cannot be told either: every identity of this computer then refuses, and is judged
// by its renewals as one of another computer (the lock on the folder still refuses a holder of
// this computer that reached it through the same view). An earlier version's identity carries
// no renewals: its lock file never shows that it runs. Offered for a take-over all the same once
// its text and its database have stayed as they were for the bound, it is named as such (the
// lawyer is told that its running cannot be seen); and where, taken over, it places its identity
// again (or writes its database), it still runs: the taker gives the folder up to it rather than
// have both write.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace pendrel::app {

// The lock file's name in the data folder: the holder's identity while the folder is held,
// removed when it is let go. Never backed up or restored.
inline constexpr const char* kDataFolderLockName = "pendrel.lock";

// The text of the refusal when another process holds the data folder.
inline constexpr const char* kDataFolderInUse = "this data folder is open in another Pendrel";

// Who holds a data folder, as its lock file names it.
struct DataFolderHolder {
  std::string computer;               // the holder's computer name
  std::optional<std::int64_t> since;  // when it took the folder (seconds since 1970), where said
  // Of another computer: whether it still runs cannot be looked at from here.
  bool elsewhere = false;
  // Of this computer where its processes cannot be looked at (no /proc): whether it still runs
  // cannot be told here either; judged by its renewals as one of another computer.
  bool cannot_look = false;
  // Whether its identity carries renewals: false for an earlier version's, which never renews
  // (so never shows that it runs).
  bool renews = true;
  // Elsewhere or cannot_look: no renewal of its identity has been seen here for the bound
  // (hold_timing().lapse), so it is taken for gone and may be taken over.
  bool lapsed = false;
  // Elsewhere or cannot_look: whether a renewal of it (its lock file's text changing) has been
  // seen here; until then nothing is known here of whether it runs.
  bool renewal_seen = false;
  // Elsewhere or cannot_look, not lapsed: how long from now it lapses unless renewed.
  std::optional<std::chrono::milliseconds> lapses_in;
  // When it was last seen alive (seconds since 1970): by this computer's clock when a renewal
  // was seen here, else as its lock file says.
  std::optional<std::int64_t> last_seen;
  // Of another computer that bears this computer's name.
  bool same_name = false;
  std::string text;  // the lock file's text, which a take-over replaces only while it is there
};

// How often a holder renews its identity, and how long a holder of another computer must go
// unrenewed before it is taken for gone.
struct HoldTiming {
  std::chrono::milliseconds renewal{5000};
  std::chrono::milliseconds lapse{30000};
};
HoldTiming hold_timing();
// Tests: shorter times, so that no test waits long. Applies to holds taken afterwards.
void set_hold_timing(HoldTiming timing);

// The refusal kDataFolderInUse, naming the holder where the lock file names one: its computer
// ("this computer" for this one, and another that bears this one's name as such), since when,
// and for one that cannot be looked at the way on ("…, on old-laptop since 2026-03-02 09:15 UTC;
// whether it still runs there …"). Of an earlier version's, which leaves no sign of running, only
// when its lock file says it opened the folder. A time ahead of this computer's clock is given as
// the lock file's, never as a time past.
std::string data_folder_in_use_text(const std::optional<DataFolderHolder>& holder);

class DataFolderHold {
 public:
  // Holds `data_dir` for this process: makes the folder when it is missing (mode 0700), locks
  // it without waiting and places this process's identity in its lock file. Every hold of one
  // data folder within this process shares one lock (a restart of the state in the same
  // process, tests); the lock is let go once the last of them is dropped. Nothing else in the
  // folder is read or written. Answers null when another live process holds the folder, and
  // throws AppError io when the folder or the lock file cannot be made or read. A file system
  // that cannot lock at all is held by the identity alone.
  static std::unique_ptr<DataFolderHold> try_take(const std::filesystem::path& data_dir);
  // As try_take, but throws std::runtime_error data_folder_in_use_text when the folder is held.
  static std::unique_ptr<DataFolderHold> take(const std::filesystem::path& data_dir);
  // As try_take, with the identity `holder` that cannot be looked at (as holder_of read it) taken
  // for gone: it is replaced by this process's. Still null while the folder is locked on this
  // computer, once its lock file names anyone else, or while that identity has not lapsed (as
  // holder_of judged it here); a `holder` of this computer that can be looked at changes nothing.
  static std::unique_ptr<DataFolderHold> take_over(const std::filesystem::path& data_dir,
                                                   const DataFolderHolder& holder);

  // The holder that the lock file of `data_dir` names; none when it names none (no lock file,
  // an empty or damaged one). Only reads the folder; remembers in this process when it first
  // read that text and the database files as they are, by which a holder of another computer
  // is judged lapsed. Throws AppError io when the file cannot be read.
  static std::optional<DataFolderHolder> holder_of(const std::filesystem::path& data_dir);

  // Calls `taken` once when the lock file comes to name a holder of another computer (the folder
  // was taken over there), or when an earlier version taken over writes its database again: on a
  // thread of the hold's own, or on the thread whose commit found it, inside that commit (before
  // it fails; `taken` must not wait for the database). By then this process has stopped placing
  // its identity for good. At once when that happened already.
  void when_taken_over(std::function<void(const DataFolderHolder&)> taken);

  DataFolderHold(const DataFolderHold&) = delete;
  DataFolderHold& operator=(const DataFolderHold&) = delete;
  ~DataFolderHold();

 private:
  using Key = std::pair<unsigned long long, unsigned long long>;
  // try_take, with the lock file's text `given_up` (where given) taken for a gone holder's.
  static std::unique_ptr<DataFolderHold> take_with(const std::filesystem::path& data_dir, const std::string* given_up);
  explicit DataFolderHold(Key key) : key_(key) {}
  Key key_;  // the data folder's device and inode
};

// For tests of two processes that start at once: called when a start has found an identity
// whose process is gone, before it moves that identity aside. Empty: none.
void set_stale_identity_probe(std::function<void()> probe);

// For tests of a lock file changed by another process while its holder keeps it: called when the
// holder has read its lock file and is about to change it (renew it, place it again, remove it
// at the hold's end). Empty: none.
void set_identity_change_probe(std::function<void()> probe);

// For tests of a system without a watch to be had (no inotify instance left): asked before the
// watch is made; answering true makes it fail as such a system does. Empty: none.
void set_watch_refusal(std::function<bool()> refuse);

}  // namespace pendrel::app
