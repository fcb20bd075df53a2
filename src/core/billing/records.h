// The plain records that pricing works on: a type of work, one billed line of a session, the
// charge of one type for a duration, and a line chosen when closing. They carry no database
// or JSON code; the sessions module reads and writes them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::billing {

// How a type of work is priced: per hour of billed time, or one whole charge per line.
enum class Pricing { Hourly, Flat };

// "hourly" or "flat": the text stored, logged and answered everywhere.
std::string_view pricing_text(Pricing pricing);
// "hourly" and "flat" give their value, any other text nothing (the caller decides).
std::optional<Pricing> parse_pricing(std::string_view text);
// The reading of a stored line or type: flat exactly when the text is "flat".
inline Pricing stored_pricing(std::string_view text) {
  return text == "flat" ? Pricing::Flat : Pricing::Hourly;
}

// A type of work of the practice's catalogue.
struct RevisionType {
  std::string id;
  std::string name_es;
  std::string name_en;
  Pricing pricing = Pricing::Hourly;
  std::int64_t rate_cents = 0;  // per hour (hourly) or per line (flat)
  std::int64_t sort_order = 0;
  bool active = true;
  // A type written before values were checked may hold another type for its rate: the rate reads
  // 0, is shown as damaged, and no line is priced with it until it is typed again.
  bool rate_damaged = false;

  bool operator==(const RevisionType&) const = default;
};

// One billed type of work of a closed session, with the snapshot of its type at billing time.
struct SessionLine {
  std::optional<std::string> revision_type_id;
  std::string revision_type_name_es;
  std::string revision_type_name_en;
  Pricing pricing = Pricing::Hourly;
  std::int64_t rate_cents = 0;
  std::int64_t billed_minutes = 0;
  std::int64_t amount_cents = 0;
  // The figures that a damaged row (written before values were checked) held another type for,
  // as kDamaged* bits; each of them reads 0 and is shown as damaged.
  std::uint8_t damaged = 0;

  bool operator==(const SessionLine&) const = default;
};
inline constexpr std::uint8_t kDamagedRate = 1;
inline constexpr std::uint8_t kDamagedMinutes = 2;
inline constexpr std::uint8_t kDamagedAmount = 4;

// The price of one type of work for a duration.
struct Charge {
  std::int64_t billed_minutes = 0;
  std::int64_t amount_cents = 0;

  bool operator==(const Charge&) const = default;
};

// A type of work chosen when closing; without minutes the billing rules compute them.
struct CloseLine {
  std::string revision_type_id;
  std::optional<std::int64_t> billed_minutes;
};

}  // namespace pendrel::billing
