// Typesetting a 20-page document through the document template, next to Pango laying out the
// same plain text alone (no markup, no pages, no PDF) in the same run. The first render, which
// also builds the fonts, is measured apart and runs first.
//
// The growth of a render with the number of lines: one paragraph of N short lines separated by
// hard breaks, and N separate one-line paragraphs. Both must grow linearly (the "BigO" rows
// that Google Benchmark prints after each family give the fitted order; time per line is the
// "per_line" counter), and the first no faster than a small multiple of the second.
#include <benchmark/benchmark.h>

#include <pango/pangocairo.h>

#include "core/export/document_export.h"
#include "lib/typeset/fonts.h"
#include "core/export/typeset.h"

namespace {

using namespace pendrel::exporting;

const char* kSentences[] = {
    "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. ",
    "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan. ",
    "La presente cláusula no limita los derechos que la ley reconoce a la parte perjudicada. ",
    "El pago se efectuará dentro de los primeros cinco días laborables de cada mes. ",
};

// About twenty Letter pages at 12 pt.
model::Blocks twenty_pages(std::string* plain) {
  model::Blocks blocks;
  for (int p = 0; p < 85; ++p) {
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

ExportPageMeta meta() {
  return make_page_meta("Contrato", "es", "Bufete Rivera", "Ana Rivera", "12345", "ana@example.com");
}

void BM_FirstRenderWithFontBuild(benchmark::State& state) {
  std::string plain;
  model::Blocks blocks = twenty_pages(&plain);
  for (auto _ : state) benchmark::DoNotOptimize(render_document_pdf(blocks, meta()));
}
BENCHMARK(BM_FirstRenderWithFontBuild)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_Render20Pages(benchmark::State& state) {
  std::string plain;
  model::Blocks blocks = twenty_pages(&plain);
  std::string pdf;
  for (auto _ : state) pdf = render_document_pdf(blocks, meta());
  std::size_t pages = 0;
  for (std::size_t at = pdf.find("/Type /Page"); at != std::string::npos; at = pdf.find("/Type /Page", at + 1))
    if (pdf.compare(at, 12, "/Type /Pages") != 0) ++pages;
  state.counters["pages"] = static_cast<double>(pages);
  state.counters["pdf_bytes"] = static_cast<double>(pdf.size());
}
BENCHMARK(BM_Render20Pages)->Unit(benchmark::kMillisecond);

void BM_PlainPangoLayoutSameText(benchmark::State& state) {
  std::string plain;
  twenty_pages(&plain);
  auto& shared = pendrel::typeset::shared_resources(embedded_typeset_resources);
  for (auto _ : state) {
    PangoLayout* layout = pango_layout_new(shared.context);
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, "Libertinus Serif");
    pango_font_description_set_absolute_size(fd, 12 * PANGO_SCALE);
    pango_layout_set_font_description(layout, fd);
    pango_font_description_free(fd);
    pango_layout_set_width(layout, static_cast<int>((612 - 2 * 70.87) * PANGO_SCALE));
    pango_layout_set_justify(layout, TRUE);
    pango_layout_set_text(layout, plain.data(), static_cast<int>(plain.size()));
    benchmark::DoNotOptimize(pango_layout_get_line_count(layout));
    g_object_unref(layout);
  }
}
BENCHMARK(BM_PlainPangoLayoutSameText)->Unit(benchmark::kMillisecond);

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
    ->Complexity()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_SeparateParagraphs(benchmark::State& state) { render_lines(state, false); }
BENCHMARK(BM_SeparateParagraphs)
    ->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)
    ->Complexity()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
