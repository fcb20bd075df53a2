#include "lib/typeset/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "lib/typeset/columns.h"
#include "lib/typeset/display.h"
#include "lib/typeset/fonts.h"
#include "lib/typeset/markup.h"
#include "lib/typeset/pages.h"
#include "lib/typeset/text.h"

namespace pendrel::typeset {
namespace {

// ---------------------------------------------------------------------------------------------
// Layout

class Layouter {
 public:
  Layouter(Shared& shared, std::vector<std::string>& errors) : sh_(shared), errors_(errors), setter_(shared) {}

  // Attribute readers -------------------------------------------------------------------------

  void error(const Node& n, const std::string& text) {
    errors_.push_back("line " + std::to_string(n.line) + ": " + text);
  }

  const Value* attr(const Node& n, const char* key) {
    auto f = n.attrs.find(key);
    if (f == n.attrs.end() || f->second.kind == Value::Kind::Null) return nullptr;
    return &f->second;
  }

  double length_of(const Node& n, const Value& v, const Style& st, const char* key) {
    if (v.kind == Value::Kind::Number) return v.number;
    if (v.kind == Value::Kind::Length && v.unit != Value::Unit::Fr)
      return v.unit == Value::Unit::Em ? v.number * st.size : v.number;
    error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a length");
    return 0;
  }

  double length(const Node& n, const char* key, const Style& st, double fallback) {
    const Value* v = attr(n, key);
    return v ? length_of(n, *v, st, key) : fallback;
  }

  bool flag(const Node& n, const char* key, bool fallback) {
    const Value* v = attr(n, key);
    if (!v) return fallback;
    if (v->kind != Value::Kind::Bool) {
      error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be true or false");
      return fallback;
    }
    return v->flag;
  }

  double number(const Node& n, const char* key, double fallback) {
    const Value* v = attr(n, key);
    if (!v) return fallback;
    if (v->kind != Value::Kind::Number) {
      error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a number");
      return fallback;
    }
    return v->number;
  }

  std::string text(const Node& n, const char* key, const std::string& fallback) {
    const Value* v = attr(n, key);
    if (!v) return fallback;
    if (v->kind != Value::Kind::Text) {
      error(n, std::string("\"") + key + "\" of \"" + n.kind + "\" must be a text");
      return fallback;
    }
    return v->text;
  }

  // Four sides (top, right, bottom, left) from one length, [vertical-and-horizontal]... CSS-like:
  // [all], [vertical, horizontal] or [top, right, bottom, left].
  std::array<double, 4> sides(const Node& n, const char* key, const Style& st, double fallback) {
    const Value* v = attr(n, key);
    if (!v) return {fallback, fallback, fallback, fallback};
    if (v->kind != Value::Kind::List) {
      double a = length_of(n, *v, st, key);
      return {a, a, a, a};
    }
    std::vector<double> l;
    for (const Value& item : v->items) l.push_back(length_of(n, item, st, key));
    if (l.size() == 1) return {l[0], l[0], l[0], l[0]};
    if (l.size() == 2) return {l[0], l[1], l[0], l[1]};
    if (l.size() == 4) return {l[0], l[1], l[2], l[3]};
    error(n, std::string("\"") + key + "\" takes one, two or four lengths");
    return {fallback, fallback, fallback, fallback};
  }

  Style styled(const Node& n, Style st) {
    if (attr(n, "font")) st.family = text(n, "font", st.family);
    if (attr(n, "size")) st.size = length(n, "size", st, st.size);
    // Marks only add: false leaves what the surrounding text has (a heading's runs stay bold).
    if (flag(n, "bold", false)) st.weight = std::max(st.weight, 700);
    if (attr(n, "weight")) st.weight = static_cast<int>(number(n, "weight", st.weight));
    if (flag(n, "italic", false)) st.italic = true;
    if (flag(n, "underline", false)) st.underline = true;
    if (flag(n, "strike", false)) st.strike = true;
    if (attr(n, "grey")) st.color = grey_rgb(number(n, "grey", 0));
    if (const Value* c = attr(n, "color")) {
      auto rgb = c->kind == Value::Kind::Color ? parse_color(c->text) : std::nullopt;
      if (rgb) st.color = *rgb;
      else error(n, "\"color\" must be a colour such as #5a5a5a");
    }
    if (attr(n, "lang")) st.lang = text(n, "lang", st.lang);
    if (const Value* l = attr(n, "leading")) {
      if (l->kind == Value::Kind::Length && l->unit == Value::Unit::Em) st.leading = l->number;
      else st.leading = length_of(n, *l, st, "leading") / st.size;
    }
    if (const Value* p = attr(n, "par-space")) {
      if (p->kind == Value::Kind::Length && p->unit == Value::Unit::Em) st.par_space = p->number;
      else st.par_space = length_of(n, *p, st, "par-space") / st.size;
    }
    if (attr(n, "align")) st.align = align_of(n, st.align);
    if (attr(n, "hyphenate")) st.hyphenate = flag(n, "hyphenate", st.hyphenate);
    return st;
  }

