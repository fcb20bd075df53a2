/*
 * Gives tests a scratch folder tied to an object's lifetime, the shared data path, and helpers to
 * read, write and list files, where a file that cannot be opened throws.
 */
#include "testing/temp_dir.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace pendrel::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the X's in place, so this string holds the real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "pendrel-test-XXXXXX").string();
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Deleting the contents needs the owner's rights on the folder, which a test may have taken
  // away.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path shared_data_dir() {
  // A variable set to an empty string counts as unset.
  if (const char* dir = std::getenv("PENDREL_SHARED_DIR"); dir != nullptr && *dir != '\0') {
    return std::filesystem::path(dir) / "data";
  }
  return std::filesystem::path(PENDREL_SHARED_DIR_DEFAULT) / "data";
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("cannot write " + path.string());
  out << bytes;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // When the folder cannot be opened the iterator equals the end, so the list stays empty.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> tree_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Unlike names_in, this throws for a missing folder; /a/b/c under /a is listed as b/c.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    names.push_back(entry.path().lexically_relative(dir).string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace pendrel::testing
