// A folder the lawyer chose to write into, opened once: whatever is put at its path after it was
// opened and checked (another folder, a link to the data folder, a mount of it) gets nothing, for
// every file is made and placed through the open folder.
#pragma once

#include <filesystem>
#include <functional>

namespace pendrel::util {

class ChosenFolder {
 public:
  // Refuses a folder (throws) given a path that reaches it.
  using Check = std::function<void(const std::filesystem::path& folder)>;
  // Opens the folder `path` (a link to a folder is followed, here alone) and calls `check` with
  // a path that reaches the opened folder itself, whatever is at `path` by then. Throws AppError
  // io where it is no folder or cannot be opened, and what `check` throws.
  ChosenFolder(const std::filesystem::path& path, const Check& check);
  ChosenFolder(const ChosenFolder&) = delete;
  ChosenFolder& operator=(const ChosenFolder&) = delete;
  ~ChosenFolder();

  int fd() const { return fd_; }
  // The folder's own path now (links resolved), or as it was opened where the system cannot
  // tell: what records and answers name.
  std::filesystem::path path() const;
  // The path through the open descriptor, which reaches this folder wherever it is now.
  std::filesystem::path reached() const;

 private:
  int fd_ = -1;
  std::filesystem::path opened_;
};

// The folder of the file `target` that the lawyer chose to write, opened, and checked as it was
// opened: the file's name in it must not reach into the data folder `data_dir`
// (refuse_data_folder_target). Throws AppError io, validation.
class ChosenFileFolder : public ChosenFolder {
 public:
  ChosenFileFolder(const std::filesystem::path& target, const std::filesystem::path& data_dir);
  // The target's name in the opened folder, as its path is now (for messages and records).
  std::filesystem::path target() const { return path() / name_; }
  const std::filesystem::path& name() const { return name_; }

 private:
  std::filesystem::path name_;
};

}  // namespace pendrel::util
