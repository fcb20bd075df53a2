// The billing rules: a session's duration turned into billed minutes and cents by the billing
// increment and each type's pricing and rate. Pure functions: no clock, no database.
//
// Every product and sum is checked (no signed overflow). Rates and increments arrive from rows
// that another computer may have synced, so they are not trusted to be within the limits that
// saving enforces: the charge of a preview saturates at the largest integer instead of
// overflowing, and a closing line whose rate or minutes leave the limits is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/billing/records.h"

namespace pendrel::billing {

// A closing line bills 0 to this many minutes (about 69 days).
inline constexpr std::int64_t kMaxLineMinutes = 100000;
// The highest rate a type of work may carry (one million in whole currency units).
inline constexpr std::int64_t kMaxRateCents = 100000000;
// A session bills one to this many types of work, one line each.
inline constexpr std::size_t kMaxSessionLines = 8;
// The largest amount a closing bills one line: the highest rate for the most minutes.
inline constexpr std::int64_t kMaxLineAmountCents = (kMaxRateCents * kMaxLineMinutes + 30) / 60;
// The largest amount a correction gives one line (100,000,000.00 in currency units).
inline constexpr std::int64_t kMaxCorrectedAmountCents = 10000000000;
// The billing increment the settings accept, in minutes.
inline constexpr std::int64_t kMinIncrementMinutes = 1;
inline constexpr std::int64_t kMaxIncrementMinutes = 60;

// The ranges stored billing values are kept in. The commands refuse a value outside them, and
// the merge of another computer's change set refuses one too, so no computer stores what its
// own commands would never write.
constexpr bool rate_in_range(std::int64_t rate_cents) { return rate_cents >= 0 && rate_cents <= kMaxRateCents; }
constexpr bool line_minutes_in_range(std::int64_t minutes) { return minutes >= 0 && minutes <= kMaxLineMinutes; }
// Any amount a closing or a correction can give a line.
constexpr bool line_amount_in_range(std::int64_t cents) { return cents >= 0 && cents <= kMaxLineAmountCents; }
constexpr bool corrected_amount_in_range(std::int64_t cents) {
  return cents >= 0 && cents <= kMaxCorrectedAmountCents;
}
// A session's totals: the sums of at most kMaxSessionLines lines.
constexpr bool session_minutes_in_range(std::int64_t minutes) {
  return minutes >= 0 && minutes <= static_cast<std::int64_t>(kMaxSessionLines) * kMaxLineMinutes;
}
constexpr bool session_amount_in_range(std::int64_t cents) {
  return cents >= 0 && cents <= static_cast<std::int64_t>(kMaxSessionLines) * kMaxLineAmountCents;
}
// A closed session lasted whole seconds, never fewer than none.
constexpr bool duration_in_range(std::int64_t seconds) { return seconds >= 0; }
constexpr bool increment_in_range(std::int64_t minutes) {
  return minutes >= kMinIncrementMinutes && minutes <= kMaxIncrementMinutes;
}
// A currency as stored: three ASCII capital letters.
constexpr bool is_currency_code(std::string_view code) {
  if (code.size() != 3) return false;
  for (char c : code) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

// The charge of one type of work for `duration_s` (negative counts as 0) at the increment as
// stored (below 1 counts as 1):
//   flat:   the duration rounded up to whole minutes; the amount is the rate;
//   hourly: the duration rounded up to whole increments, at least one; the amount is
//           rate x minutes / 60 rounded to the nearest cent, halves up.
// Never fails; a result beyond the 64-bit range is answered as the largest integer.
Charge bill_single_type(Pricing pricing, std::int64_t rate_cents, std::int64_t duration_s,
                        std::int64_t increment_minutes);

// The billable total of a duration in whole increments, at least one increment, whatever the
// pricing (the hourly billed minutes). Saturates like bill_single_type.
std::int64_t total_billed_minutes(std::int64_t duration_s, std::int64_t increment_minutes);

// Prices one closing line: the minutes sent (0 included) or else `default_minutes`.
// Throws AppError validation "billed time out of range" for minutes outside 0..kMaxLineMinutes,
// and "rate out of range" for a type whose stored rate is outside 0..kMaxRateCents.
SessionLine price_close_line(const RevisionType& type, const CloseLine& line,
                             std::int64_t default_minutes);

// Prices the lines of a closing; `types[k]` is the resolved type of `lines[k]`. One line takes
// its own type's billed minutes by default; two or more share the hourly total of the duration
// in whole increments, the first ones taking one increment more. Stops at the first line that
// price_close_line refuses.
std::vector<SessionLine> split_billed_time(const std::vector<RevisionType>& types,
                                           const std::vector<CloseLine>& lines,
                                           std::int64_t duration_s,
                                           std::int64_t increment_minutes);

}  // namespace pendrel::billing
