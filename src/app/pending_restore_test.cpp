/*
 * Runs the holder against real files in temporary folders, since what matters is what is left on
 * disk once a choice is replaced, cleared or destroyed. The cancel flags are checked apart from
 * that, before and after a stop.
 */
#include "app/pending_restore.h"

#include <filesystem>
#include <fstream>

#include "testing/temp_dir.h"

#include <gtest/gtest.h>

namespace pendrel::app {
namespace {

TEST(PendingRestore, AFolderOwnedByTheChoiceGoesWhenTheChoiceIsReplacedOrConsumed) {
  namespace fs = std::filesystem;
  pendrel::testing::TempDir dir;
  // Puts a file in the folder, so that only a recursive removal can make it go.
  auto fetched = [&](const std::string& name) {
    fs::create_directories(dir.path() / name);
    std::ofstream(dir.path() / name / "download.pendrel") << "x";
    return dir.path() / name;
  };
  PendingRestore pending;

  // Replaced by a file chosen elsewhere: the fetched copy goes; the chosen file stays.
  const fs::path first = fetched("a");
  pending.store(first / "download.pendrel", first);
  std::ofstream(dir.path() / "chosen.pendrel") << "y";
  // Stored without an owned folder, so the clear below forgets the choice and leaves the file.
  const std::uint64_t chosen = pending.store(dir.path() / "chosen.pendrel");
  EXPECT_FALSE(fs::exists(first));
  pending.clear(chosen);
  EXPECT_TRUE(fs::exists(dir.path() / "chosen.pendrel"));

  // Consumed by its restore: gone; a clear for another token leaves it alone.
  const fs::path second = fetched("b");
  const std::uint64_t token = pending.store(second / "download.pendrel", second);
  // Differs from the held token, so this clear returns before it swaps anything out.
  pending.clear(token + 1);
  EXPECT_TRUE(fs::exists(second));
  EXPECT_EQ(pending.path_for(token), second / "download.pendrel");
  pending.clear(token);
  EXPECT_FALSE(fs::exists(second));
  EXPECT_FALSE(pending.path_for(token));
}


TEST(PendingRestore, JobsAreCancelledTogetherAndAfterAStopFromTheirStart) {
  PendingRestore pending;
  EXPECT_FALSE(pending.cancel_jobs()) << "none runs";
  {
    PendingRestore::Job check(pending);
    PendingRestore::Job restore(pending);
    EXPECT_FALSE(check.cancelled());
    EXPECT_TRUE(pending.cancel_jobs());
    EXPECT_TRUE(check.cancelled());
    EXPECT_TRUE(restore.cancelled());
  }
  // The block above has ended, so its two flags have left the set and this job starts with a fresh
  // one.
  PendingRestore::Job later(pending);
  EXPECT_FALSE(later.cancelled()) << "a cancel holds only for the jobs that ran";
  pending.stop();
  EXPECT_TRUE(later.cancelled());
  // Marked by its own constructor, as stop() has already gone through the set.
  PendingRestore::Job after_stop(pending);
  EXPECT_TRUE(after_stop.cancelled());
}

TEST(PendingRestore, AFetchedBackupDoesNotOutliveTheProgram) {
  namespace fs = std::filesystem;
  pendrel::testing::TempDir dir;
  fs::create_directories(dir.path() / "f");
  std::ofstream(dir.path() / "f" / "download.pendrel") << "x";
  {
    // Nothing calls clear here: the removal comes from the destructor at the end of this block.
    PendingRestore pending;
    pending.store(dir.path() / "f" / "download.pendrel", dir.path() / "f");
  }
  EXPECT_FALSE(fs::exists(dir.path() / "f"));
}

}  // namespace
}  // namespace pendrel::app
