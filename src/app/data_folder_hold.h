// One process per data folder. Two processes on one data folder undo each other's work: the
// vault's sweep of one removes the files that the other's import is still writing, and each
// keeps its own view of the database's pending work. So the process that opens a data folder
// holds it, by a lock on a file in it, until it lets it go (at its end at the latest, also when
// it is killed: the system drops the lock with the process).
#pragma once

#include <filesystem>
#include <memory>
#include <utility>

namespace pendrel::app {

// The lock file's name in the data folder. Empty; never backed up or restored.
inline constexpr const char* kDataFolderLockName = "pendrel.lock";

// The text of the refusal when another process holds the data folder.
inline constexpr const char* kDataFolderInUse = "this data folder is open in another Pendrel";

class DataFolderHold {
 public:
  // Holds `data_dir` for this process: makes the folder when it is missing (mode 0700), opens
  // its lock file and locks it without waiting. Every hold of one data folder within this
  // process shares one lock (a restart of the state in the same process, tests); the lock is
  // let go once the last of them is dropped. Nothing else in the folder is read or written.
  // Throws std::runtime_error kDataFolderInUse when another process holds the folder, and
  // AppError io when the folder or the lock file cannot be made or opened. A file system that
  // cannot lock files at all is used without the lock.
  static std::unique_ptr<DataFolderHold> take(const std::filesystem::path& data_dir);

  DataFolderHold(const DataFolderHold&) = delete;
  DataFolderHold& operator=(const DataFolderHold&) = delete;
  ~DataFolderHold();

 private:
  using Key = std::pair<unsigned long long, unsigned long long>;
  explicit DataFolderHold(Key key) : key_(key) {}
  Key key_;  // the lock file's device and inode
};

}  // namespace pendrel::app
