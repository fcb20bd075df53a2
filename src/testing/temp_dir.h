// Test helpers: a temporary folder removed with its contents at the end of the test, and the
// path of the shared data folder (test vectors, court list, fonts).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace pendrel::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// $PENDREL_SHARED_DIR/data when the variable is set, else the data folder of the shared folder
// the build was configured with (PENDREL_SHARED_DIR in the CMake cache: ../shared beside the
// source tree unless given).
std::filesystem::path shared_data_dir();

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, const std::string& bytes);
// The names in the folder `dir`, sorted; none where it cannot be read (a missing folder).
std::vector<std::string> names_in(const std::filesystem::path& dir);
// Every file and folder under `dir`, by its path relative to it, sorted.
std::vector<std::string> tree_in(const std::filesystem::path& dir);

}  // namespace pendrel::testing
