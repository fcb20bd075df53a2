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
//     folder), else at the next look (every second).
//
// Where the system's process files (/proc) cannot be read, whether a process of this computer
// still runs cannot be told: every identity of this computer then refuses.
#pragma once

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
  std::string text;  // the lock file's text, which a take-over replaces only while it is there
};

// The refusal kDataFolderInUse, naming the holder where the lock file names one: its computer,
// since when, and for one of another computer the way on ("…, on old-laptop since 2026-03-02
// 09:15 UTC; whether it still runs there …").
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
  // As try_take, with the identity `holder` of another computer (as holder_of read it) taken for
  // gone: it is replaced by this process's. Still null while the folder is locked on this
  // computer, or once its lock file names anyone else; `holder` of this computer changes nothing.
  static std::unique_ptr<DataFolderHold> take_over(const std::filesystem::path& data_dir,
                                                   const DataFolderHolder& holder);

  // The holder that the lock file of `data_dir` names; none when it names none (no lock file,
  // an empty or damaged one). Only reads. Throws AppError io when the file cannot be read.
  static std::optional<DataFolderHolder> holder_of(const std::filesystem::path& data_dir);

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

}  // namespace pendrel::app