  std::string align_of(const Node& n, const std::string& fallback) {
    const Value* v = attr(n, "align");
    if (!v) return fallback;
    if (v->kind != Value::Kind::Text) {
      error(n, "\"align\" must be left, center, right or justify");
      return fallback;
    }
    // Data may carry any text: what is not a known alignment is left.
    if (v->text == "center" || v->text == "right" || v->text == "justify") return v->text;
    return "left";
  }

  // Inline text ---------------------------------------------------------------------------------

  static bool is_inline(const std::string& k) {
    return k == "#text" || k == "span" || k == "b" || k == "i" || k == "u" || k == "s" ||
           k == "field" || k == "br" || k == "page" || k == "pages" || k == "today";
  }

  void collect_runs(const Node& n, const Style& st, std::vector<Run>& runs, bool in_field,
                    Rgb field_fill) {
    auto add = [&](std::string t, const Style& s) {
      runs.push_back(Run{std::move(t), s, in_field, field_fill});
    };
    if (n.kind == "#text") {
      add(n.text, st);
    } else if (n.kind == "br") {
      add("\n", st);
    } else if (n.kind == "page" || n.kind == "pages") {
      if (!page_) {
        error(n, "\"" + n.kind + "\" belongs in the header or the footer");
        return;
      }
      add(std::to_string(n.kind == "page" ? page_->page : page_->pages), st);
    } else if (n.kind == "today") {
      std::time_t now = std::time(nullptr);
      std::tm local{};
      localtime_r(&now, &local);
      char buf[16];
      std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
      add(buf, st);
    } else if (n.kind == "span" || n.kind == "b" || n.kind == "i" || n.kind == "u" ||
               n.kind == "s" || n.kind == "field") {
      Style s = styled(n, st);
      if (n.kind == "b") s.weight = 700;
      if (n.kind == "i") s.italic = true;
      if (n.kind == "u") s.underline = true;
      if (n.kind == "s") s.strike = true;
      bool field = in_field;
      Rgb fill = field_fill;
      if (n.kind == "field") {
        field = true;
        fill = Rgb{1.0, 0xf1 / 255.0, 0xa8 / 255.0};
        if (const Value* c = attr(n, "fill")) {
          auto rgb = c->kind == Value::Kind::Color ? parse_color(c->text) : std::nullopt;
          if (rgb) fill = *rgb;
          else error(n, "\"fill\" must be a colour such as #fff1a8");
        }
      }
      for (const Node& k : n.kids) {
        if (!is_inline(k.kind)) {
          error(k, "\"" + k.kind + "\" cannot stand inside a line of text");
          continue;
        }
        collect_runs(k, s, runs, field, fill);
      }
    }
  }


  // Blocks ----------------------------------------------------------------------------------------

  void blocks(const std::vector<Node>& kids, const Style& st, double x, double w, Flow& out) {
    std::vector<Run> pending;
    auto flush = [&] {
      bool any = std::any_of(pending.begin(), pending.end(),
                             [](const Run& r) { return !r.text.empty(); });
      if (any) {
        out.weak(0);
        setter_.paragraph(pending, st, x, w, out, 0, false);
        out.weak(st.par_space * st.size);
      }
      pending.clear();
    };
    for (const Node& k : kids) {
      if (is_inline(k.kind)) {
        // White space between blocks is not a paragraph.
        if (k.kind == "#text" && pending.empty() &&
            k.text.find_first_not_of(" \n\t") == std::string::npos)
          continue;
        collect_runs(k, st, pending, false, {});
        continue;
      }
      flush();
      block(k, st, x, w, out);
    }
    flush();
  }

