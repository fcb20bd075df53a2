/*
 * Checks the time texts in both directions, with expected times built by the calendar of
 * std::chrono rather than by the arithmetic under test. The cases concentrate on times before
 * 1970, leap days, offsets and the ends of the supported ranges. The local date test changes TZ
 * for the whole process and puts it back at its end.
 */
#include "core/util/time_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace pendrel::util {
namespace {

using namespace std::chrono;

TimePoint at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int ms = 0) {
  return sys_days(year(y) / month(m) / day(d)) + hours(hh) + minutes(mm) + seconds(ss) +
         milliseconds(ms);
}

TEST(FormatRfc3339, DropsFractionsInsteadOfRounding) {
  EXPECT_EQ(format_rfc3339(at(2026, 3, 5, 7, 8, 9, 999)), "2026-03-05T07:08:09Z");
  EXPECT_EQ(format_rfc3339(at(1970, 1, 1, 0, 0, 0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(format_rfc3339(at(2024, 2, 29, 23, 59, 59)), "2024-02-29T23:59:59Z");
  // This time is -0.5 seconds from the epoch. Truncation toward zero would print
  // 1970-01-01T00:00:00Z.
  EXPECT_EQ(format_rfc3339(at(1969, 12, 31, 23, 59, 59, 500)), "1969-12-31T23:59:59Z");
  EXPECT_EQ(now_rfc3339().size(), 20u);
}

TEST(ParseRfc3339, ReadsOffsetsAndFractions) {
  EXPECT_EQ(parse_rfc3339("2026-03-05T07:08:09Z"), at(2026, 3, 5, 7, 8, 9));
  EXPECT_EQ(parse_rfc3339("2026-03-05t07:08:09.25z"), at(2026, 3, 5, 7, 8, 9, 250));
  EXPECT_EQ(parse_rfc3339("2026-03-05T09:08:09+02:00"), at(2026, 3, 5, 7, 8, 9));
  // A negative offset is added to reach UTC: 23:38:09 plus 7:30 is 07:08:09 on the next day.
  EXPECT_EQ(parse_rfc3339("2026-03-04T23:38:09-07:30"), at(2026, 3, 5, 7, 8, 9));
  EXPECT_EQ(parse_rfc3339("2026-03-05 07:08:09.123456789Z")->time_since_epoch(),
            (at(2026, 3, 5, 7, 8, 9) + nanoseconds(123456789)).time_since_epoch());
}

TEST(ParseRfc3339, RefusesWhatIsNotADateTime) {
  for (const char* bad : {"", "2026-03-05", "2026-03-05T07:08:09", "2026-02-30T00:00:00Z",
                          "2025-02-29T00:00:00Z", "2026-13-01T00:00:00Z", "2026-03-05T24:00:00Z",
                          "2026-03-05T07:08:09.Z", "2026-03-05T07:08:09+0200",
                          "2026-03-05T07:08:09Zx", "2026/03/05T07:08:09Z", "26-03-05T07:08:09Z",
                          // beyond what the clock can count
                          "9999-12-31T23:59:59Z", "0001-01-01T00:00:00Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad)) << bad;
  }
}

TEST(ParseRfc3339Instant, ReadsEveryFourDigitYearAndKeepsTheFraction) {
  EXPECT_EQ(parse_rfc3339_instant("1970-01-01T00:00:01.5Z"), (Instant{1, 500000000}));
  EXPECT_EQ(parse_rfc3339_instant("1970-01-01T01:00:00+01:00"), (Instant{0, 0}));
  // -0.75 seconds is held as -1 plus 250000000 nanoseconds, so nanos stays non-negative before the
  // epoch.
  EXPECT_EQ(parse_rfc3339_instant("1969-12-31T23:59:59.25Z"), (Instant{-1, 250000000}));
  EXPECT_EQ(parse_rfc3339_instant("0000-01-01T00:00:00Z"), (Instant{-62167219200, 0}));
  EXPECT_EQ(parse_rfc3339_instant("9999-12-31T23:59:59Z"), (Instant{253402300799, 0}));
  EXPECT_EQ(parse_rfc3339_instant("2026-02-30T00:00:00Z"), std::nullopt);
  for (const char* text : {"0000-01-01T00:00:00Z", "1969-12-31T23:59:59Z", "2024-02-29T23:59:59Z",
                           "9999-12-31T23:59:59Z"}) {
    // The round trip includes years that parse_rfc3339 refuses, as neither function here goes
    // through the clock type.
    EXPECT_EQ(format_utc_seconds(parse_rfc3339_instant(text)->seconds), text);
  }
}

// The day shown to the lawyer follows this computer's time zone, not UTC.
TEST(LocalDateText, IsTheDayInTheLocalTimeZone) {
  const char* saved = std::getenv("TZ");
  // Copied into a string because setenv may invalidate the pointer getenv returned.
  const std::optional<std::string> before = saved ? std::optional<std::string>(saved) : std::nullopt;
  const TimePoint small_hours_utc = at(2026, 3, 9, 2, 30, 0);
  // POSIX zone texts count hours west of Greenwich: AST4 shows 22:30 on the day before, JST-9
  // shows 11:30 on the same day.
  for (const auto& [zone, expected] : {std::pair{"UTC0", "2026-03-09"}, std::pair{"AST4", "2026-03-08"},
                                       std::pair{"JST-9", "2026-03-09"}}) {
    ::setenv("TZ", zone, 1);
    ::tzset();
    // A failed EXPECT_EQ does not leave the test, so TZ is still restored below.
    EXPECT_EQ(local_date_text(small_hours_utc), expected) << zone;
  }
  if (before) {
    ::setenv("TZ", before->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace
}  // namespace pendrel::util
