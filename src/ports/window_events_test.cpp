/*
 * Drops real files, folders and missing paths on handle_files_dropped() and compares what the fake
 * host was sent with what Pending holds. The event and the batch must agree on the token, while
 * the event carries bare names and the batch full paths. The last test calls the file filter
 * directly.
 */
#include "ports/window_events.h"

#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/fake_host.h"
#include "ports/pending.h"
#include "testing/temp_dir.h"

namespace pendrel::ports {
namespace {

namespace fs = std::filesystem;

// Each test gets its own folder, batch and host, so event counts start from zero.
class DroppedFiles : public ::testing::Test {
 protected:
  testing::TempDir dir;
  Pending pending;
  app::TestHost host;

  fs::path file(const std::string& name) {
    fs::path p = dir.path() / name;
    testing::write_file(p, "x");
    return p;
  }
};

// b.pdf is dropped before a.txt, so a result sorted by name would fail. The folder and the missing
// path between them vanish without ending the scan.
TEST_F(DroppedFiles, AFolderWithTwoFilesEmitsOneEventNamingTheFilesInDropOrder) {
  fs::path b = file("b.pdf");
  fs::path a = file("a.txt");
  fs::create_directory(dir.path() / "folder");
  ASSERT_TRUE(handle_files_dropped({b, dir.path() / "folder", dir.path() / "missing", a}, pending, host));

  ASSERT_EQ(host.events.size(), 1u);
  EXPECT_EQ(host.events[0].first, "files-dropped");
  const nlohmann::json& payload = host.events[0].second;
  EXPECT_EQ(payload["names"], nlohmann::json::array({"b.pdf", "a.txt"}));
  std::optional<PendingFiles> staged = pending.current();
  ASSERT_TRUE(staged.has_value());
  EXPECT_EQ(payload["token"].get<std::uint64_t>(), staged->token);
  EXPECT_EQ(staged->paths, (std::vector<fs::path>{b, a}));
}

TEST_F(DroppedFiles, OnlyAFolderOrVanishedFilesEmitsNothingAndKeepsTheEarlierBatch) {
  ASSERT_TRUE(handle_files_dropped({file("first.pdf")}, pending, host));
  // Remembered so that the end of the test can show the three empty drops left this batch staged.
  std::uint64_t token = pending.current()->token;
  fs::create_directory(dir.path() / "folder");

  EXPECT_FALSE(handle_files_dropped({dir.path() / "folder"}, pending, host));
  EXPECT_FALSE(handle_files_dropped({dir.path() / "taken-away.pdf"}, pending, host));
  EXPECT_FALSE(handle_files_dropped({}, pending, host));

  EXPECT_EQ(host.events.size(), 1u);
  EXPECT_EQ(pending.current()->token, token);
}

TEST_F(DroppedFiles, ASecondDropReplacesTheFirstBatch) {
  ASSERT_TRUE(handle_files_dropped({file("one.pdf")}, pending, host));
  ASSERT_TRUE(handle_files_dropped({file("two.pdf")}, pending, host));
  // Both events remain recorded, but only the second token still names a batch.
  std::uint64_t first = host.events[0].second["token"].get<std::uint64_t>();
  std::uint64_t second = host.events[1].second["token"].get<std::uint64_t>();
  EXPECT_FALSE(pending.take(first).has_value());
  EXPECT_EQ(pending.take(second)->paths, (std::vector<fs::path>{dir.path() / "two.pdf"}));
}

TEST(KeepRegularFiles, FollowsLinksToFilesAndDropsDanglingLinks) {
  testing::TempDir dir;
  fs::path target = dir.path() / "target.pdf";
  testing::write_file(target, "x");
  fs::create_symlink(target, dir.path() / "link.pdf");
  fs::create_symlink(dir.path() / "gone.pdf", dir.path() / "dangling.pdf");
  // This link resolves, yet to a folder, so it is left out like the dangling one, for a different
  // reason.
  fs::create_directory_symlink(dir.path(), dir.path() / "dirlink");

  EXPECT_EQ(keep_regular_files({dir.path() / "dangling.pdf", dir.path() / "link.pdf", dir.path() / "dirlink"}),
            (std::vector<fs::path>{dir.path() / "link.pdf"}));
}

}  // namespace
}  // namespace pendrel::ports
