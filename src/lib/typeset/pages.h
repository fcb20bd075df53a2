// Pages: items placed on pages as they come, and the ops of the display list drawn with Cairo.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include <cairo.h>

#include "lib/typeset/display.h"

namespace pendrel::typeset {

// The items of one page and where each went, held from the moment the page is full until it
// is drawn; `placed` points into `items` and into the header rows they repeat.
struct Page {
  std::vector<std::unique_ptr<Item>> items;
  std::vector<Placed> placed;
};

// Fills pages with items as they come, and hands each page over once it is full, so that
// what it holds can be drawn and let go before the rest of the document is laid out, or kept
// to be drawn later (the page may be moved from).
class Paginator {
 public:
  using PageDone = std::function<void(Page&)>;
  Paginator(double body_h, PageDone done) : body_h_(body_h), done_(std::move(done)) {}

  void add(Item item) {
    pending_.push_back(std::move(item));
    while (pending_.size() > kLookahead) place_front();
  }
  // Places what is left; the last page is handed over even when empty.
  void finish() {
    while (!pending_.empty()) place_front();
    end_page();
  }
  int pages() const { return pages_; }

 private:
  // An item kept with the next ones looks at up to six of them.
  static constexpr std::size_t kLookahead = 7;

  void place_front();
  void end_page();

  double body_h_;
  PageDone done_;
  std::deque<Item> pending_;
  Page page_;  // the page being filled
  double y_ = 0;
  int pages_ = 0;
};

// About the bytes a held page keeps alive: its items and their ops, and the Pango layouts
// whose lines it draws (the glyphs of each line with their clusters and positions, and the
// text, attributes and items of its layout). A layout whose lines go on past the page counts
// on each page that draws from it.
std::size_t held_bytes(const Page& page);

// Draws a page's items from (ox, oy), the top left corner of its body.
void draw_page(cairo_t* cr, const Page& page, double ox, double oy);

// Draws one op with its coordinates shifted by (ox, oy).
void draw_op(cairo_t* cr, const Op& op, double ox, double oy);

// Draws a flow's items one under the other from (ox, oy).
void draw_items(cairo_t* cr, const std::vector<Item>& items, double ox, double oy);

}  // namespace pendrel::typeset