  void block(const Node& n, const Style& parent, double x, double w, Flow& out) {
    const std::string& k = n.kind;
    if (k == "par") {
      Style st = styled(n, parent);
      double indent = length(n, "indent", st, 0);
      out.weak(length(n, "space-before", st, 0));
      std::vector<Run> runs;
      for (const Node& c : n.kids) {
        if (!is_inline(c.kind)) {
          error(c, "\"" + c.kind + "\" cannot stand inside a paragraph");
          continue;
        }
        collect_runs(c, st, runs, false, {});
      }
      setter_.paragraph(runs, st, x + indent, w - indent, out, length(n, "first-indent", st, 0),
                flag(n, "keep-with-next", false));
      if (runs.empty() && out.label) {
        // An empty paragraph in a list item still carries the item's label.
        label_line(st, out);
      }
      out.weak(length(n, "space-after", st, st.par_space * st.size));
    } else if (k == "style") {
      blocks(n.kids, styled(n, parent), x, w, out);
    } else if (k == "space") {
      out.strong(length(n, "size", parent, 0));
    } else if (k == "pagebreak") {
      Item item;
      item.pagebreak = true;
      out.push(std::move(item));
    } else if (k == "rule") {
      double t = length(n, "thickness", parent, 0.5);
      Rgb c = grey_rgb(number(n, "grey", 0));
      if (const Value* cv = attr(n, "color"); cv && cv->kind == Value::Kind::Color)
        c = parse_color(cv->text).value_or(c);
      out.weak(length(n, "space-before", parent, 0.6 * parent.size));
      Item item;
      item.h = t;
      Op op;
      op.k = Op::K::Seg;
      op.x = x;
      op.y = t / 2;
      op.w = x + w;
      op.h = t / 2;
      op.stroke = t;
      op.stroke_color = c;
      item.ops.push_back(op);
      out.push(std::move(item));
      out.weak(length(n, "space-after", parent, 0.6 * parent.size));
    } else if (k == "list") {
      list(n, parent, x, w, out);
    } else if (k == "quote") {
      double indent = length(n, "indent", parent, 1.5 * parent.size);
      out.weak(length(n, "space-before", parent, parent.par_space * parent.size));
      blocks(n.kids, parent, x + indent, w - 2 * indent, out);
      out.weak(length(n, "space-after", parent, parent.par_space * parent.size));
    } else if (k == "box") {
      box(n, parent, x, w, out);
    } else if (k == "grid" || k == "table") {
      table(n, parent, x, w, out);
    } else if (k == "header" || k == "footer" || k == "document") {
      error(n, "\"" + k + "\" belongs directly inside the document");
    } else {
      error(n, "\"" + k + "\" cannot stand here");
    }
  }

  void label_line(const Style& st, Flow& out) {
    Item item;
    item.h = (0.65 + st.leading) * st.size;
    PangoRectangle logical;
    pango_layout_get_extents(out.label->layout.get(), nullptr, &logical);
    item.first_baseline = (item.h - logical.height / double(PANGO_SCALE)) / 2 +
                          pango_layout_get_baseline(out.label->layout.get()) / double(PANGO_SCALE);
    out.push(std::move(item));
  }

  void list(const Node& n, const Style& st, double x, double w, Flow& out) {
    // A list that opens a list item: the outer item's label gets a line of its own.
    if (out.label) label_line(st, out);
    bool ordered = flag(n, "ordered", false);
    double start = number(n, "start", 1);
    if (std::floor(start) != start || std::fabs(start) > 1e15) {
      error(n, "\"start\" of \"list\" must be a whole number");
      start = 1;
    }
    double indent = length(n, "indent", st, 1.0 * st.size);
    double gap = length(n, "gap", st, 0.5 * st.size);
    std::vector<const Node*> items;
    for (const Node& c : n.kids) {
      if (c.kind == "item") items.push_back(&c);
      else if (!(c.kind == "#text" && c.text.find_first_not_of(" \n\t") == std::string::npos))
        error(c, "a list holds only items");
    }
    std::vector<std::string> labels;
    double label_w = 0;
    Style label_style = st;
    label_style.hyphenate = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
      std::string label = ordered ? std::to_string(static_cast<long long>(start) +
                                                   static_cast<long long>(i)) + "."
                                  : "\u2022";
      labels.push_back(label);
      label_w = std::max(label_w, setter_.natural_width({Run{label, label_style, false, {}}}, label_style));
    }
    double body_x = x + indent + label_w + gap;
    out.weak(length(n, "space-before", st, st.par_space * st.size));
    // Items are set apart by the line gap, not by the paragraph spacing.
    Style inner = st;
    inner.par_space = std::min(st.par_space, st.leading);
    for (std::size_t i = 0; i < items.size(); ++i) {
      Label l;
      l.layout = setter_.build_layout({Run{labels[i], label_style, false, {}}}, label_style, -1, "left", 0);
      l.right = x + indent + label_w;
      out.label = l;
      blocks(items[i]->kids, inner, body_x, x + w - body_x, out);
      if (out.label) label_line(st, out);
      out.label.reset();
    }
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // A cell or box: its content laid out in its own flow, as one unbreakable piece.
  struct Cell {
    Flow flow;
    std::array<double, 4> inset{};
    double radius = 0, border = 0;
    Rgb border_color;
    std::optional<Rgb> fill;
  };

