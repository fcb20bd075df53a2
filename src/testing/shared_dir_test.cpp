#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace pendrel::testing {
namespace {

// Run by the ctest test testing.shared_dir_from_environment, which sets both variables: the
// folder in the environment is the one the tests read, whatever the build was configured with.
TEST(SharedDataDir, TakesTheFolderFromTheEnvironment) {
  const char* expected = std::getenv("PENDREL_EXPECT_SHARED_DIR");
  if (expected == nullptr) GTEST_SKIP() << "run through testing.shared_dir_from_environment";
  EXPECT_EQ(shared_data_dir(), std::filesystem::path(expected) / "data");
}

}  // namespace
}  // namespace pendrel::testing
