// The HTML sanitiser on a long opinion-like text, next to a bare parse of the same text, and on
// hostile nesting, whose time must grow with the text's length and no faster.
#include <gumbo.h>

#include <string>

#include <benchmark/benchmark.h>

#include "lib/sanitizer/html_sanitizer.h"

namespace {

// About `bytes` of paragraphs with emphasis, footnote links and a table now and then.
std::string opinion_text(std::size_t bytes) {
  std::string out;
  for (int n = 0; out.size() < bytes; ++n) {
    out += "<p id=\"p" + std::to_string(n) + "\">The court <em>held</em> that the lessee owes rent until the keys are "
           "returned<a href=\"#fn" + std::to_string(n) + "\">" + std::to_string(n) + "</a>; see <a href=\"/opinion/" +
           std::to_string(1000 + n) + "/x/\">Smith</a>.</p>";
    if (n % 50 == 0) out += "<table><tr><td colspan=\"2\">cell</td></tr></table><script>x()</script>";
  }
  return out;
}

void BM_ParseOnly(benchmark::State& state) {
  const std::string text = opinion_text(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, text.data(), text.size());
    benchmark::DoNotOptimize(output);
    gumbo_destroy_output(&options, output);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_ParseOnly)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

void BM_SanitizeOpinion(benchmark::State& state) {
  const std::string text = opinion_text(static_cast<std::size_t>(state.range(0)));
  const pendrel::sanitizer::Profile profile = pendrel::sanitizer::standard_profile();
  for (auto _ : state) benchmark::DoNotOptimize(pendrel::sanitizer::sanitize_html(text, profile));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_SanitizeOpinion)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

// Nothing but nested start tags: linear once the nesting is bounded before the parse.
void BM_SanitizeDeepNesting(benchmark::State& state) {
  std::string text;
  for (std::int64_t i = 0; i < state.range(0); ++i) text += "<div>";
  const pendrel::sanitizer::Profile profile = pendrel::sanitizer::standard_profile();
  for (auto _ : state) benchmark::DoNotOptimize(pendrel::sanitizer::sanitize_html(text, profile));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_SanitizeDeepNesting)->RangeMultiplier(4)->Range(1 << 12, 1 << 18)->Complexity()->Unit(benchmark::kMillisecond);

}  // namespace
