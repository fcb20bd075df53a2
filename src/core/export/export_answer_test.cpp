/*
 * Checks the answer in its two shapes, a bare path and an object with the undrawn characters, then
 * the cap on how many are named and the merging of two lists.
 */
#include "core/export/export_answer.h"

#include <gtest/gtest.h>

namespace pendrel::exporting {
namespace {

using Answer = nlohmann::ordered_json;

TEST(ExportAnswer, IsThePathAloneUnlessSomeCharactersWereNotDrawn) {
  EXPECT_EQ(export_answer("/home/ana/Poder.pdf", {}), Answer("/home/ana/Poder.pdf"));
  // Each character a text of its own, of whatever length in UTF-8.
  EXPECT_EQ(export_answer("/p.pdf", {0x378, 0xE01, 0x1F600, 0x10FFFD}),
            Answer({{"path", "/p.pdf"},
                  {"undrawn", {"\u0378", "\u0E01", "\U0001F600", "\U0010FFFD"}},
                  {"undrawn_count", 4}}));
}

TEST(ExportAnswer, NamesTheFirstFewOfManyAndCountsThemAll) {
  Undrawn many;
  for (char32_t c = 0x4E00; c < 0x4E00 + 3000; ++c) many.push_back(c);
  const Answer answer = export_answer("/p.pdf", many);
  ASSERT_EQ(answer["undrawn"].size(), kUndrawnNamed);
  EXPECT_EQ(answer["undrawn"][0], "\u4E00");
  // The 40 named characters start at U+4E00, so the last is 39, or 0x27, further on: U+4E27.
  EXPECT_EQ(answer["undrawn"].back(), "\u4E27");
  EXPECT_EQ(answer["undrawn_count"], 3000);
}

TEST(ExportAnswer, MergesCharactersInOrderEachOnce) {
  Undrawn all = {0x378, 0x4E00};
  // 0x378 is in both lists and must come out once; 0x41 and 0x10FFFD belong at the two ends, so a
  // plain append would fail.
  merge_undrawn(all, {0x41, 0x378, 0x10FFFD});
  EXPECT_EQ(all, (Undrawn{0x41, 0x378, 0x4E00, 0x10FFFD}));
  merge_undrawn(all, {});
  EXPECT_EQ(all.size(), 4u);
}

}  // namespace
}  // namespace pendrel::exporting
