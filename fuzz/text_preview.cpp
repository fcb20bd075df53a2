// The previews of attached text, CSV and TSV files (any encoding, any separator): never fail,
// and always answer valid UTF-8.
#include "core/preview/preview.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (auto kind : {attachments::PreviewKind::Text, attachments::PreviewKind::Csv}) {
    auto preview = preview::render_preview(kind, {data, size});
    auto json = preview::preview_to_json(preview);
    (void)json.dump();  // throws on text that is not UTF-8
  }
  return 0;
}
