/*
 * Turns the template's nodes into items with drawing ops and pushes them in reading order to a
 * Flow. blocks gathers neighbouring inline nodes into one paragraph and hands other nodes to
 * block, which chooses the layout by kind and comes back to blocks for nested content. Gaps are
 * left with the flow, and push settles them on the next item. A list item's label also waits in
 * the flow until an item with a text baseline arrives, so it must be used up before another label
 * is set.
 */
#include "lib/typeset/layouter.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace pendrel::typeset {

bool Layouter::is_inline(const std::string& k) {
  return k == "#text" || k == "span" || k == "b" || k == "i" || k == "u" || k == "s" ||
         k == "field" || k == "br" || k == "page" || k == "pages" || k == "today";
}

// Flattens an inline tree depth first, so the runs keep the text's order and each carries its
// complete style. in_field and field_fill are passed down so that text in spans nested inside a
// field still belongs to that field.
void Layouter::collect_runs(const Node& n, const Style& st, std::vector<Run>& runs, bool in_field,
                            Rgb field_fill) {
  auto add = [&](std::string t, const Style& s) {
    runs.push_back(Run{std::move(t), s, in_field, field_fill});
  };
  if (n.kind == "#text") {
    add(n.text, st);
  } else if (n.kind == "br") {
    add("\n", st);
  } else if (n.kind == "page" || n.kind == "pages") {
    // The engine sets page_ while it lays out headers and footers, after the pages have been
    // counted. Without it there is no number to print.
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
    // The element is applied after the node's attributes, so a b with weight 400 still comes out
    // at 700.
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
    const std::size_t first = runs.size();
    for (const Node& k : n.kids) {
      if (!is_inline(k.kind)) {
        error(k, "\"" + k.kind + "\" cannot stand inside a line of text");
        continue;
      }
      collect_runs(k, s, runs, field, fill);
    }
    if (n.kind == "field") join_field_runs(runs, first);
  }
}

// Merges neighbours of equal style and fill in place, leaving the runs before first alone. With
// first at 2, plain A and B and bold C at 2 to 4: B is appended to run 2, C moves down to 3, and
// the list is cut to 4 entries.
void Layouter::join_field_runs(std::vector<Run>& runs, std::size_t first) {
  std::size_t kept = first;
  for (std::size_t i = first + 1; i < runs.size(); ++i) {
    Run& last = runs[kept];
    if (runs[i].st == last.st && runs[i].field_fill == last.field_fill) {
      last.text += runs[i].text;
    } else if (++kept != i) {
      runs[kept] = std::move(runs[i]);
    }
  }
  // For a field that added no runs, kept + 1 would lengthen the list by an empty run.
  if (first < runs.size()) runs.resize(kept + 1);
}

void Layouter::blocks(const std::vector<Node>& kids, const Style& st, double x, double w, Flow& out) {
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
    // The inline text gathered so far has to go out first, or it would land after this block.
    flush();
    block(k, st, x, w, out);
  }
  flush();
}

void Layouter::block(const Node& n, const Style& parent, double x, double w, Flow& out) {
  const std::string& k = n.kind;
  if (k == "par") {
    // The lengths below use the paragraph's own style, so their em follows its size attribute
    // rather than the parent's.
    Style st = styled(n, parent);
    double indent = length(n, "indent", st, 0);
    // Weak gaps do not add up, the largest wins: 13.2 after one paragraph and 5 before the next
    // leave 13.2.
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
    // A strong gap is added to the weak one, so 10 after a paragraph's 13.2 makes 23.2. Unlike a
    // weak gap, it also counts before the flow's first item.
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
    // For a Seg, w and h are the end point, not a size. Running the line at t / 2 makes its stroke
    // fill the item from 0 to t.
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

// Pushes an item without text of its own to carry the waiting label, so out.label must be set. The
// height is that of one line, 14.3 at size 11 with leading 0.65, and the label's box is centred in
// it. Setting first_baseline is what makes push attach the label and clear it.
void Layouter::label_line(const Style& st, Flow& out) {
  Item item;
  item.h = (0.65 + st.leading) * st.size;
  PangoRectangle logical;
  pango_layout_get_extents(out.label->layout.get(), nullptr, &logical);
  item.first_baseline = (item.h - logical.height / double(PANGO_SCALE)) / 2 +
                        pango_layout_get_baseline(out.label->layout.get()) / double(PANGO_SCALE);
  out.push(std::move(item));
}

void Layouter::list(const Node& n, const Style& st, double x, double w, Flow& out) {
  // A list that opens a list item: the outer item's label gets a line of its own.
  if (out.label) label_line(st, out);
  bool ordered = flag(n, "ordered", false);
  double start = number(n, "start", 1);
  // The limit keeps the conversion to long long in range and the whole numbers exact as doubles.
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
    // The widest label sets the column for the whole list, so "9." and "10." end at the same x.
    label_w = std::max(label_w, setter_.natural_width({Run{label, label_style, false, {}}}, label_style));
  }
  // With x 0, w 468, indent 11, labels 12 wide and gap 5.5, the text starts at 28.5 and is 439.5
  // wide.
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
    // An item that pushed nothing with a text baseline, such as an empty one, still has its label
    // waiting here.
    if (out.label) label_line(st, out);
    out.label.reset();
  }
  out.weak(length(n, "space-after", st, st.par_space * st.size));
}

void Layouter::decorate(const Node& n, const Style& st, Cell& c) {
  // The inset already in the cell is the fallback for all four sides, so a caller's own default
  // must be set before this call.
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
void Layouter::place_cell(const Cell& c, double x, double y, double w, double h, Item& item) {
  if (c.fill || c.border > 0) {
    Op r;
    r.k = Op::K::Rect;
    // The stroke is centred on the rectangle's edge, so moving in by half the border keeps it
    // inside the outer size: a border of 2 on a width of 100 gives a rectangle 98 wide, 1 in from
    // the left.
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
    // The first item's gap is dropped just as in Flow::height, from which box takes its height. If
    // the two differed, the content would not match the frame.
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
    // The first text line placed sets the item's baseline, which lets a list label line up with
    // text inside a box.
    if (item.first_baseline < 0 && it.first_baseline >= 0) item.first_baseline = cy + it.first_baseline;
    cy += it.h;
  }
}

void Layouter::box(const Node& n, const Style& st, double x, double w, Flow& out) {
  Cell c;
  decorate(n, st, c);
  double bw = std::min(w, length(n, "width", st, w));
  // The content is laid out as if the box stood at x 0, and place_cell adds the real x afterwards.
  // Passing x here as well would shift it twice.
  blocks(n.kids, st, c.inset[3], bw - c.inset[1] - c.inset[3], c.flow);
  out.weak(length(n, "space-before", st, st.par_space * st.size));
  Item item;
  item.h = c.flow.height() + c.inset[0] + c.inset[2];
  place_cell(c, x, 0, bw, item.h, item);
  out.push(std::move(item));
  out.weak(length(n, "space-after", st, st.par_space * st.size));
}

}  // namespace pendrel::typeset
