// The opinion HTML of the research service through the sanitisers: the opinion profile (fresh
// answers), the stored opinions' clean-up, the search snippets and the standard profile. What
// comes out holds no script element.
#include <algorithm>

#include "core/research/opinion_html.h"
#include "lib/sanitizer/html_sanitizer.h"
#include "research/readers.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

bool has_script(std::string html) {
  std::transform(html.begin(), html.end(), html.begin(), [](unsigned char c) { return std::tolower(c); });
  return html.find("<script") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto html = fuzz::text(data, size);
  static const auto opinion = research::opinion_profile();
  static const auto standard = sanitizer::standard_profile();
  FUZZ_CHECK(!has_script(sanitizer::sanitize_html(html, opinion)));
  FUZZ_CHECK(!has_script(sanitizer::sanitize_html(html, standard)));
  FUZZ_CHECK(!has_script(research::clean_stored_opinion_html(html)));
  FUZZ_CHECK(!has_script(research::clean_snippet(html)));
  return 0;
}
