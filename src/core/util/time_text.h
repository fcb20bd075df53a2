// Time texts: every stored time is RFC 3339 in UTC with whole seconds and "Z"
// (YYYY-MM-DDTHH:MM:SSZ, 20 characters).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::util {

using TimePoint = std::chrono::system_clock::time_point;

// The time as YYYY-MM-DDTHH:MM:SSZ; fractions of a second are dropped, not rounded.
std::string format_rfc3339(TimePoint time);
// The system clock's current time in the same form (for the few places that do not use the
// application state's clock).
std::string now_rfc3339();
// Reads an RFC 3339 date-time: "T" or "t" (or a space) between date and time, an optional
// fraction of any length, and "Z"/"z" or a numeric offset. Nullopt for anything else,
// including impossible dates and times.
std::optional<TimePoint> parse_rfc3339(std::string_view text);

// An instant as whole seconds since 1970-01-01T00:00:00Z (floor) and the nanoseconds after.
struct Instant {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;  // 0 to 999,999,999
  bool operator==(const Instant&) const = default;
};
// Reads the same texts as parse_rfc3339, for every year 0000 to 9999 (the clock's range does not
// apply): for bounds and other texts that are compared, never stored.
std::optional<Instant> parse_rfc3339_instant(std::string_view text);
// Seconds since the epoch as YYYY-MM-DDTHH:MM:SSZ (the form of every stored time).
std::string format_utc_seconds(std::int64_t seconds);

// The day of the time in this computer's time zone as YYYY-MM-DD: for names and texts shown to
// the lawyer (a suggested file name, an export folder, a document's date), never stored.
std::string local_date_text(TimePoint time);

}  // namespace pendrel::util
