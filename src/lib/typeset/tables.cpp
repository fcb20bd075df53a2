#include "lib/typeset/layouter.h"

#include <algorithm>
#include <functional>

#include "lib/typeset/columns.h"

namespace pendrel::typeset {

// The width of a cell's content: its widest paragraph set on one line (max) and its widest
// unbreakable piece (min).
TextSetter::Extent Layouter::content_extent(const std::vector<Node>& kids, const Style& st, bool with_min) {
  TextSetter::Extent best;
  std::vector<Run> runs;
  auto widen = [&](TextSetter::Extent e, double indent) {
    best.min = std::max(best.min, e.min + indent);
    best.max = std::max(best.max, e.max + indent);
  };
  auto flush = [&] {
    widen(setter_.extent(runs, st, with_min), 0);
    runs.clear();
  };
  for (const Node& k : kids) {
    if (is_inline(k.kind)) {
      collect_runs(k, st, runs, false, {});
    } else {
      flush();
      if (k.kind == "par") {
        Style ps = styled(k, st);
        std::vector<Run> pr;
        for (const Node& c : k.kids)
          if (is_inline(c.kind)) collect_runs(c, ps, pr, false, {});
        widen(setter_.extent(pr, ps, with_min), length(k, "indent", ps, 0));
      } else if (k.kind == "style") {
        widen(content_extent(k.kids, styled(k, st), with_min), 0);
      }
    }
  }
  flush();
  return best;
}

// Grids (cards, two-column header lines) and tables (rules, a repeated header row).
void Layouter::table(const Node& n, const Style& st, double x, double w, Flow& out) {
  bool is_table = n.kind == "table";
  struct Col {
    enum { Auto, Fixed, Frac } kind = Auto;
    double value = 0;
  };
  std::vector<Col> cols;
  const Value* cv = attr(n, "columns");
  if (!cv || cv->kind != Value::Kind::List || cv->items.empty()) {
    error(n, "\"" + n.kind + "\" needs \"columns\": a list such as [auto, 1fr, 2cm]");
    return;
  }
  for (const Value& v : cv->items) {
    Col c;
    if (v.kind == Value::Kind::Text && v.text == "auto") c.kind = Col::Auto;
    else if (v.kind == Value::Kind::Length && v.unit == Value::Unit::Fr) {
      c.kind = Col::Frac;
      c.value = v.number;
    } else {
      c.kind = Col::Fixed;
      c.value = length_of(n, v, st, "columns");
    }
    cols.push_back(c);
  }
  std::size_t ncol = cols.size();
  double gap = is_table ? 0 : length(n, "gap", st, 0);
  double row_gap = is_table ? 0 : length(n, "row-gap", st, gap);
  std::array<double, 4> inset = is_table ? sides(n, "inset", st, 0) : std::array<double, 4>{};
  std::vector<std::string> aligns(ncol, st.align == "justify" ? "left" : st.align);
  if (const Value* a = attr(n, "align")) {
    if (a->kind == Value::Kind::List) {
      for (std::size_t i = 0; i < ncol && i < a->items.size(); ++i)
        if (a->items[i].kind == Value::Kind::Text) aligns[i] = a->items[i].text;
    } else if (a->kind == Value::Kind::Text) {
      std::fill(aligns.begin(), aligns.end(), a->text);
    }
  }
  double header_rule = length(n, "header-rule", st, 0);
  double row_rule = length(n, "row-rule", st, 0);
  Rgb row_rule_color = grey_rgb(number(n, "row-rule-grey", 0));

  // Rows of cells: a table's header row and rows, or a grid's cells filled row by row. A
  // table's rows made from a source (a streamed list) exist only while they are visited, so the
  // rows are visited once per pass (the widths, then the layout) and never kept: what the table
  // holds at once is one row and the page being filled. The faults of the rows are reported on
  // the first pass only.
  struct RowSpec {
    std::vector<const Node*> cells;
    bool header = false;
  };
  auto is_blank = [](const Node& c) {
    return c.kind == "#text" && c.text.find_first_not_of(" \n\t") == std::string::npos;
  };
  std::vector<std::string> repeated;
  auto each_row = [&](bool first_pass, const std::function<void(const RowSpec&)>& visit) {
    std::vector<std::string>& faults = first_pass ? errors_ : repeated;
    auto fault = [&](const Node& at, const std::string& text) {
      if (first_pass) error(at, text);
    };
    if (is_table) {
      auto one = [&](const Node& r) {
        if (is_blank(r)) return;
        if (r.kind != "row" && r.kind != "header-row") {
          fault(r, "a table holds only \"header-row\" and \"row\"");
          return;
        }
        RowSpec rs;
        rs.header = r.kind == "header-row";
        for (const Node& c : r.kids) {
          if (is_blank(c)) continue;
          if (c.kind != "cell") {
            fault(c, "a row holds only cells");
            continue;
          }
          rs.cells.push_back(&c);
        }
        if (rs.cells.size() > ncol) fault(r, "a row has more cells than the table has columns");
        rs.cells.resize(std::min(rs.cells.size(), ncol));
        visit(rs);
      };
      for (const Node& r : n.kids) {
        if (r.kind == "#source" && r.source) {
          ++in_source_;
          struct Out {
            int& depth;
            ~Out() { --depth; }
          } out{in_source_};
          r.source->each(one, faults);
        } else {
          one(r);
        }
      }
    } else {
      RowSpec cur;
      for (const Node& c : n.kids) {
        if (is_blank(c)) continue;
        if (c.kind != "cell") {
          fault(c, "a grid holds only cells");
          continue;
        }
        cur.cells.push_back(&c);
        if (cur.cells.size() == ncol) {
          visit(cur);
          cur = {};
        }
      }
      if (!cur.cells.empty()) visit(cur);
    }
  };

  // The cells' short texts are measured and set once while they come back (see
  // TextSetter::Recent), and what was kept for that let go with the outermost table.
  struct Recall {
    TextSetter& setter;
    bool before;
    ~Recall() { setter.recall_short_texts(before); }
  } recall{setter_, setter_.recall_short_texts(true)};

  // Column widths from what the cells' content needs (see column_widths), unless a first layout
  // of the body found them (see table_widths_).
  auto measured_widths = [&] {
    std::vector<ColumnNeed> needs(ncol);
    for (std::size_t i = 0; i < ncol; ++i) {
      needs[i].kind = cols[i].kind == Col::Fixed ? ColumnNeed::Kind::Fixed
                      : cols[i].kind == Col::Frac ? ColumnNeed::Kind::Frac
                                                  : ColumnNeed::Kind::Auto;
      needs[i].value = cols[i].value;
    }
    // The one-line widths first; the widest words only when the lines do not all fit.
    auto measure = [&](bool with_min) {
      each_row(!with_min, [&](const RowSpec& r) {
        for (std::size_t i = 0; i < r.cells.size(); ++i) {
          if (cols[i].kind == Col::Fixed) continue;
          Style cs = styled(*r.cells[i], st);
          std::array<double, 4> ci = sides(*r.cells[i], "inset", cs, inset[1]);
          if (!attr(*r.cells[i], "inset")) ci = inset;
          TextSetter::Extent e = content_extent(r.cells[i]->kids, cs, with_min);
          double sides_w = ci[1] + ci[3] + 0.5;
          needs[i].min = with_min ? std::max(needs[i].min, e.min + sides_w) : 0;
          needs[i].max = std::max(needs[i].max, e.max + sides_w);
        }
      });
    };
    measure(false);
    double room = w - gap * static_cast<double>(ncol - 1), all = 0;
    for (const ColumnNeed& c : needs) all += c.kind == ColumnNeed::Kind::Fixed ? c.value : c.max;
    if (all > room) {
      for (ColumnNeed& c : needs) c.max = 0;
      measure(true);
    } else {
      // Everything fits on one line: the narrowest widths do not count.
      for (ColumnNeed& c : needs) c.min = c.max;
    }
    return column_widths(needs, room);
  };
  const bool keeps_widths = table_widths_ && body_h_ > 0 && in_source_ == 0 && table_work_kept();
  std::vector<double> widths;
  if (!keeps_widths) {
    widths = measured_widths();
  } else if (auto known = table_widths_->find(TablePlace{&n, x, w}); known != table_widths_->end()) {
    widths = known->second;
  } else {
    widths = measured_widths();
    table_widths_->emplace(TablePlace{&n, x, w}, widths);
  }

  out.weak(length(n, "space-before", st, st.par_space * st.size));
  std::shared_ptr<Item> header;
  std::size_t ri = 0;
  each_row(false, [&](const RowSpec& r) {
    std::vector<Cell> cells(r.cells.size());
    double row_h = 0;
    for (std::size_t i = 0; i < r.cells.size(); ++i) {
      const Node& cn = *r.cells[i];
      Style cs = styled(cn, st);
      if (!attr(cn, "align")) cs.align = aligns[i];
      Cell& c = cells[i];
      c.inset = inset;
      decorate(cn, cs, c);
      if (!attr(cn, "inset")) c.inset = inset;
      blocks(cn.kids, cs, c.inset[3], widths[i] - c.inset[1] - c.inset[3], c.flow);
      row_h = std::max(row_h, c.flow.height() + c.inset[0] + c.inset[2]);
    }
    double rule = r.header ? header_rule : row_rule;
    if (ri++ > 0 && !is_table) out.strong(row_gap);
    // A row taller than a page goes on in pieces, cut between lines of text.
    double room = body_h_ - (header && !r.header ? header->h : 0) - (is_table ? rule : 0);
    if (body_h_ > 0 && row_h > room && room > 2 * st.size) {
      split_row(cells, widths, x, gap, row_h, room, is_table ? rule : 0,
                r.header ? Rgb{} : row_rule_color, r.header ? nullptr : header, out);
      return;
    }
    Item item;
    item.h = row_h + (is_table ? rule : 0);
    double cx = x;
    for (std::size_t i = 0; i < cells.size(); ++i) {
      place_cell(cells[i], cx, 0, widths[i], row_h, item);
      cx += widths[i] + gap;
    }
    if (is_table && rule > 0) {
      Op seg;
      seg.k = Op::K::Seg;
      seg.x = x;
      seg.y = row_h + rule / 2;
      seg.w = x + std::min(w, cx - x);
      seg.h = seg.y;
      seg.stroke = rule;
      seg.stroke_color = r.header ? Rgb{} : row_rule_color;
      item.ops.push_back(seg);
    }
    if (r.header) {
      item.is_header = true;
      item.keep_next = true;
      header = std::make_shared<Item>(item);
    } else {
      item.repeat = header;
    }
    out.push(std::move(item));
  });
  out.weak(length(n, "space-after", st, st.par_space * st.size));
}

// Cuts a row of laid-out cells into pieces of at most `room` points, each cut at a height
// that no cell's line or block straddles (or at `room` itself when there is none); the rule
// goes under the last piece, and every piece repeats the table's header row.
void Layouter::split_row(const std::vector<Cell>& cells, const std::vector<double>& widths, double x,
                         double gap, double row_h, double room, double rule, Rgb rule_color,
                         const std::shared_ptr<Item>& header, Flow& out) {
  struct Span {
    double top, bottom;
    const Item* item;
    std::size_t cell;
  };
  std::vector<Span> spans;
  std::vector<double> cell_x;
  double cx = x;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    cell_x.push_back(cx);
    cx += widths[i] + gap;
    double cy = cells[i].inset[0];
    const auto& items = cells[i].flow.items;
    for (std::size_t k = 0; k < items.size(); ++k) {
      if (k) cy += items[k].space;
      spans.push_back({cy, cy + items[k].h, &items[k], i});
      cy += items[k].h;
    }
  }
  double start = 0;
  while (start < row_h - 0.01) {
    double cut = row_h;
    if (start + room < row_h) {
      cut = -1;
      std::vector<double> candidates;
      for (const Span& sp : spans)
        if (sp.bottom > start + 0.01 && sp.bottom <= start + room) candidates.push_back(sp.bottom);
      std::sort(candidates.rbegin(), candidates.rend());
      for (double c : candidates) {
        bool clean = std::none_of(spans.begin(), spans.end(), [&](const Span& sp) {
          return sp.top < c - 0.01 && sp.bottom > c + 0.01;
        });
        if (clean) {
          cut = c;
          break;
        }
      }
      if (cut < 0) cut = start + room;
    }
    Item piece;
    bool last = cut >= row_h - 0.01;
    piece.h = cut - start + (last ? rule : 0);
    for (const Span& sp : spans) {
      if (sp.top < start - 0.01 || sp.top >= cut - 0.01) continue;
      for (Op op : sp.item->ops) {
        op.x += cell_x[sp.cell];
        op.y += sp.top - start;
        if (op.k == Op::K::Seg) {
          op.w += cell_x[sp.cell];
          op.h += sp.top - start;
        }
        piece.ops.push_back(op);
      }
      if (piece.first_baseline < 0 && sp.item->first_baseline >= 0)
        piece.first_baseline = sp.top - start + sp.item->first_baseline;
    }
    if (last && rule > 0) {
      Op seg;
      seg.k = Op::K::Seg;
      seg.x = x;
      seg.y = cut - start + rule / 2;
      seg.w = cx - gap;
      seg.h = seg.y;
      seg.stroke = rule;
      seg.stroke_color = rule_color;
      piece.ops.push_back(seg);
    }
    piece.repeat = header;
    out.push(std::move(piece));
    start = cut;
  }
}

}  // namespace pendrel::typeset