  void decorate(const Node& n, const Style& st, Cell& c) {
    c.inset = sides(n, "inset", st, c.inset[0]);
    c.radius = length(n, "radius", st, 0);
    c.border = length(n, "border", st, 0);
    c.border_color = grey_rgb(number(n, "border-grey", 0));
    if (const Value* f = attr(n, "fill")) {
      if (f->kind == Value::Kind::Color) c.fill = parse_color(f->text);
      else if (f->kind == Value::Kind::Number) c.fill = grey_rgb(f->number);
      else error(n, "\"fill\" must be a colour or a grey level");
    }
  }

  // Appends a cell's ops into `item` at (x, y) with the given outer size.
  static void place_cell(const Cell& c, double x, double y, double w, double h, Item& item) {
    if (c.fill || c.border > 0) {
      Op r;
      r.k = Op::K::Rect;
      r.x = x + c.border / 2;
      r.y = y + c.border / 2;
      r.w = w - c.border;
      r.h = h - c.border;
      r.radius = c.radius;
      r.fill = c.fill;
      r.stroke = c.border;
      r.stroke_color = c.border_color;
      item.ops.push_back(r);
    }
    double cy = y + c.inset[0];
    for (std::size_t i = 0; i < c.flow.items.size(); ++i) {
      const Item& it = c.flow.items[i];
      if (i) cy += it.space;
      for (Op op : it.ops) {
        op.x += x;
        op.y += cy;
        if (op.k == Op::K::Seg) {
          op.w += x;
          op.h += cy;
        }
        item.ops.push_back(op);
      }
      if (item.first_baseline < 0 && it.first_baseline >= 0) item.first_baseline = cy + it.first_baseline;
      cy += it.h;
    }
  }

