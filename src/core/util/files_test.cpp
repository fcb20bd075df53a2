#include "core/util/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "core/util/app_error.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::TempDir;

TEST(ReadSmallFile, ReadsOnlyABoundedRegularFileAndNeverWaits) {
  TempDir dir;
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
