/*
 * Computes billed minutes and cents in integer arithmetic. hourly_minutes turns seconds into whole
 * increments, and hourly_amount turns a rate and minutes into cents. bill_single_type uses them
 * for a charge that clamps odd input and saturates, whereas split_billed_time works out default
 * minutes per line and lets price_close_line check and price each one, throwing when a value is
 * out of range.
 */
#include "core/billing/rules.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <stdexcept>

#include "core/util/app_error.h"

namespace pendrel::billing {

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

std::optional<std::int64_t> checked_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return std::nullopt;
  return out;
}

std::optional<std::int64_t> checked_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return std::nullopt;
  return out;
}

// Saturating forms for the rules that never fail: an overflow gives the extreme of its sign.
std::int64_t sat_mul(std::int64_t a, std::int64_t b) {
  if (auto v = checked_mul(a, b)) return *v;
  // A product that overflowed is not zero, so the signs of the factors alone give its sign.
  return (a < 0) != (b < 0) ? kMin : kMax;
}

std::int64_t sat_add(std::int64_t a, std::int64_t b) {
  if (auto v = checked_add(a, b)) return *v;
  // A sum overflows only when both operands have the same sign, so looking at one is enough.
  return a < 0 ? kMin : kMax;
}

// ceil(a / b) for a >= 0 and b > 0, without the a + b - 1 that could overflow.
std::int64_t ceil_div(std::int64_t a, std::int64_t b) { return a / b + (a % b != 0 ? 1 : 0); }

// rate x minutes / 60 to the nearest cent, halves up; nullopt on overflow.
std::optional<std::int64_t> hourly_amount(std::int64_t rate_cents, std::int64_t minutes) {
  auto product = checked_mul(rate_cents, minutes);
  if (!product) return std::nullopt;
  // Adding half the divisor before the truncating division does the rounding: 9995 x 6 = 59970,
  // plus 30 is 60000, giving 1000 cents, while 9994 x 6 gives 59994 and so 999.
  auto rounded = checked_add(*product, 30);
  if (!rounded) return std::nullopt;
  return *rounded / 60;
}

// Needs d >= 0 and inc >= 1; an inc of 0 would divide by zero. 361 s at 6 minutes: the block is
// 360 s, two units, 12 minutes. The minimum of one unit bills 0 s as a full increment.
std::int64_t hourly_minutes(std::int64_t d, std::int64_t inc) {
  const std::int64_t block = sat_mul(60, inc);
  const std::int64_t units = std::max<std::int64_t>(1, ceil_div(d, block));
  return sat_mul(units, inc);
}

}  // namespace

Charge bill_single_type(Pricing pricing, std::int64_t rate_cents, std::int64_t duration_s,
                        std::int64_t increment_minutes) {
  const std::int64_t d = std::max<std::int64_t>(0, duration_s);
  const std::int64_t inc = std::max<std::int64_t>(1, increment_minutes);
  // Flat pricing ignores the increment and has no minimum: 61 s gives 2 minutes, 0 s gives 0, and
  // both cost the full rate.
  if (pricing == Pricing::Flat) return Charge{ceil_div(d, 60), rate_cents};
  const std::int64_t minutes = hourly_minutes(d, inc);
  std::int64_t amount = 0;
  if (auto exact = hourly_amount(rate_cents, minutes)) {
    amount = *exact;
  } else {
    // The division follows the saturation, so a positive overflow ends at kMax / 60, not kMax.
    amount = sat_add(sat_mul(rate_cents, minutes), 30) / 60;
  }
  return Charge{minutes, amount};
}

std::int64_t total_billed_minutes(std::int64_t duration_s, std::int64_t increment_minutes) {
  return hourly_minutes(std::max<std::int64_t>(0, duration_s),
                        std::max<std::int64_t>(1, increment_minutes));
}

SessionLine price_close_line(const RevisionType& type, const CloseLine& line,
                             std::int64_t default_minutes) {
  const std::int64_t minutes = line.billed_minutes.value_or(default_minutes);
  // The default is checked as well, so a very long session can be refused with no minutes sent:
  // 6000001 s at 6 minutes gives 100002.
  if (!line_minutes_in_range(minutes)) throw AppError::validation("billed time out of range");
  if (type.rate_damaged || !rate_in_range(type.rate_cents)) {
    throw AppError::validation("rate out of range");
  }
  std::int64_t amount = type.rate_cents;
  if (type.pricing == Pricing::Hourly) {
    auto exact = hourly_amount(type.rate_cents, minutes);
    if (!exact) throw AppError::validation("rate out of range");  // unreachable within the limits
    amount = *exact;
  }
  return SessionLine{type.id,      type.name_es,       type.name_en, type.pricing,
                     type.rate_cents, minutes,         amount};
}

std::vector<SessionLine> split_billed_time(const std::vector<RevisionType>& types,
                                           const std::vector<CloseLine>& lines,
                                           std::int64_t duration_s,
                                           std::int64_t increment_minutes) {
  // A mismatch is a caller's programming error, hence not an AppError; types[k] below relies on
  // equal sizes.
  if (types.size() != lines.size()) {
    throw std::invalid_argument("split_billed_time: one type per line");
  }
  const auto n = static_cast<std::int64_t>(lines.size());
  std::vector<std::int64_t> defaults(lines.size(), 0);
  if (n == 1) {
    defaults[0] = bill_single_type(types[0].pricing, types[0].rate_cents, duration_s,
                                   increment_minutes).billed_minutes;
  } else if (n >= 2) {
    const std::int64_t inc = std::max<std::int64_t>(1, increment_minutes);
    const std::int64_t units = total_billed_minutes(duration_s, increment_minutes) / inc;
    for (std::int64_t k = 0; k < n; ++k) {
      // The remainder goes to the first lines, one unit each: 2000 s at 6 minutes is 6 units,
      // which four lines share as 2, 2, 1, 1, or 12, 12, 6 and 6 minutes.
      const std::int64_t share = units / n + (k < units % n ? 1 : 0);
      defaults[static_cast<std::size_t>(k)] = sat_mul(inc, share);
    }
  }
  std::vector<SessionLine> priced;
  priced.reserve(lines.size());
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Minutes sent for one line do not change the defaults of the others, so the lines may add up
    // to more or less than the session's total.
    priced.push_back(price_close_line(types[k], lines[k], defaults[k]));
  }
  return priced;
}

}  // namespace pendrel::billing
