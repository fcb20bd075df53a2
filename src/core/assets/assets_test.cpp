#include "core/assets/assets.h"

#include <gtest/gtest.h>

namespace pendrel::assets {
namespace {

TEST(EmbeddedAssets, TheBuiltInterfacePageIsFoundByItsPath) {
  auto page = find("ui/index.html");
  ASSERT_TRUE(page.has_value()) << "ui/dist was not embedded";
  EXPECT_NE(page->find("<html"), std::string_view::npos);
  // every listed path is found, and an unknown one is not
  for (const std::string& path : list()) EXPECT_TRUE(find(path).has_value()) << path;
  EXPECT_FALSE(find("ui/no-such-file.js").has_value());
  EXPECT_FALSE(find("").has_value());
}

}  // namespace
}  // namespace pendrel::assets
