#include "core/util/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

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

TEST(ReplaceViaUniqueTmp, PiecesAreJoinedAndAFailingFillerLeavesTheOldFile) {
  testing::TempDir dir;
  std::ofstream(dir / "report.csv") << "old";
  replace_via_unique_tmp_in_pieces(dir / "report.csv", [](const auto& sink) {
    sink("new ");
    sink("");
    sink("bytes");
  });
  EXPECT_EQ(read(dir / "report.csv"), "new bytes");

  // Half the bytes written, then the maker fails: its error comes through, nothing is kept.
  EXPECT_THROW(replace_via_unique_tmp_in_pieces(dir / "report.csv",
                                                [](const auto& sink) {
                                                  sink("half");
                                                  throw AppError::database("gone");
                                                }),
               AppError);
  EXPECT_EQ(read(dir / "report.csv"), "new bytes");
  EXPECT_EQ(names(dir.path()), std::vector<std::string>{"report.csv"});
  fs::create_directory(dir / "a folder");
  EXPECT_THROW(replace_via_unique_tmp_in_pieces(dir / "a folder", [](const auto& sink) { sink("x"); }), AppError);
  EXPECT_EQ(names(dir.path()), (std::vector<std::string>{"a folder", "report.csv"}));
}

TEST(ReadSmallFile, ReadsOnlyABoundedRegularFileAndNeverWaits) {
  testing::TempDir dir;
  testing::write_file(dir / "small", "{\"a\": 1}");
  testing::write_file(dir / "full", std::string(100, 'x'));
  testing::write_file(dir / "over", std::string(101, 'x'));
  testing::write_file(dir / "empty", "");
  fs::create_symlink(dir / "small", dir / "link");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "nowhere", dir / "dangling");

  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: missing
    const char* error;                   // the end of the io message, or nullptr
  };
  const Case cases[] = {
      {"small", "{\"a\": 1}", nullptr},
      {"full", std::string(100, 'x'), nullptr},
      {"empty", "", nullptr},
      {"link", "{\"a\": 1}", nullptr},
      {"missing", std::nullopt, nullptr},
      {"dangling", std::nullopt, nullptr},
      {"over", std::nullopt, "larger than 100 bytes"},
      {"pipe", std::nullopt, "not a regular file"},
      {"zero", std::nullopt, "not a regular file"},
      {"folder", std::nullopt, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto reading = std::async(std::launch::async, [&] { return read_small_file(dir / c.name, 100); });
    ASSERT_EQ(reading.wait_for(std::chrono::seconds(10)), std::future_status::ready) << "the read waited";
    try {
      EXPECT_EQ(reading.get(), c.content);
      EXPECT_EQ(c.error, nullptr);
    } catch (const AppError& e) {
      ASSERT_NE(c.error, nullptr) << e.message();
      EXPECT_EQ(e.kind(), AppError::Kind::Io);
      const std::string message = e.message();
      EXPECT_EQ(message.substr(message.size() - std::string(c.error).size()), c.error);
    }
  }
}

}  // namespace
}  // namespace pendrel::util
