#include "lib/typeset/engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <cairo-pdf.h>
#include <pango/pangocairo.h>

#include "lib/typeset/display.h"
#include "lib/typeset/fonts.h"
#include "lib/typeset/layouter.h"
#include "lib/typeset/markup.h"
#include "lib/typeset/pages.h"
#include "lib/typeset/stop.h"
#include "lib/typeset/undrawn.h"

namespace pendrel::typeset {
namespace {

// Where the PDF's bytes go: the outcome's string, or the caller's sink as they are written. What
// the sink throws is kept (it cannot pass through Cairo) and thrown once the surface is done.
struct PdfOut {
  std::string bytes;
  const ByteSink* sink = nullptr;
  std::exception_ptr failure;
};

cairo_status_t write_pdf(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<PdfOut*>(closure);
  if (!out->sink) {
    out->bytes.append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
  }
  if (out->failure) return CAIRO_STATUS_WRITE_ERROR;
  try {
    (*out->sink)(std::string_view(reinterpret_cast<const char*>(data), length));
  } catch (...) {
    out->failure = std::current_exception();
    return CAIRO_STATUS_WRITE_ERROR;
  }
  return CAIRO_STATUS_SUCCESS;
}

// The laid-out pages a render may keep while it waits for the page count. A full page of
// justified text holds about 135 kB of layouts; the budget holds a document of over 200 pages.
constexpr std::size_t kHeldPagesBudget = std::size_t{32} << 20;
std::atomic<std::size_t> g_held_pages_budget{0};  // 0: kHeldPagesBudget

bool shows_page_numbers(const Node& n) {
  if (n.kind == "page" || n.kind == "pages") return true;
  return std::any_of(n.kids.begin(), n.kids.end(), shows_page_numbers);
}

// Takes the document's body elements out of `doc` (no copy of what may be a large tree).
RenderOutcome typeset(Shared& sh, Node& doc, std::vector<std::string>& errors, const ByteSink* sink) {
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
  // Each page's items are held as they were laid out, lines of Pango layouts, once the page is
  // full; the pages are drawn once their number is known, for "page N / M". A long document is
  // not kept whole: once the held pages reach the budget, they are dropped and the rest is only
  // counted, and the body is laid out a second time, each page written as soon as it is full.
  const std::size_t budget = g_held_pages_budget.load() ? g_held_pages_budget.load() : kHeldPagesBudget;
  std::vector<Page> pages;
  std::size_t held_total = 0;
  int page_count = 0;
  bool held_whole = true;
  Paginator pager(body_h, [&](Page& page) {
    stop_point();
    ++page_count;
    if (!held_whole) return;
    const std::size_t bytes = held_bytes(page);
    if (held_total + bytes > budget) {
      out.peak_pages_held = static_cast<int>(pages.size());
      out.peak_bytes_held = static_cast<long long>(held_total);
      pages.clear();
      held_whole = false;
      return;
    }
    held_total += bytes;
    pages.push_back(std::move(page));
  });
  g_peak_layouts = g_live_layouts;
  g_made_layouts = 0;
  g_bytes_laid_out = 0;
  g_largest_layout = 0;
  g_chars_measured = 0;
  g_attribute_ranges = 0;
  g_most_attribute_ranges = 0;
  reset_undrawn();
  Flow flow;
  flow.sink = [&](Item&& item) { pager.add(std::move(item)); };
  std::map<Layouter::TablePlace, std::vector<double>> table_widths;
  lay.table_widths_ = &table_widths;
  lay.body_h_ = body_h;
  lay.blocks(body, st, 0, body_w, flow);
  lay.body_h_ = 0;
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  pager.finish();
  if (held_whole) {
    out.peak_pages_held = static_cast<int>(pages.size());
    out.peak_bytes_held = static_cast<long long>(held_total);
  }

  PdfOut pdf;
  pdf.sink = sink;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(write_pdf, &pdf, pw, ph);
  std::string title = lay.text(doc, "title", "");
  if (!title.empty()) cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, title.c_str());
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "");
  cairo_t* cr = cairo_create(surface);
  // A render stopped while its pages are drawn lets the surface go without handing the sink
  // the rest of a file that will be dropped.
  struct Drawing {
    PdfOut& pdf;
    cairo_surface_t*& surface;
    cairo_t*& cr;
    ~Drawing() {
      if (!cr) return;
      pdf.sink = nullptr;
      cairo_destroy(cr);
      cairo_surface_destroy(surface);
    }
  } drawing{pdf, surface, cr};
  PageCtx ctx;
  ctx.pages = page_count;
  // A running header or footer is laid out for each page when it shows the page's number, and
  // once for all pages when it does not; on each page, only its lines that differ from the
  // pages before are set anew.
  std::optional<Flow> header_flow, footer_flow;
  lay.keep_repeats(true);
  auto running = [&](const Node& n, std::optional<Flow>& kept) -> const Flow& {
    if (kept && !shows_page_numbers(n)) return *kept;
    Style rs = st;
    rs.par_space = 0;
    kept.emplace();
    lay.blocks(n.kids, rs, 0, body_w, *kept);
    return *kept;
  };
  auto running_lines = [&](int number) {
    ctx.page = number;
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
  };
  // A page's body is drawn after its running lines, in a state of its own.
  auto body_page = [&](const Page& page) {
    stop_point();
    cairo_save(cr);
    draw_page(cr, page, m[3], m[0]);
    cairo_restore(cr);
    cairo_show_page(cr);
  };
  if (held_whole) {
    for (std::size_t p = 0; p < pages.size(); ++p) {
      running_lines(static_cast<int>(p) + 1);
      body_page(pages[p]);
      pages[p] = Page();
    }
  } else {
    // The same body laid out again by a new layouter, as the first was: the same pages, each
    // drawn straight into the file. Its messages were all reported by the first pass.
    std::vector<std::string> repeated;
    Layouter again(sh, repeated);
    int number = 0;
    Paginator writer(body_h, [&](Page& page) {
      running_lines(++number);
      body_page(page);
    });
    Flow body_flow;
    body_flow.sink = [&](Item&& item) { writer.add(std::move(item)); };
    again.table_widths_ = &table_widths;
    again.body_h_ = body_h;
    again.blocks(body, st, 0, body_w, body_flow);
    writer.finish();
    if (number != page_count) errors.push_back("the document was set on a different number of pages twice");
  }
  cairo_destroy(cr);
  cr = nullptr;
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (pdf.failure) std::rethrow_exception(pdf.failure);
  if (!errors.empty()) {
    out.errors = errors;
    return out;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    out.errors.push_back(std::string("the PDF could not be written: ") + cairo_status_to_string(status));
    return out;
  }
  out.ok = true;
  out.pdf = std::move(pdf.bytes);
  out.peak_layouts = g_peak_layouts;
  out.layouts_made = g_made_layouts;
  out.bytes_laid_out = g_bytes_laid_out;
  out.largest_layout = g_largest_layout;
  out.chars_measured = g_chars_measured;
  out.attribute_ranges = g_attribute_ranges;
  out.most_attribute_ranges = g_most_attribute_ranges;
  out.undrawn = undrawn_chars();
  return out;
}

}  // namespace

