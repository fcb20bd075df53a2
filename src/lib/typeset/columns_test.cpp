#include "lib/typeset/columns.h"

#include <numeric>

#include <gtest/gtest.h>

namespace pendrel::typeset {
namespace {

using K = ColumnNeed::Kind;

ColumnNeed automatic(double min, double max) { return {K::Auto, 0, min, max}; }
ColumnNeed fixed(double w) { return {K::Fixed, w, 0, 0}; }
ColumnNeed frac(double f, double min, double max) { return {K::Frac, f, min, max}; }

TEST(ColumnWidths, FollowTheAutomaticTableRule) {
  struct Case {
    const char* name;
    std::vector<ColumnNeed> cols;
    double room;
    std::vector<double> want;
    bool fills = true;  // the widths add up to the room
  };
  const Case cases[] = {
      // Everything fits on one line: each column its one-line width, the rest unused.
      {"all fit", {automatic(20, 100), automatic(10, 50)}, 300, {100, 50}, false},
      // Widest words fit: the 100 pt to spare go 3:1 by what each lacks for one line (300, 100).
      {"min fits", {automatic(50, 350), automatic(50, 150)}, 200, {125, 75}},
      // A short column is not squeezed below its one line when it lacks nothing.
      {"min fits, one short", {automatic(30, 30), automatic(40, 400)}, 200, {30, 170}},
      // Not even the widest words fit: the widest words, scaled into the room.
      {"nothing fits", {automatic(100, 300), automatic(300, 900)}, 200, {50, 150}},
      // A fixed column keeps its width, whatever the others need.
      {"fixed plus auto", {fixed(80), automatic(40, 400)}, 200, {80, 120}},
      {"fixed wider than the room", {fixed(250), automatic(40, 400)}, 200, {250, 0}, false},
      // One long unbreakable word: its column gets at least that word; the other column
      // takes the rest rather than one word a line.
      {"a long unbreakable word", {automatic(150, 160), automatic(30, 600)}, 300, {152.07, 147.93}},
      // A column with nothing in it takes nothing.
      {"empty column", {automatic(0, 0), automatic(20, 100)}, 300, {0, 100}, false},
      // Fractions share what the automatic columns leave, when everything fits on one line...
      {"fractions share the rest", {automatic(20, 60), frac(1, 10, 40), frac(3, 10, 40)}, 260, {60, 50, 150}},
      // ... none narrower than its own line: the 1fr column gets its 80, the 3fr one the rest.
      {"a fraction keeps its line", {automatic(20, 60), frac(1, 10, 80), frac(3, 10, 40)}, 260, {60, 80, 120}},
      // ... and when they do not all fit, fractions are automatic columns.
      {"fractions when short", {automatic(50, 150), frac(1, 50, 450)}, 300, {90, 210}},
  };
  for (const Case& c : cases) {
    std::vector<double> got = column_widths(c.cols, c.room);
    ASSERT_EQ(got.size(), c.want.size()) << c.name;
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.want[i], 0.01) << c.name << ", column " << i;
    if (c.fills) {
      EXPECT_NEAR(std::accumulate(got.begin(), got.end(), 0.0), c.room, 0.01) << c.name << " fills the room";
    }
  }
}

}  // namespace
}  // namespace pendrel::typeset
