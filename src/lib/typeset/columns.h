// The widths of a table's or grid's columns.
#pragma once

#include <vector>

namespace pendrel::typeset {

// A column as the template declares it, with the width its content needs: `min` the widest
// word that cannot be broken (or any other unbreakable piece), `max` the content set on one
// line; both include the cell's insets.
struct ColumnNeed {
  enum class Kind { Auto, Fixed, Frac } kind = Kind::Auto;
  double value = 0;  // Fixed: the width in pt; Frac: the fraction
  double min = 0;
  double max = 0;
};

// Sizes columns to share `room` (the width less the gaps between columns):
// - a fixed column keeps its width;
// - when every automatic and fractional column fits set on one line, automatic columns get
//   that width and fractional columns share what is left by their fractions (none narrower
//   than its one-line width);
// - else, when every column fits its widest word, each gets that and the room left is shared
//   in proportion to what each lacks for one line (max - min), so that no column breaks word
//   by word while another has room to spare;
// - else each gets its widest word, all scaled down together so that the table stays on the
//   page (words then break inside, between letters).
std::vector<double> column_widths(const std::vector<ColumnNeed>& cols, double room);

}  // namespace pendrel::typeset