namespace {
std::atomic<int> g_renders_waiting{0};

// The one thread every render runs on, each in its turn. Renders take turns anyway (one font
// map), and the memory of a render stays with the thread that set it: the allocator keeps
// small freed blocks in a cache per thread, scattered over pages that it can then not give
// back. A burst of exports on many threads left each thread's cache holding pages of the
// renders' sizes; on one thread, the renders reuse the same blocks.
class RenderThread {
 public:
  static RenderThread& get() {
    static RenderThread* one = new RenderThread();  // lives as long as the process
    return *one;
  }

  // Runs `job` on the render thread and waits for it; what it throws is thrown here.
  void run(const std::function<void()>& job) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return job_ == nullptr; });
    job_ = &job;
    failure_ = nullptr;
    done_ = false;
    changed_.notify_all();
    changed_.wait(lock, [&] { return done_; });
    std::exception_ptr failure = failure_;
    job_ = nullptr;
    changed_.notify_all();
    if (failure) std::rethrow_exception(failure);
  }

 private:
  RenderThread() {
    std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        changed_.wait(lock, [&] { return job_ != nullptr && !done_; });
        try {
          (*job_)();
        } catch (...) {
          failure_ = std::current_exception();
        }
        done_ = true;
        changed_.notify_all();
      }
    }).detach();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::function<void()>* job_ = nullptr;  // the job given, until its caller has its end
  bool done_ = false;
  std::exception_ptr failure_;
};

}  // namespace

