#include "app/data_folder_hold.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pendrel::app {
namespace {

namespace fs = std::filesystem;

// Whether another open of the lock file, as another process makes, could lock it now.
bool free_for_another(const fs::path& data_dir) {
  const int fd = ::open((data_dir / kDataFolderLockName).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return true;
  const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

TEST(DataFolderHold, HoldsOfOneProcessShareTheLockUntilTheLastGoes) {
  testing::TempDir dir;
  const fs::path data = dir / "data";
  auto first = DataFolderHold::take(data);
  struct stat info {};
  ASSERT_EQ(::stat(data.c_str(), &info), 0) << "a missing folder is made";
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  EXPECT_FALSE(free_for_another(data));

  // The same folder by another name, within this process: the same lock.
  fs::create_directory_symlink(data, dir / "link");
  auto second = DataFolderHold::take(dir / "link");
  first.reset();
  EXPECT_FALSE(free_for_another(data));
  second.reset();
  EXPECT_TRUE(free_for_another(data));

  // Held elsewhere: refused with the text the window and the runner show.
  const int other = ::open((data / kDataFolderLockName).c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  try {
    DataFolderHold::take(data);
    ADD_FAILURE() << "not refused";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "this data folder is open in another Pendrel");
  }
  ::close(other);
  EXPECT_NE(DataFolderHold::take(data), nullptr);
}

}  // namespace
}  // namespace pendrel::app
