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

// Fills pages with items as they come, and hands each page over once it is full, so that
// what it holds can be drawn and let go before the rest of the document is laid out.
class Paginator {
 public:
  using PageDone = std::function<void(const std::vector<Placed>&)>;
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
  std::vector<std::unique_ptr<Item>> held_;  // the items of the page being filled
  std::vector<Placed> placed_;
  double y_ = 0;
  int pages_ = 0;
};

// About the bytes that a Cairo recording of the page's ops holds: every glyph of a line is kept
// with its position, its cluster and its text, and every drawing call with its source and state.
std::size_t recorded_bytes(const std::vector<Placed>& placed);

// Draws one op with its coordinates shifted by (ox, oy).
void draw_op(cairo_t* cr, const Op& op, double ox, double oy);

// Draws a flow's items one under the other from (ox, oy).
void draw_items(cairo_t* cr, const std::vector<Item>& items, double ox, double oy);

}  // namespace pendrel::typeset
