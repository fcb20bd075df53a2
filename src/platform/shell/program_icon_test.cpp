/*
 * Checks that the window icon decodes to a usable square image and that the icon linked by the
 * start page exists among the built-in assets.
 */
#include "platform/shell/program_icon.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "core/assets/assets.h"

namespace pendrel::shell {
namespace {

TEST(ProgramIcon, TheLogoIsBuiltInAndDecodesAsASquareImage) {
  GdkPixbuf* icon = program_icon();
  ASSERT_NE(icon, nullptr);
  EXPECT_GE(gdk_pixbuf_get_width(icon), 96);
  EXPECT_EQ(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon));
  EXPECT_TRUE(gdk_pixbuf_get_has_alpha(icon));
  // The caller owns the returned reference, as create_main_window also assumes.
  g_object_unref(icon);
}

TEST(ProgramIcon, ThePageNamesABuiltInFavicon) {
  const auto page = assets::find("ui/index.html");
  ASSERT_TRUE(page);
  std::smatch found;
  const std::string text(*page);
  // The capture drops the leading slash: href="/a.svg" gives "a.svg", looked up as "ui/a.svg". The
  // pattern needs rel before href.
  ASSERT_TRUE(std::regex_search(text, found, std::regex(R"re(<link rel="icon"[^>]*href="/([^"]+)")re")));
  EXPECT_TRUE(assets::find("ui/" + found[1].str())) << found[1];
}

}  // namespace
}  // namespace pendrel::shell
