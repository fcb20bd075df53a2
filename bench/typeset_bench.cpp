// Typesetting a document of 20, 40 and 200 pages through the document template, next to the
// floor: Pango and Cairo alone setting the same paragraphs justified on the same pages of a PDF,
// with the same running header and footer lines (no markup, no tables, no hyphenation). The
// first render, which also builds the fonts, is measured apart and runs first.
//
// The billing report's table of 1,000 sessions through the report template, its page count
// next to that of the same table laid out by the automatic table rule of an HTML renderer,
// computed here apart from the engine (see reference_table_pages).
//
// A stored body of placeholders next to one of ordinary text of the same size, each exported
// from its stored form, in processor time, with the work each asked of Pango.
//
// The growth of a render with the number of lines: one paragraph of N short lines separated by
// hard breaks, and N separate one-line paragraphs. Both must grow linearly (the "BigO" rows
// that Google Benchmark prints after each family give the fitted order; time per line is the
// "per_line" counter), and the first no faster than a small multiple of the second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cairo-pdf.h>
#include <cmath>
#include <sstream>
#include <ctime>
#include <filesystem>
#include <utility>
#include <vector>

#include <sched.h>

#include <nlohmann/json.hpp>
#include <pango/pangocairo.h>

#include "core/documents/block_model.h"
#include "core/export/document_export.h"
#include "core/export/typeset.h"
#include "lib/typeset/fonts.h"
#include "process_memory.h"
#include "summary_reporter.h"

