// Time texts: every stored time is RFC 3339 in UTC with whole seconds and "Z"
// (YYYY-MM-DDTHH:MM:SSZ, 20 characters).
#pragma once

#include <chrono>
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

}  // namespace pendrel::util
