#include "core/util/files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/util/app_error.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(dir)) out.push_back(entry.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceViaUniqueTmp, ReplacesTheTargetAndSparesTheUsersOtherFiles) {
  testing::TempDir dir;
  std::ofstream(dir / "report.tmp") << "the user's own file";
  std::ofstream(dir / "report.csv") << "old";
  replace_via_unique_tmp(dir / "report.csv", "new bytes");
  EXPECT_EQ(read(dir / "report.csv"), "new bytes");
  EXPECT_EQ(read(dir / "report.tmp"), "the user's own file");
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"report.csv", "report.tmp"}));
}

TEST(ReplaceViaUniqueTmp, AFailedWriteLeavesNoTemporaryFileBehind) {
  testing::TempDir dir;
  fs::create_directory(dir / "a folder");  // a folder cannot be replaced by a file
  EXPECT_THROW(replace_via_unique_tmp(dir / "a folder", "bytes"), AppError);
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"a folder"});
  EXPECT_THROW(replace_via_unique_tmp(dir / "missing" / "x.csv", "bytes"), AppError);
}

}  // namespace
}  // namespace pendrel::util
