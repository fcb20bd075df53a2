// The display list of the engine: styles, the ops that draw a page (lines of Pango layouts,
// boxes, rules) and the flow of items that pages are filled with.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <pango/pangocairo.h>

namespace pendrel::typeset {

// ---------------------------------------------------------------------------------------------
// Styles

struct Rgb {
  double r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

inline Rgb grey_rgb(double level) {
  double v = std::clamp(level, 0.0, 255.0) / 255.0;
  return {v, v, v};
}

inline std::optional<Rgb> parse_color(const std::string& hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  unsigned long v = std::stoul(hex.substr(1), nullptr, 16);
  return Rgb{((v >> 16) & 0xff) / 255.0, ((v >> 8) & 0xff) / 255.0, (v & 0xff) / 255.0};
}

struct Style {
  std::string family = "Libertinus Serif";
  double size = 11;
  int weight = 400;
  bool italic = false;
  bool underline = false;
  bool strike = false;
  Rgb color;
  std::string lang = "es";
  double leading = 0.65;    // em: gap between lines
  double par_space = 1.2;   // em: gap after a paragraph
  std::string align = "left";
  bool hyphenate = true;
  bool operator==(const Style&) const = default;
};

struct PageCtx {
  int page = 0;
  int pages = 0;
};

// ---------------------------------------------------------------------------------------------
// The display list

struct GObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using LayoutRef = std::shared_ptr<PangoLayout>;

// The layouts alive, the most alive at once and the layouts made since the render began
// (renders take turns); the bytes of text handed to Pango to lay out (each time a layout's text
// is set), the most in one layout, and the characters whose advance the engine looked up itself.
// Pango's own work on a layout grows faster than its text in some cases (a long line, many
// attributes, one huge cluster), so these are the measure of a render's work that tests hold.
inline int g_live_layouts = 0;
inline int g_peak_layouts = 0;
inline int g_made_layouts = 0;
inline long long g_bytes_laid_out = 0;
inline long long g_largest_layout = 0;
inline long long g_chars_measured = 0;
// The attribute ranges handed to Pango, and the most in one layout: Pango walks to each range
// from the start of its layout's text, and splits the runs of a line at each.
inline long long g_attribute_ranges = 0;
inline long long g_most_attribute_ranges = 0;

inline void count_laid_out(std::size_t bytes) {
  g_bytes_laid_out += static_cast<long long>(bytes);
  g_largest_layout = std::max(g_largest_layout, static_cast<long long>(bytes));
}

inline LayoutRef make_layout(PangoContext* ctx) {
  g_peak_layouts = std::max(g_peak_layouts, ++g_live_layouts);
  ++g_made_layouts;
  return LayoutRef(pango_layout_new(ctx), [](PangoLayout* l) {
    --g_live_layouts;
    g_object_unref(l);
  });
}

struct Op {
  enum class K { Line, Rect, Seg } k = K::Line;
  LayoutRef layout;
  // Line: one line of `layout`, which the op keeps alive (a layout owns its lines and is never
  // changed once its lines are taken). Held directly: finding a line by its number walks the
  // layout's list of lines.
  PangoLayoutLine* line = nullptr;
  double x = 0, y = 0, w = 0, h = 0;  // Line: x, y = baseline; Rect: box; Seg: x,y -> w,h (end)
  double radius = 0, stroke = 0;
  std::optional<Rgb> fill;
  Rgb stroke_color;
};

struct Item {
  double h = 0;
  double space = 0;            // gap above, dropped at the top of a page
  double first_baseline = -1;  // baseline of the first text line in the item, if any
  std::vector<Op> ops;         // y relative to the item's top
  bool keep_next = false;
  bool pagebreak = false;
  std::shared_ptr<Item> repeat;  // table rows: the header row to repeat on a new page
  bool is_header = false;
};

struct Label {
  LayoutRef layout;
  double right = 0;  // x where the label ends
};

class Flow {
 public:
  void weak(double s) { weak_ = std::max(weak_, s); }
  void strong(double s) { strong_ += s; }
  void push(Item item) {
    item.space = (started_ ? weak_ : 0) + strong_;
    started_ = true;
    weak_ = 0;
    strong_ = 0;
    if (label && item.first_baseline >= 0) attach_label(item);
    if (sink) sink(std::move(item));
    else items.push_back(std::move(item));
  }
  void attach_label(Item& item) {
    Op op;
    op.k = Op::K::Line;
    op.layout = label->layout;
    op.line = pango_layout_get_line_readonly(label->layout.get(), 0);
    PangoRectangle logical;
    pango_layout_get_extents(label->layout.get(), nullptr, &logical);
    op.x = label->right - logical.width / double(PANGO_SCALE);
    op.y = item.first_baseline;
    item.ops.push_back(op);
    label.reset();
  }
  double height() const {
    double h = 0;
    for (std::size_t i = 0; i < items.size(); ++i) h += (i ? items[i].space : 0) + items[i].h;
    return h;
  }

  std::vector<Item> items;
  std::optional<Label> label;
  // When set, items go there as they come instead of into `items` (the document's body goes
  // to its pages).
  std::function<void(Item&&)> sink;

 private:
  bool started_ = false;
  double weak_ = 0;
  double strong_ = 0;
};


// An item placed on a page, `y` below the top of the page's body.
struct Placed {
  const Item* item;
  double y;
};

}  // namespace pendrel::typeset
