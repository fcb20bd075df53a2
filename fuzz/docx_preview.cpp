// The preview of an attached Word document (ZIP package and its XML parts).
#include "core/preview/preview.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    auto preview = preview::render_preview(attachments::PreviewKind::Docx, {data, size});
    (void)preview::preview_to_json(preview);
  } catch (const AppError&) {
  }
  return 0;
}
