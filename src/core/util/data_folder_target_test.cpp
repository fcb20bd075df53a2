#include "core/util/data_folder_target.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/util/app_error.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::write_file;

class DataFolderTarget : public ::testing::Test {
 protected:
  DataFolderTarget() {
    fs::create_directories(data_ / "vault" / "ab");
    fs::create_directories(out_);
    fs::create_directories(dir_ / "data2");
    write_file(data_ / "pendrel.db", "db");
    write_file(data_ / "config.json", "{}");
    write_file(data_ / "vault" / "ab" / "cdef", "sealed");
    write_file(out_ / "mine.txt", "mine");
  }
  bool refused(const fs::path& target) const { return is_data_folder_target(target, data_); }

  pendrel::testing::TempDir dir_;
  const fs::path data_ = dir_ / "data";
  const fs::path out_ = dir_ / "out";
};

TEST_F(DataFolderTarget, EveryWayIntoTheDataFolderIsRefusedAndOnlyThat) {
  fs::create_directory_symlink(data_, out_ / "to-data");
  fs::create_symlink(data_ / "pendrel.db", out_ / "db-link");
  fs::create_symlink(data_ / "new.pdf", out_ / "dangling");
  fs::create_symlink(data_ / "config.json", out_ / "chain2");
  fs::create_symlink("chain2", out_ / "chain1");
  fs::create_symlink("../data/vault/ab/cdef", out_ / "relative");
  fs::create_symlink(out_ / "mine.txt", out_ / "link-out");
  fs::create_symlink(out_ / "mine.txt", data_ / "points-out");
  fs::create_hard_link(data_ / "pendrel.db", out_ / "hard.db");
  fs::create_hard_link(out_ / "mine.txt", out_ / "mine-too.txt");
  struct Case {
    const char* what;
    fs::path target;
    bool inside;
  };
  const Case cases[] = {
      {"the database", data_ / "pendrel.db", true},
      {"the settings", data_ / "config.json", true},
      {"a sealed file", data_ / "vault" / "ab" / "cdef", true},
      {"a new file", data_ / "new.pdf", true},
      {"the folder itself", data_, true},
      {"the folder with a trailing separator", data_ / "", true},
      {"below missing folders", data_ / "sub" / "missing" / "x.csv", true},
      {"through ..", out_ / ".." / "data" / "pendrel.db", true},
      {"through a folder link", out_ / "to-data" / "pendrel.db", true},
      {"a folder link to the data folder", out_ / "to-data", true},
      {"a link to the database", out_ / "db-link", true},
      {"a link to a file not made yet", out_ / "dangling", true},
      {"a chain of links", out_ / "chain1", true},
      {"a relative link", out_ / "relative", true},
      {"a link in the data folder that points out of it", data_ / "points-out", true},
      {"a hard link to the database", out_ / "hard.db", true},
      {"a folder whose name begins alike", dir_ / "data2" / "x.pdf", false},
      {"a file elsewhere", out_ / "x.pdf", false},
      {"an existing file elsewhere", out_ / "mine.txt", false},
      {"a link elsewhere", out_ / "link-out", false},
      {"a hard link elsewhere", out_ / "mine-too.txt", false},
      {"the folder above", dir_.path(), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refused(c.target), c.inside) << c.what << ": " << c.target;
  }

  // The data folder named through a link of its own.
  fs::create_directory_symlink(data_, dir_ / "data-link");
  EXPECT_TRUE(is_data_folder_target(data_ / "pendrel.db", dir_ / "data-link"));
  EXPECT_TRUE(is_data_folder_target(out_ / "to-data" / "x", dir_ / "data-link"));
  EXPECT_FALSE(is_data_folder_target(out_ / "x.pdf", dir_ / "data-link"));

  try {
    refuse_data_folder_target(out_ / "db-link", data_);
    ADD_FAILURE() << "not refused";
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Validation);
    EXPECT_EQ(e.message(), "invalid input: cannot save inside the data folder");
  }
  EXPECT_NO_THROW(refuse_data_folder_target(out_ / "x.pdf", data_));
}

TEST_F(DataFolderTarget, TheDataFolderMountedElsewhereIsRefused) {
  const fs::path mounted = out_ / "mounted";
  fs::create_directory(mounted);
  if (::mount(data_.c_str(), mounted.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mounts here";
  }
  struct Unmount {
    fs::path path;
    ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
  } unmount{mounted};
  EXPECT_TRUE(refused(mounted / "pendrel.db"));
  EXPECT_TRUE(refused(mounted / "vault" / "ab" / "new"));
  EXPECT_TRUE(refused(mounted));
  EXPECT_FALSE(refused(out_ / "x.pdf"));
}

}  // namespace
}  // namespace pendrel::util
