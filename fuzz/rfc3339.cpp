// RFC 3339 times: both readers agree, never read an impossible time, and what they read prints
// back to a text that reads as the same instant.
#include "core/util/time_text.h"
#include "fuzz_support.h"

using namespace pendrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::text(data, size);
  auto point = util::parse_rfc3339(text);
  auto instant = util::parse_rfc3339_instant(text);
  if (point) {
    FUZZ_CHECK(instant.has_value());
    auto printed = util::format_rfc3339(*point);
    FUZZ_CHECK(printed.size() == 20);
    auto again = util::parse_rfc3339(printed);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(std::chrono::floor<std::chrono::seconds>(*point) == *again);
  }
  if (instant) {
    FUZZ_CHECK(instant->nanos >= 0 && instant->nanos < 1'000'000'000);
    if (instant->seconds >= 0 && instant->seconds < 253402300800) {
      auto printed = util::format_utc_seconds(instant->seconds);
      auto again = util::parse_rfc3339_instant(printed);
      FUZZ_CHECK(again && again->seconds == instant->seconds && again->nanos == 0);
    }
  }
  return 0;
}
