/*
 * Converts between clock times, RFC 3339 texts and counts of seconds, using its own calendar
 * arithmetic instead of the C library's for UTC. Parsing goes through parse_rfc3339_instant, which
 * checks the text and accepts every four-digit year; parse_rfc3339 then adds the narrower range of
 * the clock. Formatting goes through format_utc_seconds. Only local_date_text depends on the time
 * zone of the computer.
 */
#include "core/util/time_text.h"

#include <fmt/format.h>

#include <cstdint>
#include <ctime>

namespace pendrel::util {

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back (H. Hinnant's algorithms).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, which puts the leap day last; January and February therefore
  // belong to the year before.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 719468 is the day number of 1970-01-01 counted from 0000-03-01. That date has y = 1969, era 4,
  // yoe 369 and doy 306, so doe is 135080 and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void civil_from_days(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  // Takes the leap days out before dividing by 365. The last day of an era, doe 146096, gives
  // (146096 - 100 + 4 - 1) / 365 = 399, not 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned days_in_month(std::int64_t y, unsigned m) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `count` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
  if (pos + count > text.size()) return false;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  out = value;
  return true;
}

}  // namespace

std::string format_rfc3339(TimePoint time) {
  using namespace std::chrono;
  // floor, unlike a cast, rounds down before 1970 too: half a second before the epoch becomes -1,
  // not 0.
  return format_utc_seconds(floor<seconds>(time).time_since_epoch().count());
}

std::string now_rfc3339() { return format_rfc3339(std::chrono::system_clock::now()); }

std::optional<Instant> parse_rfc3339_instant(std::string_view text) {
  int year, month, day, hour, minute, second;
  // The length is tested before text[4] is read, so the fixed positions up to 18 exist; digits
  // checks its own bounds.
  if (!digits(text, 0, 4, year) || text.size() < 19 || text[4] != '-' ||
      !digits(text, 5, 2, month) || text[7] != '-' || !digits(text, 8, 2, day) ||
      (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || !digits(text, 11, 2, hour) ||
      text[13] != ':' || !digits(text, 14, 2, minute) || text[16] != ':' ||
      !digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  // The month must be checked before days_in_month, which uses it as an array index.
  if (month < 1 || month > 12 || day < 1 ||
      static_cast<unsigned>(day) > days_in_month(year, static_cast<unsigned>(month)) ||
      hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  std::size_t pos = 19;
  std::int64_t nanos = 0;
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    const std::size_t start = pos;
    std::int64_t scale = 100000000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      // ".25" adds 2 * 100000000 and 5 * 10000000, giving 250000000. After nine digits scale is 0,
      // so further digits are read but add nothing.
      nanos += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  if (pos >= text.size()) return std::nullopt;
  std::int64_t offset_s = 0;
  if (text[pos] == 'Z' || text[pos] == 'z') {
    ++pos;
  } else if (text[pos] == '+' || text[pos] == '-') {
    int oh, om;
    if (!digits(text, pos + 1, 2, oh) || pos + 3 >= text.size() || text[pos + 3] != ':' ||
        !digits(text, pos + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    // The offset is subtracted below: 09:08:09+02:00 becomes 07:08:09 UTC.
    offset_s = (oh * 3600 + om * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) return std::nullopt;

  // A leap second (:60) reads as the first second of the next minute.
  const std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offset_s;
  return Instant{secs, nanos};
}

std::string local_date_text(TimePoint time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m-%d", &local);
  return text;
}

std::string format_utc_seconds(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division truncates toward zero, so -1 gives day 0 and remainder -1; the correction makes it
  // day -1 and 86399, which is 23:59:59.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  std::int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", y, m, d, rem / 3600, rem / 60 % 60,
                     rem % 60);
}

std::optional<TimePoint> parse_rfc3339(std::string_view text) {
  const std::optional<Instant> instant = parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  const std::int64_t secs = instant->seconds;
  const std::int64_t nanos = instant->nanos;
  // The clock counts nanoseconds in 64 bits (about the years 1678 to 2261); a stored time
  // beyond that, which only a damaged or foreign row can hold, does not read as a time.
  constexpr std::int64_t kMaxClockSeconds = 9'000'000'000;
  // Tested in seconds, since the sum below is formed in 64-bit nanoseconds and would overflow for
  // distant years.
  if (secs > kMaxClockSeconds || secs < -kMaxClockSeconds) return std::nullopt;
  using namespace std::chrono;
  return TimePoint(duration_cast<system_clock::duration>(seconds(secs) + nanoseconds(nanos)));
}

}  // namespace pendrel::util
