// The typesetting engine: a template in our small layout markup (see markup.h and
// assets/templates/README.md) and one JSON data file in, the bytes of a PDF out.
//
// Text is laid out with Pango (HarfBuzz shaping, Unicode line breaking, justification,
// hyphenation with libhyphen patterns) and drawn on Cairo's PDF surface, which embeds every
// face it uses as a subset. Its faces and hyphenation patterns are handed in as bytes by the
// caller, once per process, and the template can read nothing but "/data.json". A character
// none of its faces has is drawn with a face installed on the computer that has it (as
// fontconfig lists them; the faces handed in always come first, so the text they cover comes
// out the same whatever is installed), and a character no face has is drawn as a box and named
// in the outcome.
//
// This library depends on nothing else of the program.
#pragma once

#include <cstddef>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "lib/typeset/markup.h"

namespace pendrel::typeset {

// The fixed resources of the engine. Every byte span must stay valid for the life of the
// process (the caller hands in constant data built into the program).
struct Resources {
  // The font faces, one per file, in font-index order.
  std::vector<std::string_view> faces;
  // libhyphen pattern files (UTF-8 dictionaries) for Spanish and English text.
  std::string_view hyphen_es;
  std::string_view hyphen_en;
};

// The path under which the data file is offered to a template; the only file it may read.
inline constexpr std::string_view kDataPath = "/data.json";

struct RenderOutcome {
  bool ok = false;
  std::string pdf;                    // when ok
  std::vector<std::string> errors;    // when not ok: the engine's messages, in order
  // The render was stopped before it was done (its caller gave up, or the process exits; see
  // stop_renders): not ok, with kStoppedMessage as its one message, and whatever PDF bytes it
  // gave a sink are to be dropped.
  bool stopped = false;
  // When ok: the characters that no face could draw (each is drawn as a box with its code),
  // ascending, each once. Empty when all the text was drawn.
  std::vector<char32_t> undrawn;
  // The most Pango layouts alive at once while the document was set: those of the pages held
  // for the page count (see set_held_pages_budget), and past the budget a page's worth, whatever
  // the page count (each page's are let go once it is drawn). For tests.
  int peak_layouts = 0;
  // The Pango layouts made while the document was set. For tests.
  int layouts_made = 0;
  // The most pages kept laid out at once, waiting for the page count (see typeset). For tests.
  int peak_pages_held = 0;
  // About the bytes those pages held (see set_held_pages_budget). For tests.
  long long peak_bytes_held = 0;
  // The bytes of text handed to Pango to lay out (a text set again counts again), the most in
  // one layout, and the characters whose advance the engine measured itself. For tests.
  long long bytes_laid_out = 0;
  long long largest_layout = 0;
  long long chars_measured = 0;
  // The attribute ranges (a style, a field box) handed to Pango, and the most in one layout.
  // For tests.
  long long attribute_ranges = 0;
  long long most_attribute_ranges = 0;
};

inline constexpr std::string_view kStoppedMessage = "the render was stopped";

// Compiles `template_text` with `data_json` offered as "/data.json" and writes the PDF.
// The first call builds the shared resources from `load` (under a one-time guard); later calls
// never call `load` again. Renders take turns on the one font map; each runs on the engine's
// own render thread while the calling thread waits for it.
// Every render takes a `stop`: once it is requested (from any thread), the render ends between
// two lines or pages (one waiting for its turn, as soon as the turn comes), with `stopped`
// set; the next render runs as usual.
RenderOutcome render(std::string_view template_text, std::string_view data_json,
                     const std::function<Resources()>& load, std::stop_token stop = {});

// The same with the data file's text handed over: it is let go as soon as the template is
// compiled, before the document is laid out (a report's data file grows with its table).
RenderOutcome render_taking_data(std::string_view template_text, std::string&& data_json,
                                 const std::function<Resources()>& load, std::stop_token stop = {});

// The same with the data file's text made by `make_data` in the render's turn, on the render
// thread: a render waiting for its turn holds no data yet, and a burst of renders does not
// build all their data at once on the callers' threads, each allocating beside the render that
// runs (with the allocator's arenas capped, they contend for the one the render uses). What
// `make_data` throws is thrown here.
RenderOutcome render_making_data(std::string_view template_text, const std::function<std::string()>& make_data,
                                 const std::function<Resources()>& load, std::stop_token stop = {});

// Receives the PDF's bytes in order, piece by piece, as they are written.
using ByteSink = std::function<void(std::string_view bytes)>;

// The same with lists of the data given apart, item by item (see DataStream): a table whose
// rows are looped from one holds a row at a time, whatever the list's length; and the PDF's
// bytes handed to `sink` as they are written (the outcome's `pdf` stays empty), so that no
// length of document is held whole. A render that fails may have given some bytes: the caller
// drops them. `streams` and `sink` are called on the engine's render thread while the caller
// waits, and what they throw is thrown here.
RenderOutcome render_streaming(std::string_view template_text, std::string&& data_json, const DataStreams& streams,
                               const ByteSink& sink, const std::function<Resources()>& load,
                               std::stop_token stop = {});

// For an exit that cannot wait: the render that runs ends between two lines or pages, and
// those waiting for their turn or asked for later end at once, each stopped, until
// resume_renders. Each call is undone by one call of resume_renders (exits may overlap).
void stop_renders();
void resume_renders();

// The most bytes of one paragraph laid out in one Pango layout (0: the engine's own, a few
// kilobytes). A longer paragraph is set in windows of that size, each giving the lines that
// its end cannot change. For tests that compare with paragraphs laid out whole; set it only
// while no render runs.
void set_layout_window(std::size_t bytes);

// Whether a table's work is kept to be used again (on: the engine's own): the short texts of
// its cells that come back are measured and set once while they do, and a long document laid
// out a second time keeps its tables' column widths from the first. Off, all is done each
// time. For tests that compare both; set it only while no render runs.
void set_table_work_kept(bool on);

// The most bytes of laid-out pages (their lines and the layouts they draw from) a render keeps
// while it waits for the page count (0: the engine's own). A document whose pages pass it is laid out a second time, each page written as
// soon as it is full, so that a render's memory stays bounded whatever its length. For tests
// that take both ways; set it only while no render runs.
void set_held_pages_budget(std::size_t bytes);

// True once the shared resources have been built (for tests and benchmarks).
bool resources_built();

// The number of renders waiting for their turn on the font map at this moment (for tests that
// hold the turn to catch a render in the middle).
int renders_waiting();

// The families, styles and weights of the faces the engine built, as fontconfig reads them,
// in font-index order; an index past the end has no face. For tests.
struct FaceInfo {
  std::string family;
  std::string style;
  int weight = 0;  // CSS-like weight: 400 regular, 600 semibold, 700 bold
};
std::vector<FaceInfo> built_faces(const std::function<Resources()>& load);

}  // namespace pendrel::typeset
