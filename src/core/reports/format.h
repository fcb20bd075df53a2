// The texts of the billing report's files: money, amounts of several currencies, durations,
// stored times in the computer's local time, rates and types of a session, and CSV cells.
// Pure functions: no database, no state, no failure. Amounts are signed 64-bit cents, durations
// signed 64-bit seconds, or figures (sums that may overflow, values that may be damaged); no
// input can make the arithmetic overflow.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/billing/records.h"
#include "core/db/figure.h"
#include "core/util/time_text.h"

namespace pendrel::reports {

using billing::SessionLine;

// The language of a report file: English exactly for the text "en", Spanish for every other.
enum class Lang { Es, En };
Lang lang_of(std::string_view text);
std::string_view lang_code(Lang lang);  // "es" or "en"

// Currency code to cents, in byte order of the codes.
using Amounts = std::map<std::string, db::Figure>;

// "$1,234.56", "-€0.01", "25.00 CAD": the symbol of USD, EUR, GBP and MXN (exact code), else
// the number, a blank and the code as given; "-" in front of a negative amount.
std::string format_money(std::int64_t cents, std::string_view code);
// What a figure that is no number shows in a file: U+FFFD when damaged, the language's word
// when it overflows (see db::Figure); nothing for a number.
std::optional<std::string> figure_mark_text(const db::Figure& figure, Lang lang);
// format_money of the figure's number, or its mark.
std::string format_money(const db::Figure& cents, std::string_view code, Lang lang);
// Each amount with format_money, joined with " + "; nothing gives "$0.00".
std::string format_amounts(const Amounts& amounts, Lang lang);
// Rounded up to whole minutes: "59 min", "1 h 00 min", "12 h 30 min"; negatives give "0 min".
std::string format_duration(std::int64_t seconds);
// format_duration of the figure's number (which may lie beyond 64 bits only as an overflow),
// or its mark; minutes are multiplied by 60 in the wider type first.
std::string format_duration(const db::Figure& seconds, Lang lang);
std::string format_minutes(const db::Figure& minutes, Lang lang);
// The figure's number in decimal, or its mark.
std::string figure_to_string(const db::Figure& figure, Lang lang);

// A local date and time of the computer's time zone (daylight saving included).
struct LocalTime {
  std::int64_t year = 0;
  int month = 1;  // 1-12
  int day = 1;
  int hour = 0;
  int minute = 0;
};
// The RFC 3339 text (any offset, any fraction) in local time; nothing when it does not read.
std::optional<LocalTime> to_local_time(std::string_view text);
// "7 mar 2025, 12:05" / "Mar 7, 2025, 12:05"; the text unchanged when it does not read.
std::string format_report_datetime(std::string_view text, Lang lang);
// "2025-03-07 12:05": the CSV's date cell; empty when the text does not read.
std::string format_csv_datetime(std::string_view text);
// RFC 3339 with "+00:00" and the fewest of 0, 3, 6 or 9 fraction digits that show it exactly.
std::string rfc3339_with_offset(util::Instant instant);

// One text per line: the type name, " (", its billed time, ")".
std::vector<std::string> format_line_durations(const std::vector<SessionLine>& lines, Lang lang);
// The Type cell of a session: the only line's name, or format_line_durations joined with " + ".
std::string format_type_cell(const std::vector<SessionLine>& lines, Lang lang);
// "fija"/"flat" or "$150.00/h" for one line; for several "name: rate" joined with "; ".
std::string format_rate_text(const std::vector<SessionLine>& lines, std::string_view code, Lang lang);
// The names of the lines' types joined with " + ".
std::string join_line_type_names(const std::vector<SessionLine>& lines, Lang lang);

// A free-text CSV field: quoted, double quotes doubled, and an apostrophe in front of a text
// that begins with = + - @ TAB or CR, so that no spreadsheet reads it as a formula.
std::string csv_cell(std::string_view text);
// A number's CSV field: quoted and nothing else, so that it stays a number ("-2.50").
std::string csv_number_cell(std::string_view text);

std::string i64_to_string(std::int64_t n);
// Cents as a plain decimal: "-" when negative, whole units, ".", two digits ("1000.00").
std::string plain_amount(std::int64_t cents);
std::string plain_amount(const db::Figure& cents, Lang lang);

// Saturating arithmetic for sums of minutes, seconds and cents read from synced rows.
std::int64_t saturate(__int128 value);
inline std::int64_t add_saturating(std::int64_t a, std::int64_t b) {
  return saturate(static_cast<__int128>(a) + b);
}

}  // namespace pendrel::reports
