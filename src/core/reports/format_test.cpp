/*
 * Compares the report texts with literal expected strings, mostly through tables whose failure
 * message names the input. Tests of local times first create a TimeZone, which changes TZ for the
 * whole process and restores it when the test's scope ends. Session texts are checked on lines
 * made by the helper line(). The extremes of the 64-bit range appear for money, durations and
 * minutes, because the formatting has to go through wider arithmetic there.
 */
#include "core/reports/format.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

namespace pendrel::reports {
namespace {

// Runs with the computer's time zone set to `zone` for the life of the object.
class TimeZone {
 public:
  explicit TimeZone(const char* zone) {
    // Copied into a string before setenv runs, since the pointer from getenv may no longer be
    // valid after the variable changes.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library read the new TZ; localtime_r alone is not required to do so.
    tzset();
  }
  ~TimeZone() {
    // A variable that was not set before is removed rather than set to an empty text, which would
    // itself choose a zone.
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// SessionLine is filled by position, so this call must follow the order of its fields. The first
// is left without a value and the last is 0.
SessionLine line(std::string es, std::string en, billing::Pricing pricing, std::int64_t rate,
                 std::int64_t minutes) {
  return SessionLine{std::nullopt, std::move(es), std::move(en), pricing, rate, minutes, 0};
}

// "usd" and "USDX" show that a code must match exactly to get a symbol, and the empty code leaves
// the blank after the number. The magnitude of the smallest amount is one more than that of the
// largest, hence .08 against .07.
TEST(FormatMoney, GroupsThousandsAndPlacesSymbolAndSign) {
  struct Case { std::int64_t cents; const char* code; const char* text; };
  const Case cases[] = {
      {0, "USD", "$0.00"},
      {5, "USD", "$0.05"},
      {123456, "EUR", "€1,234.56"},
      {100000000, "MXN", "MX$1,000,000.00"},
      {-1, "GBP", "-£0.01"},
      {2500, "CAD", "25.00 CAD"},
      {-2500, "usd", "-25.00 usd"},
      {2500, "USDX", "25.00 USDX"},
      {2500, "", "25.00 "},
      {std::numeric_limits<std::int64_t>::min(), "USD", "-$92,233,720,368,547,758.08"},
      {std::numeric_limits<std::int64_t>::max(), "USD", "$92,233,720,368,547,758.07"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_money(c.cents, c.code), c.text) << c.cents << " " << c.code;
}

TEST(FormatAmounts, JoinsCurrenciesInCodeOrderAndShowsZeroDollarsWhenEmpty) {
  EXPECT_EQ(format_amounts({}, Lang::Es), "$0.00");
  // USD is given first but EUR comes out first, because Amounts is a map sorted by code.
  EXPECT_EQ(format_amounts({{"USD", 1250}, {"EUR", 500}}, Lang::Es), "€5.00 + $12.50");
}

// A figure that is no number is written as its mark in the report's files, never as a number.
TEST(FormatFigures, ShowADamagedValueAndAnOverflowAsSuch) {
  // One past the largest 64-bit number is the smallest sum that counts as an overflow.
  const db::Figure over = db::Figure(std::numeric_limits<std::int64_t>::max()) + db::Figure(1);
  const db::Figure damaged = db::Figure::damaged();
  // The order is EUR, GBP, USD. A mark stands alone, without symbol or code, and does not stop the
  // other amounts from being shown. The escaped bytes are U+FFFD in UTF-8.
  EXPECT_EQ(format_amounts({{"USD", over}, {"EUR", damaged}, {"GBP", 100}}, Lang::Es),
            "\xEF\xBF\xBD + £1.00 + desbordamiento");
  EXPECT_EQ(format_money(over, "USD", Lang::En), "overflow");
  EXPECT_EQ(format_duration(over, Lang::En), "overflow");
  EXPECT_EQ(format_duration(damaged, Lang::Es), "\xEF\xBF\xBD");
  EXPECT_EQ(format_minutes(db::Figure(90), Lang::Es), "1 h 30 min");
  // Only the absence of the overflow word is checked here; SessionLineTexts checks the full text
  // for the same number of minutes.
  EXPECT_EQ(format_minutes(db::Figure(std::numeric_limits<std::int64_t>::max()), Lang::Es).find("desbordamiento"),
            std::string::npos) << "minutes times 60 are counted in the wider type";
  EXPECT_EQ(plain_amount(over, Lang::Es), "desbordamiento");
  EXPECT_EQ(plain_amount(db::Figure(-250), Lang::Es), "-2.50");
  EXPECT_EQ(figure_to_string(db::Figure(7), Lang::En), "7");
}

// The switch comes at 3541 because 3541 + 59 = 3600 makes 60 whole minutes, while 3540 still gives
// 59. Negative values are cut toward zero after the same addition: -3600 + 59 = -3541, which gives
// -59. For the largest value that addition already leaves the 64-bit range.
TEST(FormatDuration, RoundsUpToMinutesAndSwitchesToHoursAt3541) {
  struct Case { std::int64_t seconds; const char* text; };
  const Case cases[] = {{0, "0 min"},       {1, "1 min"},           {60, "1 min"},
                        {61, "2 min"},      {3540, "59 min"},       {3541, "1 h 00 min"},
                        {3900, "1 h 05 min"}, {45000, "12 h 30 min"}, {-30, "0 min"},
                        {-60, "0 min"},     {-119, "-1 min"},       {-3600, "-59 min"},
                        {-36000, "-599 min"},
                        {std::numeric_limits<std::int64_t>::max(), "2562047788015215 h 31 min"}};
  for (const Case& c : cases) EXPECT_EQ(format_duration(c.seconds), c.text) << c.seconds;
}

TEST(FormatReportDatetime, ShowsLocalTimeWithTheLanguagesMonthNames) {
  TimeZone zone("UTC+6");  // POSIX: six hours behind UTC
  EXPECT_EQ(format_report_datetime("2025-03-07T18:05:00Z", Lang::Es), "7 mar 2025, 12:05");
  EXPECT_EQ(format_report_datetime("2025-03-07T18:05:00Z", Lang::En), "Mar 7, 2025, 12:05");
  EXPECT_EQ(format_report_datetime("2025-09-12T15:30:00Z", Lang::Es), "12 sept 2025, 09:30");
  EXPECT_EQ(format_report_datetime("2025-09-12T15:30:00Z", Lang::En), "Sep 12, 2025, 09:30");
  // Near midnight the local day differs from the UTC day.
  EXPECT_EQ(format_csv_datetime("2025-06-01T03:30:00Z"), "2025-05-31 21:30");
  // 05:30 at +02:00 is 03:30 UTC, the same instant as in the check before, so the written offset
  // must not show in the result.
  EXPECT_EQ(format_csv_datetime("2025-06-01T05:30:00+02:00"), "2025-05-31 21:30");
  // The last text has the right form but names a day that does not exist, so the date itself must
  // be checked too. The report text falls back to the input and the CSV cell to nothing.
  for (const char* bad : {"", "yesterday", "2025-02-30T00:00:00Z"}) {
    EXPECT_EQ(format_report_datetime(bad, Lang::En), bad);
    EXPECT_EQ(format_csv_datetime(bad), "");
  }
}

TEST(FormatReportDatetime, FollowsDaylightSavingOfTheDate) {
  // A named zone needs the system's time zone database. It is one hour ahead of UTC in January and
  // two in July, so a fixed offset could not pass both checks.
  TimeZone zone("Europe/Madrid");
  EXPECT_EQ(format_csv_datetime("2025-01-15T12:00:00Z"), "2025-01-15 13:00");
  EXPECT_EQ(format_csv_datetime("2025-07-15T12:00:00Z"), "2025-07-15 14:00");
}

// The four cases take the four ways through the fraction: none, three digits, six and nine. The
// last has a single nanosecond, so the zeros in front of it must be kept.
TEST(Rfc3339WithOffset, WritesTheFewestFractionDigitsThatAreExact) {
  const std::int64_t t = 1741370700;  // 2025-03-07T18:05:00Z
  EXPECT_EQ(rfc3339_with_offset({t, 0}), "2025-03-07T18:05:00+00:00");
  EXPECT_EQ(rfc3339_with_offset({t, 500000000}), "2025-03-07T18:05:00.500+00:00");
  EXPECT_EQ(rfc3339_with_offset({t, 123456000}), "2025-03-07T18:05:00.123456+00:00");
  EXPECT_EQ(rfc3339_with_offset({t, 1}), "2025-03-07T18:05:00.000000001+00:00");
}

TEST(SessionLineTexts, NameTheTypesWithTheirBilledTimeAndRates) {
  using billing::Pricing;
  // One hourly line at 150.00 for 90 minutes and one flat line. The 5000 of the flat line must not
  // appear in any rate text.
  const std::vector<SessionLine> two = {line("Consulta", "Consultation", Pricing::Hourly, 15000, 90),
                                        line("Gestión administrativa", "Administrative task", Pricing::Flat, 5000, 0)};
  EXPECT_EQ(format_line_durations(two, Lang::Es),
            (std::vector<std::string>{"Consulta (1 h 30 min)", "Gestión administrativa (0 min)"}));
  EXPECT_EQ(format_type_cell(two, Lang::En), "Consultation (1 h 30 min) + Administrative task (0 min)");
  EXPECT_EQ(format_type_cell({two[0]}, Lang::Es), "Consulta");
  EXPECT_EQ(format_rate_text(two, "USD", Lang::Es), "Consulta: $150.00/h; Gestión administrativa: fija");
  EXPECT_EQ(format_rate_text({two[0]}, "EUR", Lang::En), "€150.00/h");
  EXPECT_EQ(format_rate_text({two[1]}, "EUR", Lang::En), "flat");
  // Two equal lines are both listed; nothing merges them by type.
  EXPECT_EQ(format_rate_text({two[1], two[1]}, "USD", Lang::En), "Administrative task: flat; Administrative task: flat");
  EXPECT_EQ(format_rate_text({}, "USD", Lang::En), "");
  EXPECT_EQ(join_line_type_names(two, Lang::Es), "Consulta + Gestión administrativa");
  EXPECT_EQ(join_line_type_names({}, Lang::Es), "");
  // Minutes times sixty beyond the 64-bit range still give a text.
  EXPECT_EQ(format_line_durations({line("x", "x", Pricing::Hourly, 0, std::numeric_limits<std::int64_t>::max())},
                                  Lang::En)[0],
            "x (153722867280912930 h 07 min)");
}

// A line feed in front and a minus sign inside the text get no apostrophe, since only the first
// character is compared with the listed ones. "-15" is guarded as free text, while "-2.50" as a
// number cell is not.
TEST(CsvCells, GuardFreeTextAgainstFormulasButLeaveNumbersAlone) {
  struct Case { const char* text; const char* cell; };
  const Case free_text[] = {{"Consulta", "\"Consulta\""},
                            {"=SUM(A1)", "\"'=SUM(A1)\""},
                            {"-15", "\"'-15\""},
                            {"+1", "\"'+1\""},
                            {"@x", "\"'@x\""},
                            {"\tx", "\"'\tx\""},
                            {"\rx", "\"'\rx\""},
                            {"\nx", "\"\nx\""},
                            {"a-5", "\"a-5\""},
                            {"say \"hi\"", "\"say \"\"hi\"\"\""},
                            {"", "\"\""}};
  for (const Case& c : free_text) EXPECT_EQ(csv_cell(c.text), c.cell) << c.text;
  EXPECT_EQ(csv_number_cell("-2.50"), "\"-2.50\"");
  EXPECT_EQ(plain_amount(12345), "123.45");
  EXPECT_EQ(plain_amount(5), "0.05");
  EXPECT_EQ(plain_amount(-250), "-2.50");
  // No thousands separator here, where format_money would write "1,000.00".
  EXPECT_EQ(plain_amount(100000), "1000.00");
  EXPECT_EQ(plain_amount(std::numeric_limits<std::int64_t>::min()), "-92233720368547758.08");
}

TEST(Language, IsEnglishOnlyForExactlyEn) {
  EXPECT_EQ(lang_of("en"), Lang::En);
  // Case and region are not interpreted, so "EN" and "en-US" fall back to Spanish like an unknown
  // language does.
  for (const char* other : {"es", "EN", "", "en-US", "fr"}) EXPECT_EQ(lang_of(other), Lang::Es) << other;
}

}  // namespace
}  // namespace pendrel::reports