namespace {

using namespace pendrel::exporting;

const char* kSentences[] = {
    "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. ",
    "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan. ",
    "La presente cláusula no limita los derechos que la ley reconoce a la parte perjudicada. ",
    "El pago se efectuará dentro de los primeros cinco días laborables de cada mes. ",
};

// About `pages` Letter pages at 12 pt.
model::Blocks pages_of_text(int pages, std::string* plain) {
  model::Blocks blocks;
  for (int p = 0; p < 85 * pages / 20; ++p) {
    if (p % 8 == 0)
      blocks.push_back({model::Heading{2, model::TextAlign::Left, {model::Text{"Sección " + std::to_string(p / 8 + 1)}}}});
    std::string text;
    for (int s = 0; s < 8; ++s) text += kSentences[(p + s) % 4];
    model::Inlines inl{model::Text{text}};
    if (p % 5 == 0) inl.push_back(model::Field{"cliente", "Nombre del cliente", std::nullopt});
    blocks.push_back({model::Paragraph{model::TextAlign::Justify, std::move(inl)}});
    *plain += text + "\n";
  }
  return blocks;
}

model::Blocks twenty_pages(std::string* plain) { return pages_of_text(20, plain); }

ExportPageMeta meta() {
  return make_page_meta("Contrato", "es", "Bufete Rivera", "Ana Rivera", "12345", "ana@example.com");
}

std::size_t count_pages(const std::string& pdf) {
  std::size_t pages = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  return pages;
}

cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

PangoLayout* plain_layout(PangoContext* context, double size, bool bold, double width) {
  PangoLayout* layout = pango_layout_new(context);
  PangoFontDescription* fd = pango_font_description_new();
  pango_font_description_set_family(fd, "Libertinus Serif");
  pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(fd, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, fd);
  pango_font_description_free(fd);
  if (width > 0) {
    pango_layout_set_width(layout, static_cast<int>(width * PANGO_SCALE));
    pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
  }
  return layout;
}

void BM_FirstRenderWithFontBuild(benchmark::State& state) {
  std::string plain;
  model::Blocks blocks = twenty_pages(&plain);
  for (auto _ : state) benchmark::DoNotOptimize(render_document_pdf(blocks, meta()));
}
BENCHMARK(BM_FirstRenderWithFontBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

// The peak memory growth of one export of N pages, the PDF's bytes included: a document is held
// laid out until its page count is known as long as its pages fit the engine's budget, and a longer
// one is laid out a second time instead, so that the growth stays bounded whatever the length.
// Runs before the other renders, whose freed memory the allocator would reuse.
void BM_RenderPeakGrowth(benchmark::State& state) {
  std::string plain;
  model::Blocks blocks = pages_of_text(static_cast<int>(state.range(0)), &plain);
  double growth_kib = 0;
  std::string pdf;
  for (auto _ : state) {
    pendrel::bench::reset_peak();
    const long before = pendrel::bench::status_kib("VmHWM:");
    pdf = render_document_pdf(blocks, meta());
    growth_kib = std::max(growth_kib, static_cast<double>(pendrel::bench::status_kib("VmHWM:") - before));
  }
  state.counters["pages"] = static_cast<double>(count_pages(pdf));
  state.counters["pdf_MiB"] = static_cast<double>(pdf.size()) / (1 << 20);
  state.counters["peak_growth_MiB"] = growth_kib / 1024;
}
BENCHMARK(BM_RenderPeakGrowth)->Arg(200)->Arg(2000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Render20Pages(benchmark::State& state) {
  std::string plain;
  model::Blocks blocks = twenty_pages(&plain);
  std::string pdf;
  for (auto _ : state) pdf = render_document_pdf(blocks, meta());
  state.counters["pages"] = static_cast<double>(count_pages(pdf));
  state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
}
BENCHMARK(BM_Render20Pages)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// One floor PDF of the paragraphs (see BM_PangoCairoFloorSameText): the paragraphs are laid
// out first, then drawn page by page with the running header and the footer ("Página N / M").
std::string floor_pdf(const std::vector<std::string>& paragraphs) {
  auto& shared = pendrel::typeset::shared_resources(embedded_typeset_resources);
  const double cm = 72 / 2.54, left = 2.5 * cm, top = 2.6 * cm, width = 612 - 5 * cm,
               height = 792 - 5 * cm, pitch = (0.65 + 0.7) * 12;
  struct Line {
    PangoLayoutLine* line;
    double y;
    int page;
  };
  std::vector<PangoLayout*> layouts;
  std::vector<Line> lines;
  double y = 0;
  int page = 0;
  auto place = [&](PangoLayoutLine* line) {
    if (y + pitch > height) {
      ++page;
      y = 0;
    }
    lines.push_back({line, y, page});
    y += pitch;
  };
  for (std::size_t p = 0; p < paragraphs.size(); ++p) {
    if (p % 8 == 0) {
      PangoLayout* heading = plain_layout(shared.context, 13, true, width);
      std::string title = "Sección " + std::to_string(p / 8 + 1);
      pango_layout_set_text(heading, title.data(), static_cast<int>(title.size()));
      layouts.push_back(heading);
      y += 1.3 * 13;
      place(pango_layout_get_line_readonly(heading, 0));
      y += 0.9 * 13;
    }
    PangoLayout* layout = plain_layout(shared.context, 12, false, width);
    pango_layout_set_justify(layout, TRUE);
    const std::string& text = paragraphs[p];
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    layouts.push_back(layout);
    for (GSList* l = pango_layout_get_lines_readonly(layout); l; l = l->next) place(static_cast<PangoLayoutLine*>(l->data));
    y += 1.1 * 12;
  }
  const int pages = page + 1;
  auto running = [&](cairo_t* cr, const std::string& text, double x, double baseline) {
    PangoLayout* l = plain_layout(shared.context, 9, false, -1);
    pango_layout_set_text(l, text.data(), static_cast<int>(text.size()));
    cairo_move_to(cr, x, baseline);
    pango_cairo_show_layout_line(cr, pango_layout_get_line_readonly(l, 0));
    g_object_unref(l);
  };
  std::string pdf;
  cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append_bytes, &pdf, 612, 792);
  cairo_t* cr = cairo_create(surface);
  std::size_t next = 0;
  for (int p = 0; p < pages; ++p) {
    running(cr, "Bufete Rivera", 612 - left - 60, top - 20);
    running(cr, "Ana Rivera \u00b7 Colegiado núm. 12345 \u00b7 ana@example.com", left, 792 - 2.4 * cm + 25);
    running(cr, "Página " + std::to_string(p + 1) + " / " + std::to_string(pages), 612 - left - 50, 792 - 2.4 * cm + 25);
    for (; next < lines.size() && lines[next].page == p; ++next) {
      cairo_move_to(cr, left, top + lines[next].y + 0.8 * pitch);
      pango_cairo_show_layout_line(cr, lines[next].line);
    }
    cairo_show_page(cr);
  }
  for (PangoLayout* l : layouts) g_object_unref(l);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  return pdf;
}

std::vector<std::string> paragraphs_of(int pages) {
  std::string plain;
  pages_of_text(pages, &plain);
  std::vector<std::string> paragraphs;
  std::istringstream in(plain);
  for (std::string line; std::getline(in, line);) paragraphs.push_back(line);
  return paragraphs;
}

// The floor of the 20-page render: each paragraph of the same text laid out by Pango, justified,
// at the template's measure, font and line pitch, and its lines drawn on Letter pages of a
// Cairo PDF; headings set bold on their own line; the firm above each page and the lawyer and
// "Página N / M" under it, one line each.
void BM_PangoCairoFloorSameText(benchmark::State& state) {
  const std::vector<std::string> paragraphs = paragraphs_of(20);
  std::string pdf;
  for (auto _ : state) pdf = floor_pdf(paragraphs);
  state.counters["pages"] = static_cast<double>(count_pages(pdf));
}
BENCHMARK(BM_PangoCairoFloorSameText)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true)
    ->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });

