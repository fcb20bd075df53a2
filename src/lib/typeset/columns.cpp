/*
 * Divides a width among columns from needs the caller has already measured. column_widths takes
 * the fixed columns out first, then compares the room left with the summed needs to choose between
 * three ways of sharing. Fractions count only when the one-line widths fit, and share_by_fraction
 * then settles them; otherwise those columns are treated like automatic ones.
 */
#include "lib/typeset/columns.h"

#include <algorithm>

namespace pendrel::typeset {

namespace {

// Shares `room` among the fractional columns by their fractions, none narrower than its
// `floor`: a column whose share falls short gets its floor and the others share the rest.
void share_by_fraction(const std::vector<ColumnNeed>& cols, const std::vector<double>& floor, double room,
                       std::vector<double>& widths) {
  using K = ColumnNeed::Kind;
  std::vector<bool> pinned(cols.size(), false);
  // Pinning a column at its floor leaves less for the others, so the shares are worked out again
  // until a pass pins nothing. With room 200, fractions 1 and 3 and floors 80 and 40, the shares
  // 50 and 150 pin the first column, and the second then gets 120.
  for (bool changed = true; changed;) {
    changed = false;
    double left = room, fractions = 0;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].kind != K::Frac) continue;
      if (pinned[i]) left -= floor[i];
      else fractions += cols[i].value;
    }
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].kind != K::Frac || pinned[i]) continue;
      double share = fractions > 0 ? std::max(0.0, left) * cols[i].value / fractions : 0;
      if (share < floor[i]) {
        pinned[i] = true;
        changed = true;
      }
      widths[i] = share;
    }
    if (!changed) break;
    for (std::size_t i = 0; i < cols.size(); ++i)
      if (pinned[i]) widths[i] = floor[i];
  }
}

}  // namespace

std::vector<double> column_widths(const std::vector<ColumnNeed>& cols, double room) {
  using K = ColumnNeed::Kind;
  std::vector<double> widths(cols.size(), 0);
  double flexible = room;
  double sum_min = 0, sum_max = 0, auto_max = 0;
  bool any_frac = false;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    const ColumnNeed& c = cols[i];
    if (c.kind == K::Fixed) {
      widths[i] = c.value;
      flexible -= c.value;
      continue;
    }
    double mx = std::max(c.min, c.max);
    sum_min += c.min;
    sum_max += mx;
    if (c.kind == K::Auto) auto_max += mx;
    else any_frac = true;
  }
  // Fixed columns may be wider than the room, and a negative rest would scale the other columns to
  // negative widths.
  flexible = std::max(0.0, flexible);

  if (sum_max <= flexible) {
    std::vector<double> floor(cols.size(), 0);
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].kind == K::Auto) widths[i] = std::max(cols[i].min, cols[i].max);
      else if (cols[i].kind == K::Frac) floor[i] = std::max(cols[i].min, cols[i].max);
    }
    if (any_frac) share_by_fraction(cols, floor, flexible - auto_max, widths);
    return widths;
  }
  if (sum_min <= flexible) {
    // Needs of 50 to 150 and 50 to 450 in a room of 300 leave 200 to spare against a lack of 500,
    // so the columns gain 40 and 160 and end at 90 and 210.
    double spare = flexible - sum_min, lack = sum_max - sum_min;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      if (cols[i].kind == K::Fixed) continue;
      double gap = std::max(cols[i].min, cols[i].max) - cols[i].min;
      widths[i] = cols[i].min + (lack > 0 ? spare * gap / lack : 0);
    }
    return widths;
  }
  double scale = sum_min > 0 ? flexible / sum_min : 0;
  for (std::size_t i = 0; i < cols.size(); ++i)
    if (cols[i].kind != K::Fixed) widths[i] = cols[i].min * scale;
  return widths;
}

}  // namespace pendrel::typeset
