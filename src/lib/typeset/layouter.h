// The layout of a document's elements: the attributes of an element read into lengths, flags
// and styles (attributes.cpp), inline text collected into runs and blocks set one under the other
// (blocks.cpp), and grids and tables (tables.cpp). What it sets goes into a Flow of items; the
// document (engine.cpp) puts the body's items on pages and sets the running header and footer.
#pragma once

#include <array>
#include <compare>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/typeset/display.h"
#include "lib/typeset/fonts.h"
#include "lib/typeset/markup.h"
#include "lib/typeset/text.h"

namespace pendrel::typeset {

// Lays out the elements of one render. Faults in the template or the data are added to
// `errors` as "line N: ..." and the layout goes on.
class Layouter {
 public:
  Layouter(Shared& shared, std::vector<std::string>& errors) : sh_(shared), errors_(errors), setter_(shared, errors) {}

  // Attribute readers (attributes.cpp) --------------------------------------------------------
  // An attribute of the wrong kind is an error, and the fallback is taken.

  void error(const Node& n, const std::string& text);
  // The attribute `key` of `n`; null when absent or null.
  const Value* attr(const Node& n, const char* key);
  double length_of(const Node& n, const Value& v, const Style& st, const char* key);
  double length(const Node& n, const char* key, const Style& st, double fallback);
  bool flag(const Node& n, const char* key, bool fallback);
  double number(const Node& n, const char* key, double fallback);
  std::string text(const Node& n, const char* key, const std::string& fallback);
  // Four sides (top, right, bottom, left) from one length, [vertical-and-horizontal]... CSS-like:
  // [all], [vertical, horizontal] or [top, right, bottom, left].
  std::array<double, 4> sides(const Node& n, const char* key, const Style& st, double fallback);
  // `st` with the text style attributes of `n` applied.
  Style styled(const Node& n, Style st);
  std::string align_of(const Node& n, const std::string& fallback);

  // Inline text and blocks (blocks.cpp) --------------------------------------------------------

  static bool is_inline(const std::string& k);
  void collect_runs(const Node& n, const Style& st, std::vector<Run>& runs, bool in_field, Rgb field_fill);
  // One field box's runs from `first` on, those in the same style as the one before joined
  // into it: a box set from pieces ("[", its label, "]") is one stretch of text for Pango, not
  // one attribute range per piece.
  static void join_field_runs(std::vector<Run>& runs, std::size_t first);
  // Sets `kids` one under the other at x, w; inline children between blocks make paragraphs.
  void blocks(const std::vector<Node>& kids, const Style& st, double x, double w, Flow& out);
  void block(const Node& n, const Style& parent, double x, double w, Flow& out);
  void label_line(const Style& st, Flow& out);
  void list(const Node& n, const Style& st, double x, double w, Flow& out);

  // A cell or box: its content laid out in its own flow, as one unbreakable piece.
  struct Cell {
    Flow flow;
    std::array<double, 4> inset{};
    double radius = 0, border = 0;
    Rgb border_color;
    std::optional<Rgb> fill;
  };
  void decorate(const Node& n, const Style& st, Cell& c);
  // Appends a cell's ops into `item` at (x, y) with the given outer size.
  static void place_cell(const Cell& c, double x, double y, double w, double h, Item& item);
  void box(const Node& n, const Style& st, double x, double w, Flow& out);

  // Grids and tables (tables.cpp) ---------------------------------------------------------------

  // The width of a cell's content: its widest paragraph set on one line (max) and its widest
  // unbreakable piece (min).
  TextSetter::Extent content_extent(const std::vector<Node>& kids, const Style& st, bool with_min);
  // Grids (cards, two-column header lines) and tables (rules, a repeated header row).
  void table(const Node& n, const Style& st, double x, double w, Flow& out);
  // Cuts a row of laid-out cells into pieces of at most `room` points, each cut at a height
  // that no cell's line or block straddles (or at `room` itself when there is none); the rule
  // goes under the last piece, and every piece repeats the table's header row.
  void split_row(const std::vector<Cell>& cells, const std::vector<double>& widths, double x, double gap,
                 double row_h, double room, double rule, Rgb rule_color, const std::shared_ptr<Item>& header,
                 Flow& out);

  // See TextSetter::keep_repeats: on while the running header and footer are set.
  void keep_repeats(bool on) { setter_.keep_repeats(on); }

  PageCtx* page_ = nullptr;  // the page being finished, while its header and footer are set
  double body_h_ = 0;        // the height of a page's body; rows taller than it are split

  // The column widths of the body's tables, by element and place, found by the first layout of
  // the body and taken by a second (a long document's) rather than measured again: the same
  // elements at the same places, so the same widths. Not for the running lines (their widths
  // follow the page's number) nor for tables inside rows made from a source (their elements
  // are made afresh for each row).
  struct TablePlace {
    const Node* node;
    double x, w;
    auto operator<=>(const TablePlace&) const = default;
  };
  std::map<TablePlace, std::vector<double>>* table_widths_ = nullptr;
  int in_source_ = 0;  // the rows from a source being visited, one within another

 private:
  Shared& sh_;
  std::vector<std::string>& errors_;
  TextSetter setter_;
};

}  // namespace pendrel::typeset
