// A stored activity-log payload (it arrives from other computers through sync): read back as
// a value, its canonical text reads back to the same text; and the fast canonical check never
// says yes to a text the writer would write otherwise.
#include "core/eventlog/canonical_json.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text(data, size);
  const bool canonical = eventlog::is_canonical_json(text);
  auto value = eventlog::parse_stored_json(text);
  if (!value) {
    FUZZ_CHECK(!canonical);
    return 0;
  }
  const std::string written = eventlog::canonical_json(*value);
  if (canonical) FUZZ_CHECK(written == text);
  auto again = eventlog::parse_stored_json(written);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(eventlog::canonical_json(*again) == written);
  return 0;
}
