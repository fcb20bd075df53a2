/*
 * Turns a Pricing into its stored text and back, matching the text exactly, upper and lower case
 * included.
 */
#include "core/billing/records.h"

namespace pendrel::billing {

std::string_view pricing_text(Pricing pricing) {
  return pricing == Pricing::Flat ? "flat" : "hourly";
}

std::optional<Pricing> parse_pricing(std::string_view text) {
  if (text == "hourly") return Pricing::Hourly;
  if (text == "flat") return Pricing::Flat;
  return std::nullopt;
}

}  // namespace pendrel::billing