  void box(const Node& n, const Style& st, double x, double w, Flow& out) {
    Cell c;
    decorate(n, st, c);
    double bw = std::min(w, length(n, "width", st, w));
    blocks(n.kids, st, c.inset[3], bw - c.inset[1] - c.inset[3], c.flow);
    out.weak(length(n, "space-before", st, st.par_space * st.size));
    Item item;
    item.h = c.flow.height() + c.inset[0] + c.inset[2];
    place_cell(c, x, 0, bw, item.h, item);
    out.push(std::move(item));
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // The width of a cell's content: its widest paragraph set on one line (max) and its widest
  // unbreakable piece (min).
  TextSetter::Extent content_extent(const std::vector<Node>& kids, const Style& st, bool with_min) {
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
  void table(const Node& n, const Style& st, double x, double w, Flow& out) {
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

    // Rows of cells: a table's header row and rows, or a grid's cells filled row by row.
    struct RowSpec {
      std::vector<const Node*> cells;
      bool header = false;
    };
    std::vector<RowSpec> rows;
    auto is_blank = [](const Node& c) {
      return c.kind == "#text" && c.text.find_first_not_of(" \n\t") == std::string::npos;
    };
    if (is_table) {
      for (const Node& r : n.kids) {
        if (is_blank(r)) continue;
        if (r.kind != "row" && r.kind != "header-row") {
          error(r, "a table holds only \"header-row\" and \"row\"");
          continue;
        }
        RowSpec rs;
        rs.header = r.kind == "header-row";
        for (const Node& c : r.kids) {
          if (is_blank(c)) continue;
          if (c.kind != "cell") {
            error(c, "a row holds only cells");
            continue;
          }
          rs.cells.push_back(&c);
        }
        if (rs.cells.size() > ncol) error(r, "a row has more cells than the table has columns");
        rs.cells.resize(std::min(rs.cells.size(), ncol));
        rows.push_back(std::move(rs));
      }
    } else {
      RowSpec cur;
      for (const Node& c : n.kids) {
        if (is_blank(c)) continue;
        if (c.kind != "cell") {
          error(c, "a grid holds only cells");
          continue;
        }
        cur.cells.push_back(&c);
        if (cur.cells.size() == ncol) {
          rows.push_back(std::move(cur));
          cur = {};
        }
      }
      if (!cur.cells.empty()) rows.push_back(std::move(cur));
    }

    // Column widths from what the cells' content needs (see column_widths).
    std::vector<ColumnNeed> needs(ncol);
    for (std::size_t i = 0; i < ncol; ++i) {
      needs[i].kind = cols[i].kind == Col::Fixed ? ColumnNeed::Kind::Fixed
                      : cols[i].kind == Col::Frac ? ColumnNeed::Kind::Frac
                                                  : ColumnNeed::Kind::Auto;
      needs[i].value = cols[i].value;
    }
    // The one-line widths first; the widest words only when the lines do not all fit.
    auto measure = [&](bool with_min) {
      for (const RowSpec& r : rows) {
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
      }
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
    std::vector<double> widths = column_widths(needs, room);

    out.weak(length(n, "space-before", st, st.par_space * st.size));
    std::shared_ptr<Item> header;
    for (std::size_t ri = 0; ri < rows.size(); ++ri) {
      const RowSpec& r = rows[ri];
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
      if (ri > 0 && !is_table) out.strong(row_gap);
      // A row taller than a page goes on in pieces, cut between lines of text.
      double room = body_h_ - (header && !r.header ? header->h : 0) - (is_table ? rule : 0);
      if (body_h_ > 0 && row_h > room && room > 2 * st.size) {
        split_row(cells, widths, x, gap, row_h, room, is_table ? rule : 0,
                  r.header ? Rgb{} : row_rule_color, r.header ? nullptr : header, out);
        continue;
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
    }
    out.weak(length(n, "space-after", st, st.par_space * st.size));
  }

  // Cuts a row of laid-out cells into pieces of at most `room` points, each cut at a height
  // that no cell's line or block straddles (or at `room` itself when there is none); the rule
  // goes under the last piece, and every piece repeats the table's header row.
  void split_row(const std::vector<Cell>& cells, const std::vector<double>& widths, double x, double gap,
                 double row_h, double room, double rule, Rgb rule_color, const std::shared_ptr<Item>& header,
                 Flow& out) {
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

  PageCtx* page_ = nullptr;
  double body_h_ = 0;  // the height of a page's body; rows taller than it are split

 private:
  Shared& sh_;
  std::vector<std::string>& errors_;
  TextSetter setter_;
};

// ---------------------------------------------------------------------------------------------
// The document

cairo_status_t write_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

bool shows_page_numbers(const Node& n) {
  if (n.kind == "page" || n.kind == "pages") return true;
  return std::any_of(n.kids.begin(), n.kids.end(), shows_page_numbers);
}

// Takes the document's body elements out of `doc` (no copy of what may be a large tree).
RenderOutcome typeset(Shared& sh, Node& doc, std::vector<std::string>& errors) {
  RenderOutcome out;
  Layouter lay(sh, errors);
  Style st;
  st.align = "justify";
  st = lay.styled(doc, st);

  std::string paper = lay.text(doc, "paper", "letter");
  double pw = 612, ph = 792;
  if (paper == "a4") {
    pw = 595.276;
    ph = 841.89;
  } else if (paper == "legal") {
    ph = 1008;
  } else if (paper != "letter") {
    lay.error(doc, "unknown paper \"" + paper + "\" (letter, legal or a4)");
  }
  if (lay.flag(doc, "landscape", false)) std::swap(pw, ph);
  std::array<double, 4> m = lay.sides(doc, "margin", st, 2.5 * 72 / 2.54);
  m[0] = lay.length(doc, "margin-top", st, m[0]);
  m[1] = lay.length(doc, "margin-right", st, m[1]);
  m[2] = lay.length(doc, "margin-bottom", st, m[2]);
  m[3] = lay.length(doc, "margin-left", st, m[3]);
  double body_w = pw - m[1] - m[3];
  double body_h = ph - m[0] - m[2];
  if (body_w < 36 || body_h < 36) {
    lay.error(doc, "the margins leave no room for the text");
    out.errors = errors;
    return out;
  }

  const Node* header = nullptr;
  const Node* footer = nullptr;
  std::vector<Node> body;
  for (Node& k : doc.kids) {
    if (k.kind == "header") header = &k;
    else if (k.kind == "footer") footer = &k;
    else body.push_back(std::move(k));
  }
  // Each page's body is drawn into a recording as soon as the page is full, and its layouts
  // let go; the pages are written once their number is known, for "page N / M".
  using Recording = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
  std::vector<Recording> pages;
  Paginator pager(body_h, [&](const std::vector<Placed>& placed) {
    cairo_rectangle_t extents{0, 0, pw, ph};
    Recording rec(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &extents), &cairo_surface_destroy);
    cairo_t* rc = cairo_create(rec.get());
    for (const Placed& pl : placed)
      for (const Op& op : pl.item->ops) draw_op(rc, op, m[3], m[0] + pl.y);
    cairo_destroy(rc);
    pages.push_back(std::move(rec));
  });
  g_peak_layouts = g_live_layouts;
  Flow flow;
  flow.sink = [&](Item&& item) { pager.add(std::move(item)); };
  lay.body_h_ = body_h;
  lay.blocks(body, st, 0, body_w, flow);
  lay.body_h_ = 0;
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  pager.finish();

  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write_to_string, &pdf, pw, ph);
  std::string title = lay.text(doc, "title", "");
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
  cairo_t* cr = cairo_create(surface);
  PageCtx ctx;
  ctx.pages = static_cast<int>(pages.size());
  // A running header or footer is laid out for each page when it shows the page's number, and
  // once for all pages when it does not.
  std::optional<Flow> header_flow, footer_flow;
  auto running = [&](const Node& n, std::optional<Flow>& kept) -> const Flow& {
    if (kept && !shows_page_numbers(n)) return *kept;
    Style rs = st;
    rs.par_space = 0;
    kept.emplace();
    lay.blocks(n.kids, rs, 0, body_w, *kept);
    return *kept;
  };
  for (std::size_t p = 0; p < pages.size(); ++p) {
    ctx.page = static_cast<int>(p) + 1;
    lay.page_ = &ctx;
    if (header) {
      const Flow& hf = running(*header, header_flow);
      double bottom = m[0] - lay.length(*header, "space", st, 0.3 * m[0]);
      draw_items(cr, hf.items, m[3], bottom - hf.height());
    }
    if (footer) {
      const Flow& ff = running(*footer, footer_flow);
      double top = ph - m[2] + lay.length(*footer, "space", st, 0.3 * m[2]);
      draw_items(cr, ff.items, m[3], top);
    }
    lay.page_ = nullptr;
    cairo_set_source_surface(cr, pages[p].get(), 0, 0);
    cairo_paint(cr);
    pages[p].reset();
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    out.errors.push_back(std::string("the PDF could not be written: ") + cairo_status_to_string(status));
    return out;
  }
  out.ok = true;
  out.pdf = std::move(pdf);
  out.peak_layouts = g_peak_layouts;
  return out;
}

}  // namespace

namespace {
std::atomic<int> g_renders_waiting{0};
}  // namespace

RenderOutcome render(std::string_view template_text, std::string_view data_json,
                     const std::function<Resources()>& load) {
  RenderOutcome out;
  CompileOutcome compiled = compile(template_text, data_json);
  if (!compiled.errors.empty()) {
    out.errors = std::move(compiled.errors);
    return out;
  }
  Shared* sh;
  try {
    sh = &shared_resources(load);
  } catch (const std::exception& e) {
    out.errors.push_back(std::string("the fonts could not be set up: ") + e.what());
    return out;
  }
  std::unique_lock<std::mutex> turn(sh->render_lock, std::defer_lock);
  ++g_renders_waiting;
  turn.lock();
  --g_renders_waiting;
  std::vector<std::string> errors;
  return typeset(*sh, compiled.document, errors);
}

bool resources_built() { return shared_resources_built(); }

int renders_waiting() { return g_renders_waiting.load(); }

std::vector<FaceInfo> built_faces(const std::function<Resources()>& load) {
  return shared_resources(load).faces;
}

}  // namespace pendrel::typeset