// The processor time of the whole process: a render runs on the engine's own render thread,
// the floor on the benchmark's, and nothing else runs meanwhile.
double process_ms() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Every thread of the process held to one processor while it lives: the one the caller runs
// on. A render runs on the engine's own thread and its floor on the benchmark's; each thread
// otherwise keeps to a processor of its own, and on a shared machine (virtual processors whose
// cores others also run on) one processor can do the same work in half again the time of
// another for a whole run: the ratio then told which thread drew the slower processor
// (0.8x to 2.0x from one run to the next, each run steady in itself).
class OneProcessor {
 public:
  OneProcessor() {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
      const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
      cpu_set_t was;
      if (sched_getaffinity(tid, sizeof was, &was) != 0) continue;
      if (sched_setaffinity(tid, sizeof one, &one) == 0) held_.emplace_back(tid, was);
    }
  }
  ~OneProcessor() {
    for (const auto& [tid, was] : held_) sched_setaffinity(tid, sizeof was, &was);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;

 private:
  std::vector<std::pair<pid_t, cpu_set_t>> held_;
};

// Goal 5: the render and its floor taken in turns, eleven of each, in processor time (a render
// runs on one thread at a time; on a loaded machine the wall clock also counts the turns it
// waits for a processor, and turns keep both sides under the same load), at 20, 40 and 200
// pages, both on the same processor (see OneProcessor). The floor sets the same text without
// hyphenation: what Pango and Cairo cost for the text itself, whatever the engine adds (its
// hyphenation included).
void BM_Goal5RenderAgainstFloor(benchmark::State& state) {
  const int pages = static_cast<int>(state.range(0));
  std::string plain;
  model::Blocks blocks = pages_of_text(pages, &plain);
  const std::vector<std::string> paragraphs = paragraphs_of(pages);
  std::string pdf = render_document_pdf(blocks, meta());  // the render thread started
  const OneProcessor same_processor;
  pdf = render_document_pdf(blocks, meta());
  std::vector<double> render, floor;
  for (auto _ : state) {
    for (int i = 0; i < 11; ++i) {
      double t0 = process_ms();
      benchmark::DoNotOptimize(floor_pdf(paragraphs));
      double t1 = process_ms();
      benchmark::DoNotOptimize(render_document_pdf(blocks, meta()));
      double t2 = process_ms();
      floor.push_back(t1 - t0);
      render.push_back(t2 - t1);
    }
  }
  std::sort(render.begin(), render.end());
  std::sort(floor.begin(), floor.end());
  state.counters["pages"] = static_cast<double>(count_pages(pdf));
  state.counters["render_min_ms"] = render.front();
  state.counters["render_median_ms"] = render[render.size() / 2];
  state.counters["floor_min_ms"] = floor.front();
  state.counters["floor_median_ms"] = floor[floor.size() / 2];
}
BENCHMARK(BM_Goal5RenderAgainstFloor)->Arg(20)->Arg(40)->Arg(200)->Unit(benchmark::kMillisecond)->Iterations(1);

