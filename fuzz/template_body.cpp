// A template as the page sends it to be saved: the input record and the save-time body check.
#include <stdexcept>

#include "core/documents/block_model.h"
#include "core/documents/templates.h"
#include "core/util/app_error.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto value = nlohmann::json::parse(fuzz::text(data, size), nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  documents::TemplateInput input;
  try {
    input = documents::read_template_input(value);
  } catch (const std::invalid_argument&) {
    return 0;
  }
  try {
    documents::validate_body_json(input.body_json);
    FUZZ_CHECK(documents::read_stored_body(input.body_json).has_value());
  } catch (const AppError&) {
  }
  return 0;
}