namespace {

// The template compiled with its data (made here when `make` is given; `owned`, the data's
// text, let go once compiled) and the document set.
RenderOutcome compiled_and_set(Shared& sh, std::string_view template_text, std::string_view data_json,
                               std::string* owned, const DataStreams& streams, const ByteSink* sink,
                               const std::function<std::string()>* make) {
  std::string made;
  std::string_view data = data_json;
  std::string* held = owned;
  if (make != nullptr) {
    made = (*make)();
    data = made;
    held = &made;
  }
  CompileOutcome compiled = compile(template_text, data, streams);
  if (held) std::string().swap(*held);
  if (!compiled.errors.empty()) {
    RenderOutcome out;
    out.errors = std::move(compiled.errors);
    return out;
  }
  std::vector<std::string> errors;
  return typeset(sh, compiled.document, errors, sink);
}

RenderOutcome stopped_outcome() {
  RenderOutcome out;
  out.stopped = true;
  out.errors.emplace_back(kStoppedMessage);
  return out;
}

// `owned`, when given, holds `data_json` and is emptied once the template is compiled.
// `make`, when given, makes the data's text in the turn instead (`data_json` is then unused).
RenderOutcome render_in_turn(std::string_view template_text, std::string_view data_json, std::string* owned,
                             const DataStreams& streams, const ByteSink* sink,
                             const std::function<Resources()>& load, std::stop_token stop,
                             const std::function<std::string()>* make = nullptr) {
  RenderOutcome out;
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
  if (g_exits.load() > 0 || stop.stop_requested()) return stopped_outcome();
  // The template is compiled in the render's turn too: a burst of large documents then holds
  // one evaluated tree at a time, not one per waiting render.
  RenderThread::get().run([&] {
    g_render_stop = stop;
    struct Ended {
      ~Ended() { g_render_stop = {}; }
    } ended;
    g_made_layouts = 0;
    g_bytes_laid_out = 0;
    try {
      out = compiled_and_set(*sh, template_text, data_json, owned, streams, sink, make);
    } catch (const RenderStopped&) {
      out = stopped_outcome();
      out.layouts_made = g_made_layouts;
      out.bytes_laid_out = g_bytes_laid_out;
    }
  });
  return out;
}

}  // namespace

RenderOutcome render(std::string_view template_text, std::string_view data_json,
                     const std::function<Resources()>& load, std::stop_token stop) {
  return render_in_turn(template_text, data_json, nullptr, {}, nullptr, load, std::move(stop));
}

RenderOutcome render_taking_data(std::string_view template_text, std::string&& data_json,
                                 const std::function<Resources()>& load, std::stop_token stop) {
  std::string data = std::move(data_json);
  return render_in_turn(template_text, data, &data, {}, nullptr, load, std::move(stop));
}

RenderOutcome render_making_data(std::string_view template_text, const std::function<std::string()>& make_data,
                                 const std::function<Resources()>& load, std::stop_token stop) {
  return render_in_turn(template_text, {}, nullptr, {}, nullptr, load, std::move(stop), &make_data);
}

RenderOutcome render_streaming(std::string_view template_text, std::string&& data_json, const DataStreams& streams,
                               const ByteSink& sink, const std::function<Resources()>& load, std::stop_token stop) {
  std::string data = std::move(data_json);
  return render_in_turn(template_text, data, &data, streams, &sink, load, std::move(stop));
}

void stop_renders() { ++g_exits; }

void resume_renders() { --g_exits; }

void set_held_pages_budget(std::size_t bytes) { g_held_pages_budget = bytes; }

bool resources_built() { return shared_resources_built(); }

int renders_waiting() { return g_renders_waiting.load(); }

std::vector<FaceInfo> built_faces(const std::function<Resources()>& load) {
  return shared_resources(load).faces;
}

}  // namespace pendrel::typeset
