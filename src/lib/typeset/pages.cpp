#include "lib/typeset/pages.h"

#include <algorithm>
#include <cmath>

#include <pango/pangocairo.h>

#include "lib/typeset/undrawn.h"

namespace pendrel::typeset {

void Paginator::place_front() {
  Item it = std::move(pending_.front());
  pending_.pop_front();
  if (it.pagebreak) {
    if (!page_.placed.empty()) end_page();
    return;
  }
  double space = page_.placed.empty() ? 0 : it.space;
  // An item kept with the next one needs room for the whole chain (a heading, the first two
  // lines of its paragraph), as long as the chain fits on a page at all.
  double need = space + it.h;
  for (std::size_t k = 0; k < 6 && (k == 0 ? it : pending_[k - 1]).keep_next; ++k) {
    if (k >= pending_.size() || pending_[k].pagebreak) break;
    double more = need + pending_[k].space + pending_[k].h;
    if (more > body_h_) break;
    need = more;
  }
  if (!page_.placed.empty() && y_ + need > body_h_ + 0.01) {
    end_page();
    space = 0;
  }
  if (page_.placed.empty() && it.repeat && !it.is_header) {
    page_.placed.push_back({it.repeat.get(), 0});
    y_ = it.repeat->h;
    space = 0;
  }
  page_.items.push_back(std::make_unique<Item>(std::move(it)));
  page_.placed.push_back({page_.items.back().get(), y_ + space});
  y_ += space + page_.items.back()->h;
}
void Paginator::end_page() {
  done_(page_);
  page_.placed.clear();
  page_.items.clear();
  y_ = 0;
  ++pages_;
}
std::size_t held_bytes(const Page& page) {
  // Measured on Pango 1.50: a glyph costs its PangoGlyphInfo and log cluster (24 bytes) and a
  // character of its layout's text its byte, its PangoLogAttr and its share of the items and
  // attributes; a line and each of its runs their structs with the allocator's headers; an
  // item and each op theirs.
  constexpr std::size_t kPerItem = 160, kPerOp = 160, kPerRun = 400, kPerGlyph = 40;
  std::size_t bytes = 512;
  for (const Placed& pl : page.placed) {
    bytes += kPerItem;
    for (const Op& op : pl.item->ops) {
      bytes += kPerOp;
      if (op.k != Op::K::Line || !op.line) continue;
      for (GSList* r = op.line->runs; r; r = r->next) {
        const auto* run = static_cast<const PangoGlyphItem*>(r->data);
        bytes += kPerRun + kPerGlyph * static_cast<std::size_t>(run->glyphs->num_glyphs) +
                 static_cast<std::size_t>(run->item->length);
      }
    }
  }
  return bytes;
}

void draw_op(cairo_t* cr, const Op& op, double ox, double oy) {
  switch (op.k) {
    case Op::K::Line: {
      if (!op.line) return;
      cairo_set_source_rgb(cr, 0, 0, 0);
      cairo_move_to(cr, ox + op.x, oy + op.y);
      pango_cairo_show_layout_line(cr, op.line);
      note_undrawn(op.line);
      return;
    }
    case Op::K::Rect: {
      double x = ox + op.x, y = oy + op.y, w = op.w, h = op.h, r = std::min({op.radius, w / 2, h / 2});
      cairo_new_path(cr);
      if (r > 0) {
        cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
        cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
        cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
        cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
        cairo_close_path(cr);
      } else {
        cairo_rectangle(cr, x, y, w, h);
      }
      if (op.fill) {
        cairo_set_source_rgb(cr, op.fill->r, op.fill->g, op.fill->b);
        cairo_fill_preserve(cr);
      }
      if (op.stroke > 0) {
        cairo_set_source_rgb(cr, op.stroke_color.r, op.stroke_color.g, op.stroke_color.b);
        cairo_set_line_width(cr, op.stroke);
        cairo_stroke(cr);
      }
      cairo_new_path(cr);
      return;
    }
    case Op::K::Seg:
      cairo_set_source_rgb(cr, op.stroke_color.r, op.stroke_color.g, op.stroke_color.b);
      cairo_set_line_width(cr, op.stroke);
      cairo_move_to(cr, ox + op.x, oy + op.y);
      cairo_line_to(cr, ox + op.w, oy + op.h);
      cairo_stroke(cr);
      return;
  }
}

void draw_page(cairo_t* cr, const Page& page, double ox, double oy) {
  for (const Placed& pl : page.placed)
    for (const Op& op : pl.item->ops) draw_op(cr, op, ox, oy + pl.y);
}

void draw_items(cairo_t* cr, const std::vector<Item>& items, double ox, double oy) {
  double y = oy;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) y += items[i].space;
    for (const Op& op : items[i].ops) draw_op(cr, op, ox, y);
    y += items[i].h;
  }
}

}  // namespace pendrel::typeset
