/*
 * Builds the texts a billing report shows: money, durations, local times, session lines and CSV
 * cells. Signed figures are split into a sign and a 128-bit magnitude, which decimal turns into
 * digits, so that the most negative value needs no special case. The overloads that take a
 * db::Figure ask figure_mark_text first and read number() only when it gives no mark. Times are
 * parsed to an instant and then converted with localtime_r, so their texts depend on the time zone
 * of the process. Texts for several lines are joined from the same pieces that a single line uses.
 */
#include "core/reports/format.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <limits>

#include "core/work/session.h"

namespace pendrel::reports {

namespace {

// Indexed by month minus one. The Spanish September has four letters, so the entries do not share
// one width.
constexpr std::array<std::string_view, 12> kMonthsEs = {"ene", "feb", "mar", "abr", "may", "jun",
                                                       "jul", "ago", "sept", "oct", "nov", "dic"};
constexpr std::array<std::string_view, 12> kMonthsEn = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The match is exact, so "usd" has no symbol. An empty result tells format_money to write the code
// after the number instead.
std::string_view currency_symbol(std::string_view code) {
  if (code == "USD") return "$";
  if (code == "EUR") return "€";
  if (code == "GBP") return "£";
  if (code == "MXN") return "MX$";
  return {};
}

// The magnitude of a signed amount, the most negative one included.
unsigned __int128 magnitude(__int128 value) {
  // Negating the most negative value directly would overflow, so one is added before the negation
  // and given back after it in the unsigned type: -5 becomes 4, then 5.
  return value < 0 ? static_cast<unsigned __int128>(-(value + 1)) + 1
                   : static_cast<unsigned __int128>(value);
}

std::string decimal(unsigned __int128 value) {
  // The loop below writes nothing for zero, which would leave an empty text.
  if (value == 0) return "0";
  std::string out;
  while (value > 0) {
    // The remainder is the lowest digit, so each one goes in front of those before it: 120 gives
    // "0", "20", "120".
    out.insert(out.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  }
  return out;
}

// Takes bare digits without a sign. Working from the right keeps the positions still to come
// valid: "1234567" gets a comma at 4, then at 1, and becomes "1,234,567". The index is signed
// because it drops below zero for short texts, and stopping at 0 keeps "123" free of a leading
// comma.
std::string grouped(std::string digits) {
  for (std::ptrdiff_t i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
    digits.insert(static_cast<std::size_t>(i), ",");
  }
  return digits;
}

// format_duration over the exact value: minutes of lines arrive multiplied by 60.
std::string duration_text(__int128 seconds) {
  // Adding 59 before the division rounds positive seconds up: 61 gives 120 / 60 = 2, and 3541
  // gives 3600 / 60 = 60.
  const __int128 minutes = (seconds + 59) / 60;  // truncates toward zero
  // Only positive durations reach the hours form, so the remainder is from 0 to 59. A negative one
  // stays in minutes however long it is: -36000 seconds are "-599 min".
  if (minutes >= 60) {
    return fmt::format("{} h {:02} min", decimal(magnitude(minutes / 60)),
                       static_cast<int>(minutes % 60));
  }
  // A negative duration keeps its sign (-119 seconds are "-1 min"; -60 to -1 are "0 min").
  return fmt::format("{}{} min", minutes < 0 ? "-" : "", decimal(magnitude(minutes)));
}

std::string_view type_name(const SessionLine& line, Lang lang) {
  return lang == Lang::En ? line.revision_type_name_en : line.revision_type_name_es;
}

// A flat line shows a word and not its figure. For an hourly line whose rate is no number, "/h"
// follows the mark.
std::string line_rate_text(const SessionLine& line, std::string_view code, Lang lang) {
  if (line.pricing == billing::Pricing::Flat) return lang == Lang::En ? "flat" : "fija";
  return format_money(work::line_figure(line, billing::kDamagedRate), code, lang) + "/h";
}

std::string quoted(std::string_view text, bool guard) {
  std::string out = "\"";
  // The apostrophe goes inside the opening quote, so it is part of the field. Only the first
  // character decides, and the check for an empty text must come before front().
  if (guard && !text.empty()) {
    const char first = text.front();
    if (first == '=' || first == '+' || first == '-' || first == '@' || first == '\t' || first == '\r') {
      out += '\'';
    }
  }
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

Lang lang_of(std::string_view text) { return text == "en" ? Lang::En : Lang::Es; }
std::string_view lang_code(Lang lang) { return lang == Lang::En ? "en" : "es"; }

// The comparisons run in 128 bits before the cast, so a value outside the 64-bit range ends at the
// nearer limit instead of wrapping.
std::int64_t saturate(__int128 value) {
  if (value > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
  if (value < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string format_money(std::int64_t cents, std::string_view code) {
  // The sign is set aside here and put before the symbol at the end. For -1 cent the magnitude
  // gives "0.01", which becomes "-£0.01" for GBP.
  const unsigned __int128 m = magnitude(cents);
  std::string number = grouped(decimal(m / 100)) + fmt::format(".{:02}", static_cast<int>(m % 100));
  const std::string_view symbol = currency_symbol(code);
  std::string text = symbol.empty() ? fmt::format("{} {}", number, code) : fmt::format("{}{}", symbol, number);
  return cents < 0 ? "-" + text : text;
}

// Callers take an empty result as proof that number() holds a value and dereference it. A new
// state without a case here would fall through and be read as a number.
std::optional<std::string> figure_mark_text(const db::Figure& figure, Lang lang) {
  switch (figure.state()) {
    case db::Figure::State::Damaged: return std::string(db::kDamagedValue);
    case db::Figure::State::Overflow: return std::string(lang == Lang::En ? "overflow" : "desbordamiento");
    case db::Figure::State::Number: break;
  }
  return std::nullopt;
}

std::string format_money(const db::Figure& cents, std::string_view code, Lang lang) {
  if (std::optional<std::string> mark = figure_mark_text(cents, lang)) return *mark;
  return format_money(*cents.number(), code);
}

std::string format_amounts(const Amounts& amounts, Lang lang) {
  if (amounts.empty()) return format_money(0, "USD");
  std::string out;
  // Currencies are listed side by side and not added together.
  for (const auto& [code, cents] : amounts) {
    if (!out.empty()) out += " + ";
    out += format_money(cents, code, lang);
  }
  return out;
}

std::string format_duration(std::int64_t seconds) { return duration_text(seconds); }

std::string format_duration(const db::Figure& seconds, Lang lang) {
  if (std::optional<std::string> mark = figure_mark_text(seconds, lang)) return *mark;
  return duration_text(*seconds.number());
}

std::string format_minutes(const db::Figure& minutes, Lang lang) {
  if (std::optional<std::string> mark = figure_mark_text(minutes, lang)) return *mark;
  // Widened before the multiplication, since large 64-bit minutes times 60 do not fit in 64 bits.
  return duration_text(static_cast<__int128>(*minutes.number()) * 60);
}

std::string figure_to_string(const db::Figure& figure, Lang lang) {
  if (std::optional<std::string> mark = figure_mark_text(figure, lang)) return *mark;
  return std::to_string(*figure.number());
}

std::optional<LocalTime> to_local_time(std::string_view text) {
  const std::optional<util::Instant> instant = util::parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  // The fraction is dropped here and the seconds are not returned, so a time shows the minute it
  // falls in, without rounding.
  const std::time_t t = static_cast<std::time_t>(instant->seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  // tm_year counts from 1900 and tm_mon from 0; the callers rely on a month from 1 to 12.
  return LocalTime{static_cast<std::int64_t>(tm.tm_year) + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                   tm.tm_min};
}

std::string format_report_datetime(std::string_view text, Lang lang) {
  const std::optional<LocalTime> local = to_local_time(text);
  if (!local) return std::string(text);
  const std::size_t month = static_cast<std::size_t>(local->month - 1);
  const std::string date = lang == Lang::En
                               ? fmt::format("{} {}, {}", kMonthsEn[month], local->day, local->year)
                               : fmt::format("{} {} {}", local->day, kMonthsEs[month], local->year);
  return fmt::format("{}, {:02}:{:02}", date, local->hour, local->minute);
}

std::string format_csv_datetime(std::string_view text) {
  const std::optional<LocalTime> local = to_local_time(text);
  // Unlike format_report_datetime, which returns the original text, an unreadable time leaves the
  // date cell empty.
  if (!local) return {};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local->year, local->month, local->day,
                     local->hour, local->minute);
}

std::string rfc3339_with_offset(util::Instant instant) {
  std::string text = util::format_utc_seconds(instant.seconds);
  text.pop_back();  // the "Z"
  // The coarsest exact unit is tried first: 500000000 gives ".500", 123456000 gives ".123456" and
  // 1 needs all nine digits. The zero padding keeps the place value, so 5000000 is ".005".
  if (instant.nanos % 1000000 == 0) {
    if (instant.nanos != 0) text += fmt::format(".{:03}", instant.nanos / 1000000);
  } else if (instant.nanos % 1000 == 0) {
    text += fmt::format(".{:06}", instant.nanos / 1000);
  } else {
    text += fmt::format(".{:09}", instant.nanos);
  }
  return text + "+00:00";
}

std::vector<std::string> format_line_durations(const std::vector<SessionLine>& lines, Lang lang) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const SessionLine& line : lines) {
    out.push_back(fmt::format("{} ({})", type_name(line, lang),
                              format_minutes(work::line_figure(line, billing::kDamagedMinutes), lang)));
  }
  return out;
}

std::string format_type_cell(const std::vector<SessionLine>& lines, Lang lang) {
  // A single line shows its name without its time. An empty list passes through the loop and gives
  // an empty text.
  if (lines.size() == 1) return std::string(type_name(lines.front(), lang));
  std::string out;
  for (const std::string& text : format_line_durations(lines, lang)) {
    if (!out.empty()) out += " + ";
    out += text;
  }
  return out;
}

std::string format_rate_text(const std::vector<SessionLine>& lines, std::string_view code, Lang lang) {
  if (lines.size() == 1) return line_rate_text(lines.front(), code, lang);
  std::string out;
  for (const SessionLine& line : lines) {
    // Testing for an empty result places the separator correctly because each piece holds at least
    // ": " and is never empty itself.
    if (!out.empty()) out += "; ";
    out += fmt::format("{}: {}", type_name(line, lang), line_rate_text(line, code, lang));
  }
  return out;
}

std::string join_line_type_names(const std::vector<SessionLine>& lines, Lang lang) {
  return work::joined_type_names(lines, lang == Lang::Es);
}

std::string csv_cell(std::string_view text) { return quoted(text, true); }
std::string csv_number_cell(std::string_view text) { return quoted(text, false); }

std::string i64_to_string(std::int64_t n) { return std::to_string(n); }

std::string plain_amount(const db::Figure& cents, Lang lang) {
  if (std::optional<std::string> mark = figure_mark_text(cents, lang)) return *mark;
  return plain_amount(*cents.number());
}

// Has no thousands separators, unlike format_money. The sign is written separately because whole
// units alone would lose it: -5 cents have 0 units and must read "-0.05".
std::string plain_amount(std::int64_t cents) {
  const unsigned __int128 m = magnitude(cents);
  return fmt::format("{}{}.{:02}", cents < 0 ? "-" : "", decimal(m / 100), static_cast<int>(m % 100));
}

}  // namespace pendrel::reports
