// An editor body as stored (it may come from another computer or a backup): the block model,
// its readers, and its DOCX export, which the program's own DOCX reader must read back whole.
#include "core/documents/block_model.h"
#include "core/export/document_export.h"
#include "core/export/docx.h"
#include "core/preview/docx.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto blocks = documents::read_stored_body(fuzz::text(data, size));
  if (!blocks) return 0;
  (void)documents::missing_field_labels(*blocks);
  (void)documents::collect_filled_fields(*blocks);
  (void)documents::blocks_to_plain_text(*blocks);
  (void)documents::blocks_to_json(*blocks).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  auto meta = exporting::make_page_meta("Title", "en", "Firm", "Ana Ruiz", "B-1", "ana@firm.es");
  std::string package;
  try {
    package = exporting::write_docx(*blocks, meta);
  } catch (const AppError&) {
    return 0;
  }
  auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());
  try {
    (void)preview::render_docx_preview(bytes);
  } catch (const AppError& e) {
    fuzz::fail(e.what(), __FILE__, __LINE__);  // our own package must read back
  }
  return 0;
}