// N lines of a few words: one paragraph with N - 1 hard breaks, or N paragraphs.
model::Blocks short_lines(std::int64_t n, bool one_paragraph) {
  model::Blocks blocks;
  model::Inlines inl;
  for (std::int64_t i = 0; i < n; ++i) {
    model::Text line{"Línea " + std::to_string(i + 1) + " del acta"};
    if (one_paragraph) {
      if (i) inl.push_back(model::Break{});
      inl.push_back(std::move(line));
    } else {
      blocks.push_back({model::Paragraph{model::TextAlign::Left, {std::move(line)}}});
    }
  }
  if (one_paragraph) blocks.push_back({model::Paragraph{model::TextAlign::Justify, std::move(inl)}});
  return blocks;
}

void render_lines(benchmark::State& state, bool one_paragraph) {
  model::Blocks blocks = short_lines(state.range(0), one_paragraph);
  render_document_pdf(model::Blocks{}, meta());  // fonts built outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(render_document_pdf(blocks, meta()));
  state.SetComplexityN(state.range(0));
  // Seconds per line (printed with its SI prefix, e.g. 40u for 40 microseconds).
  state.counters["per_line"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OneParagraphOfHardBreaks(benchmark::State& state) { render_lines(state, true); }
BENCHMARK(BM_OneParagraphOfHardBreaks)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SeparateParagraphs(benchmark::State& state) { render_lines(state, false); }
BENCHMARK(BM_SeparateParagraphs)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

// One paragraph of text that Pango sets in more than linear time when it is laid out whole: a
// word of N letters with no break point, one letter under N combining marks, N/10 placeholders
// with a space between, N characters of plain words, a word of syllables joined by soft
// hyphens (every line ends with one), and long words that are all hyphenated (hyphens pile up
// at the line ends). Each must grow linearly ("BigO" rows;
// "per_char" is the time per character). A render runs on the engine's own thread: these rows,
// and those of the lines above, are timed on the wall clock.
model::Blocks hard_paragraph(const std::string& kind, std::int64_t n) {
  model::Inlines inl;
  if (kind == "word") {
    inl.push_back(model::Text{std::string(static_cast<std::size_t>(n), 'a')});
  } else if (kind == "marks") {
    std::string t = "a";
    for (std::int64_t i = 0; i < n; ++i) t += "\u0301";
    inl.push_back(model::Text{t});
  } else if (kind == "placeholders") {
    for (std::int64_t i = 0; i < n / 10; ++i) {
      inl.push_back(model::Field{"cliente", "Nombre", std::nullopt});
      inl.push_back(model::Text{" "});
    }
  } else if (kind == "soft hyphens") {
    std::string t;
    for (std::int64_t i = 0; static_cast<std::int64_t>(t.size()) < n; ++i) t += i % 3 ? "ber\u00ad" : "ta\u00ad";
    inl.push_back(model::Text{t});
  } else if (kind == "long words") {
    std::string t;
    while (static_cast<std::int64_t>(t.size()) < n) t += "extraordinariamente responsabilidades constitucionalidad ";
    inl.push_back(model::Text{t});
  } else {
    std::string t;
    for (std::int64_t i = 0; static_cast<std::int64_t>(t.size()) < n; ++i) t += kSentences[i % 4];
    inl.push_back(model::Text{t});
  }
  model::Blocks blocks;
  blocks.push_back({model::Paragraph{model::TextAlign::Justify, std::move(inl)}});
  return blocks;
}

void render_hard(benchmark::State& state, const char* kind) {
  model::Blocks blocks = hard_paragraph(kind, state.range(0));
  render_document_pdf(model::Blocks{}, meta());  // fonts built outside the timing
  for (auto _ : state) benchmark::DoNotOptimize(render_document_pdf(blocks, meta()));
  state.SetComplexityN(state.range(0));
  state.counters["per_char"] = benchmark::Counter(static_cast<double>(state.range(0)),
                                                  benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_OneUnbrokenWord(benchmark::State& state) { render_hard(state, "word"); }
BENCHMARK(BM_OneUnbrokenWord)->Arg(20000)->Arg(40000)->Arg(80000)->Arg(160000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_CombiningMarks(benchmark::State& state) { render_hard(state, "marks"); }
BENCHMARK(BM_CombiningMarks)->Arg(20000)->Arg(40000)->Arg(80000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Placeholders(benchmark::State& state) { render_hard(state, "placeholders"); }
BENCHMARK(BM_Placeholders)->Arg(40000)->Arg(80000)->Arg(160000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SoftHyphens(benchmark::State& state) { render_hard(state, "soft hyphens"); }
BENCHMARK(BM_SoftHyphens)->Arg(45000)->Arg(90000)->Arg(180000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LongHyphenatedWords(benchmark::State& state) { render_hard(state, "long words"); }
BENCHMARK(BM_LongHyphenatedWords)->Arg(100000)->Arg(200000)->Arg(400000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OneLongParagraph(benchmark::State& state) { render_hard(state, "words"); }
BENCHMARK(BM_OneLongParagraph)->Arg(100000)->Arg(200000)->Arg(400000)->Arg(800000)
    ->Complexity()->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);


// A stored body of N placeholders against a stored body of ordinary text of the same size,
// each exported as a PDF from its stored form (the body read into blocks, their data file, the
// template compiled with it, the text set and drawn): the processor time of each, in turns on
// one processor (see OneProcessor), and the work each asked of Pango. The placeholders stand
// in paragraphs of `kFieldsPerParagraph`, a space between each two, unfilled (a template's
// fields), with the labels a template gives them.
constexpr int kFieldsPerParagraph = 1000;
const char* kLabels[] = {"Nombre del cliente", "Fecha", "Dirección del inmueble", "Importe", "Número de expediente"};

std::string placeholder_body(int n) {
  nlohmann::json content = nlohmann::json::array();
  for (int at = 0; at < n;) {
    nlohmann::json inlines = nlohmann::json::array();
    for (int i = 0; i < kFieldsPerParagraph && at < n; ++i, ++at) {
      if (i) inlines.push_back({{"type", "text"}, {"text", " "}});
      inlines.push_back({{"type", "placeholder"},
                         {"attrs", {{"key", "campo" + std::to_string(at % 40)}, {"label", kLabels[at % 5]}}}});
    }
    content.push_back({{"type", "paragraph"}, {"content", std::move(inlines)}});
  }
  return nlohmann::json{{"type", "doc"}, {"content", std::move(content)}}.dump();
}

// Paragraphs of eight sentences, as many as make `bytes` of stored body.
std::string ordinary_body(std::size_t bytes) {
  nlohmann::json content = nlohmann::json::array();
  for (std::size_t size = 0, p = 0; size < bytes; ++p) {
    std::string text;
    for (std::size_t s = 0; s < 8; ++s) text += kSentences[(p + s) % 4];
    nlohmann::json node = {{"type", "paragraph"}, {"content", {{{"type", "text"}, {"text", std::move(text)}}}}};
    size += node.dump().size() + 1;
    content.push_back(std::move(node));
  }
  return nlohmann::json{{"type", "doc"}, {"content", std::move(content)}}.dump();
}

// One export of a stored body as the export job renders it, in processor time.
struct BodyExport {
  double ms = 0;
  pendrel::typeset::RenderOutcome out;
};
BodyExport export_body(const std::string& body) {
  const double t0 = process_ms();
  const model::Blocks blocks = pendrel::documents::parse_document_body(body);
  BodyExport e;
  e.out = pendrel::typeset::render_making_data(
      stored_template("document"), [&] { return document_data(meta(), blocks).dump(); }, embedded_typeset_resources);
  e.ms = process_ms() - t0;
  return e;
}

void BM_PlaceholdersAgainstOrdinaryText(benchmark::State& state) {
  const std::string fields = placeholder_body(static_cast<int>(state.range(0)));
  const std::string text = ordinary_body(fields.size());
  export_body(std::string(R"({"type":"doc","content":[]})"));  // fonts built outside the timing
  const OneProcessor same_processor;
  std::vector<double> field_ms, text_ms;
  BodyExport f, t;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      t = export_body(text);
      f = export_body(fields);
      text_ms.push_back(t.ms);
      field_ms.push_back(f.ms);
    }
  }
  if (!f.out.ok || !t.out.ok) state.SkipWithError("an export failed");
  std::sort(field_ms.begin(), field_ms.end());
  std::sort(text_ms.begin(), text_ms.end());
  const double mib = static_cast<double>(fields.size()) / (1 << 20);
  state.counters["body_MiB"] = mib;
  state.counters["fields_ms"] = field_ms[field_ms.size() / 2];
  state.counters["text_ms"] = text_ms[text_ms.size() / 2];
  state.counters["ratio"] = field_ms[field_ms.size() / 2] / text_ms[text_ms.size() / 2];
  state.counters["fields_s_per_MiB"] = field_ms[field_ms.size() / 2] / 1000 / mib;
  state.counters["fields_layouts"] = f.out.layouts_made;
  state.counters["text_layouts"] = t.out.layouts_made;
  state.counters["fields_laid_MiB"] = static_cast<double>(f.out.bytes_laid_out) / (1 << 20);
  state.counters["text_laid_MiB"] = static_cast<double>(t.out.bytes_laid_out) / (1 << 20);
  state.counters["fields_ranges"] = static_cast<double>(f.out.attribute_ranges);
  state.counters["fields_most_ranges"] = static_cast<double>(f.out.most_attribute_ranges);
  state.counters["fields_pages"] = static_cast<double>(count_pages(f.out.pdf));
  state.counters["text_pages"] = static_cast<double>(count_pages(t.out.pdf));
}
// 48,000 placeholders make a body of about 4.6 MiB, under the limit of a stored body.
BENCHMARK(BM_PlaceholdersAgainstOrdinaryText)->Arg(8000)->Arg(16000)->Arg(32000)->Arg(48000)
    ->Unit(benchmark::kMillisecond)->Iterations(1);

// ---------------------------------------------------------------------------------------------
// The report's table of sessions

const char* kClients[] = {"Pérez Gómez", "Inmobiliaria del Caribe, S.A.", "María de los Ángeles Ortiz",
                          "Ruiz", "Cooperativa Agrícola Los Naranjos", "Juan Carlos Villanueva Echevarría"};
const char* kCases[] = {"#2 Divorcio", "#14 Desahucio por falta de pago", "#7 Herencia", "#31 Reclamación de cantidad"};
const char* kKinds[] = {"Consulta", "Vista (1 h 30 min) + Redacción (30 min)", "Redacción", "Llamada + Consulta"};
const char* kSummaries[] = {
    "Reunión con el cliente para revisar la demanda y preparar la contestación",
    "Llamada",
    "Preparación de la vista: lectura del expediente, jurisprudencia aplicable y borrador del alegato final",
    "Revisión del contrato de arrendamiento",
    "Redacción del recurso de apelación contra la sentencia de primera instancia, con la prueba documental",
};

// One session's eight cells, in the template's column order.
std::vector<std::string> session_cells(int i) {
  return {"1 nov 2025, " + std::to_string(9 + i % 9) + ":00", kClients[i % 6], kCases[i % 4], kKinds[i % 4],
          std::to_string(1 + i % 3) + " h " + std::to_string(i % 4 * 15) + " min",
          "$150.00/h", kSummaries[i % 5], i % 7 ? "$300.00" : "$1,250.00 *"};
}

const std::vector<std::string> kColumnNames = {"Fecha", "Cliente", "Caso", "Tipo", "Duración", "Tarifa", "Descripción", "Importe"};

nlohmann::json report_data(int sessions) {
  using nlohmann::json;
  json rows = json::array();
  const char* keys[] = {"date", "client", "case", "kind", "duration", "rate", "summary", "amount"};
  for (int i = 0; i < sessions; ++i) {
    json row = json::object();
    std::vector<std::string> cells = session_cells(i);
    for (int c = 0; c < 8; ++c) row[keys[c]] = cells[c];
    rows.push_back(row);
  }
  return {{"meta", {{"title", "Informe de facturación"}, {"subtitle", "Todos los clientes"}, {"lang", "es"},
                    {"firm", "Bufete Rivera"}, {"lawyer", "Ana Rivera"}, {"generated", "Generado 5 dic 2025"}}},
          {"labels", {{"page", "Página"}, {"by_type", "Por tipo"}, {"total", "Total"}, {"empty", "-"},
                      {"adjusted", "* Importe modificado"}, {"changes", "Cambios"}}},
          {"cards", json::array({{{"label", "Total facturado"}, {"value", "$300,000.00"}},
                                 {{"label", "Sesiones"}, {"value", std::to_string(sessions)}}})},
          {"columns", kColumnNames},
          {"type_columns", {"Tipo", "Sesiones", "Tiempo", "Importe"}},
          {"change_columns", {"Modificado", "Cliente", "Sesión", "Qué cambió", "Motivo"}},
          {"rows", rows}, {"by_type", json::array()}, {"changes", json::array()},
          {"any_adjusted", false}, {"total", "$300,000.00"}};
}

// The pages the same table takes when laid out as an HTML renderer lays out a table whose
// columns have no set width (automatic table layout), computed here with Pango's measures but
// none of the engine's code:
// - each column's min is its widest word, its max its widest cell on one line, plus the cells'
//   4 pt side insets; sum(max) fits: each its max; else sum(min) fits: each its min and the
//   rest shared in proportion to max - min; else each its min;
// - a row is as tall as its tallest cell: lines (broken between words, no hyphenation) at the
//   template's line pitch (1.3 em), plus the 5 pt insets above and below and its rule;
// - rows fill landscape Letter pages with the template's margins, the header row repeated on
//   each; the first page also holds the title, subtitle and cards, counted as 100 pt, and the
//   total under the table 20 pt.
double reference_table_pages(int sessions) {
  auto& shared = pendrel::typeset::shared_resources(embedded_typeset_resources);
  const double cm = 72 / 2.54, room = 792 - 3.2 * cm, body = 612 - 4.2 * cm, side = 8, above = 10;
  auto measure = [&](const std::string& text, double size, bool bold, double width, int* lines) {
    PangoLayout* layout = plain_layout(shared.context, size, bold, width);
    pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    if (lines) *lines = pango_layout_get_line_count(layout);
    g_object_unref(layout);
    return logical.width / double(PANGO_SCALE);
  };
  std::vector<std::vector<std::string>> rows;
  for (int i = 0; i < sessions; ++i) rows.push_back(session_cells(i));
  std::vector<double> min(8, 0), max(8, 0);
  auto need = [&](const std::string& text, double size, bool bold, std::size_t c) {
    max[c] = std::max(max[c], measure(text, size, bold, -1, nullptr) + side);
    std::istringstream words(text);
    for (std::string w; words >> w;) min[c] = std::max(min[c], measure(w, size, bold, -1, nullptr) + side);
  };
  for (std::size_t c = 0; c < 8; ++c) need(kColumnNames[c], 9, true, c);
  for (const auto& r : rows)
    for (std::size_t c = 0; c < 8; ++c) need(r[c], 10, false, c);
  double sum_min = 0, sum_max = 0;
  for (std::size_t c = 0; c < 8; ++c) sum_min += min[c], sum_max += max[c];
  std::vector<double> width(8);
  for (std::size_t c = 0; c < 8; ++c) {
    if (sum_max <= room) width[c] = max[c];
    else if (sum_min <= room) width[c] = min[c] + (room - sum_min) * (max[c] - min[c]) / (sum_max - sum_min);
    else width[c] = min[c];
  }
  auto row_height = [&](const std::vector<std::string>& cells, double size, bool bold, double rule) {
    int most = 1;
    for (std::size_t c = 0; c < 8; ++c) {
      int lines = 1;
      measure(cells[c], size, bold, width[c] - side, &lines);
      most = std::max(most, lines);
    }
    return most * 1.3 * size + above + rule;
  };
  const double header = row_height(kColumnNames, 9, true, 0.7);
  double pages = 1, y = 100 + header;
  for (const auto& r : rows) {
    double h = row_height(r, 10, false, 0.3);
    if (y + h > body) {
      ++pages;
      y = header;
    }
    y += h;
  }
  if (y + 20 > body) ++pages;
  return pages;
}

void BM_ReportTable1000Sessions(benchmark::State& state) {
  const nlohmann::json data = report_data(1000);
  std::string pdf;
  for (auto _ : state) pdf = render_typeset_pdf(stored_template("report"), data);
  state.counters["pages"] = static_cast<double>(count_pages(pdf));
  state.counters["reference_pages"] = reference_table_pages(1000);
}
BENCHMARK(BM_ReportTable1000Sessions)->Unit(benchmark::kMillisecond)->Iterations(1);

void print_summary(const pendrel::bench::SummaryReporter& reporter) {
  const double load = pendrel::bench::machine_load();
  if (auto table = reporter.find("BM_ReportTable1000Sessions")) {
    const double pages = table->counter("pages", 0), reference = table->counter("reference_pages", 1);
    const double ratio = pages / reference;
    std::printf("goal 2: %.2fx the pages of automatic table layout (%.0f pages for 1,000 sessions, "
                "%.0f by the reference) (goal <= 1.10x, floor %.0f pages) %s\n",
                ratio, pages, reference, reference, ratio <= 1.10 ? "met" : "NOT met");
  }
  std::string figures, renders, floors;
  bool met = true, any = false;
  for (const int pages : {20, 40, 200}) {
    auto turns = reporter.find("BM_Goal5RenderAgainstFloor/" + std::to_string(pages));
    if (!turns) continue;
    any = true;
    const double render_min = turns->counter("render_min_ms", 0), render_med = turns->counter("render_median_ms", 0);
    const double floor_min = turns->counter("floor_min_ms", 0), floor_med = turns->counter("floor_median_ms", 1);
    const double ratio = render_med / floor_med;
    met = met && ratio <= 1.40;
    auto add = [](std::string& to, const std::string& what) { to += (to.empty() ? "" : ", ") + what; };
    char buf[160];
    std::snprintf(buf, sizeof buf, "%.2fx at %d pages", ratio, pages);
    add(figures, buf);
    std::snprintf(buf, sizeof buf, "%.1f / %.1f", render_min, render_med);
    add(renders, buf);
    std::snprintf(buf, sizeof buf, "%.1f / %.1f", floor_min, floor_med);
    add(floors, buf);
  }
  std::string growth;
  for (const int pages : {200, 2000}) {
    auto row = reporter.find("BM_RenderPeakGrowth/" + std::to_string(pages));
    if (!row) continue;
    char buf[120];
    std::snprintf(buf, sizeof buf, "%s+%.1f MiB at %.0f pages (PDF %.1f MiB)", growth.empty() ? "" : ", ",
                  row->counter("peak_growth_MiB", 0), row->counter("pages", 0), row->counter("pdf_MiB", 0));
    growth += buf;
  }
  if (!growth.empty()) std::printf("export peak memory growth: %s\n", growth.c_str());
  if (any)
    std::printf("goal 5: %s the floor (render %s ms min / median; processor time, load %.1f) (goal <= 1.40x at each, "
                "floor Pango and Cairo alone, same text and pages, %s ms) %s\n",
                figures.c_str(), renders.c_str(), load, floors.c_str(), met ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) { return pendrel::bench::run_and_summarize(argc, argv, print_summary); }
