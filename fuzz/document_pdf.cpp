// The PDF export of an editor body through the document template and the typesetting engine.
#include "core/documents/block_model.h"
#include "core/export/document_export.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto blocks = documents::read_stored_body(fuzz::text(data, size));
  if (!blocks) return 0;
  auto meta = exporting::make_page_meta("Title", "es", "Firm", "Ana Ruiz", "B-1", "ana@firm.es");
  try {
    auto pdf = exporting::render_document_pdf(*blocks, meta);
    FUZZ_CHECK(pdf.rfind("%PDF-", 0) == 0);
  } catch (const AppError&) {
  }
  return 0;
}
