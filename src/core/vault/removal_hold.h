// Removing sealed files while a backup reads the vault. A backup lists the vault under the
// state's lock and reads the listed files after letting the lock go; an import meanwhile removes
// the sealed files that no row will name (a duplicate's own copy, every file of a failed
// import). A backup holds its vault from before its listing until it has read the last listed
// file; a sealed file removed through remove_sealed_file while a hold on its vault lasts keeps
// its name until the last hold ends, and goes then. A crash before that leaves the file to the
// unlock's removal of files that no row names.
#pragma once

#include <filesystem>
#include <string_view>

namespace pendrel::vault {

// One hold on the removals from one vault folder, for the whole process. Move-only; a
// default-made or moved-from hold holds nothing.
class RemovalHold {
 public:
  RemovalHold() = default;
  // Holds `vault_dir` (it need not exist). Every removal through remove_sealed_file that
  // returns after this does not take effect before this hold ends.
  explicit RemovalHold(const std::filesystem::path& vault_dir);
  RemovalHold(RemovalHold&& other) noexcept;
  RemovalHold& operator=(RemovalHold&& other) noexcept;
  RemovalHold(const RemovalHold&) = delete;
  RemovalHold& operator=(const RemovalHold&) = delete;
  // The last hold on a vault removes what was held back, ignoring every failure.
  ~RemovalHold();

 private:
  void release() noexcept;
  std::filesystem::path vault_dir_;  // empty: holds nothing
};

// Removes the sealed file of `blob` from `vault_dir` now, or when the last hold on `vault_dir`
// ends. A name not of the form the vault writes is left alone; failures are ignored (a file
// already gone is no error).
void remove_sealed_file(const std::filesystem::path& vault_dir, std::string_view blob);

}  // namespace pendrel::vault
