/*
 * Reads and saves the currency and billing increment as two text rows of the settings store.
 * Saving is strict: it normalises the currency, checks both values, and only then opens the
 * database and writes the rows with their event. Reading is lenient: it starts from the defaults
 * and replaces them with what the rows hold, without a range check. A save ends with such a read,
 * so its answer comes from the store and not from the arguments.
 */
#include "core/work/billing_settings.h"

#include <charconv>

#include "core/billing/rules.h"
#include "core/eventlog/event_log.h"
#include "core/settings/app_settings.h"
#include "core/work/session.h"
#include "core/util/text.h"

namespace pendrel::work {

using settings::read_app_setting;
using settings::write_app_setting;

namespace {

constexpr std::string_view kCurrencyKey = "currency";
constexpr std::string_view kIncrementKey = "billing_increment_minutes";
constexpr std::string_view kBadCurrency = "currency must be a 3-letter ISO code";

// An optional single sign and one or more ASCII digits, nothing else, within 64 bits.
std::optional<std::int64_t> parse_plain_integer(std::string_view text) {
  // from_chars accepts a leading minus but no plus, so the sign is taken off here and only a minus
  // is put back. "+15" gives 15 and "-5" gives -5, while "+-5" fails in the digit loop.
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  // Refuses a lone sign as well as an empty text.
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars reads the sign itself; hand it "-digits" or "digits".
  std::string normal = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), value);
  // With only digits left, this catches values beyond 64 bits: 9223372036854775808 is refused, but
  // the same digits with a minus are the smallest int64 and pass.
  if (ec != std::errc() || end != normal.data() + normal.size()) return std::nullopt;
  return value;
}

// The upper-case form of a currency text, when every character of it upper-cases to ASCII
// letters (the full case mapping: the sharp s and the Latin ligatures become two or three).
std::optional<std::string> upper_ascii_letters(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c >= 'a' && c <= 'z') {
        out.push_back(static_cast<char>(c - 'a' + 'A'));
      } else if (c >= 'A' && c <= 'Z') {
        out.push_back(static_cast<char>(c));
      } else {
        return std::nullopt;
      }
      ++i;
      continue;
    }
    struct Fold {
      std::string_view utf8;
      std::string_view upper;
    };
    // No entry is the start of another, so their order does not matter. A "u", a long s (C5 BF)
    // and a "d" become "USD"; the FFI ligature alone becomes three letters.
    static constexpr Fold kFolds[] = {
        {"\xC3\x9F", "SS"},        {"\xC4\xB1", "I"},          {"\xC5\xBF", "S"},
        {"\xEF\xAC\x80", "FF"},    {"\xEF\xAC\x81", "FI"},     {"\xEF\xAC\x82", "FL"},
        {"\xEF\xAC\x83", "FFI"},   {"\xEF\xAC\x84", "FFL"},    {"\xEF\xAC\x85", "ST"},
        {"\xEF\xAC\x86", "ST"},
    };
    bool matched = false;
    for (const Fold& fold : kFolds) {
      if (text.substr(i).starts_with(fold.utf8)) {
        out += fold.upper;
        i += fold.utf8.size();
        matched = true;
        break;
      }
    }
    // Any other non-ASCII sequence ends here, malformed UTF-8 included, so the loop always either
    // advances or returns.
    if (!matched) return std::nullopt;
  }
  return out;
}

}  // namespace

BillingSettings billing_settings(db::Db& db) {
  BillingSettings settings;
  if (auto currency = read_app_setting(db, kCurrencyKey)) settings.currency = *currency;
  if (auto raw = read_app_setting(db, kIncrementKey)) {
    // An unreadable text leaves the default in place instead of failing the preview or closing
    // that asked. A readable one is taken whatever its size, so "0" comes back as 0.
    if (auto value = parse_plain_integer(*raw)) settings.increment_minutes = *value;
  }
  return settings;
}

BillingSettings save_billing_settings(const WorkState& state, std::string_view currency,
                                      std::int64_t increment_minutes) {
  auto code = upper_ascii_letters(std::string(util::trim_white_space(currency)));
  // upper_ascii_letters checks only the characters, not how many there are: "euro" gets through it
  // as "EURO", and an empty text as an empty code. The rest is up to is_currency_code.
  if (!code || !billing::is_currency_code(*code)) throw AppError::validation(std::string(kBadCurrency));
  if (!billing::increment_in_range(increment_minutes)) {
    throw AppError::validation("increment must be 1-60 minutes");
  }
  // One time for both rows and the event, so the three agree.
  const std::string now = state.now_text();
  db::Db& db = state.open_db();
  {
    db::Tx tx(db);
    write_app_setting(db, kCurrencyKey, *code, now);
    write_app_setting(db, kIncrementKey, std::to_string(increment_minutes), now);
    eventlog::append_event(
        db, now,
        eventlog::NewEvent{.kind = std::string(eventlog::kinds::billing_settings_saved),
                           .payload = {{"currency", *code}, {"increment_minutes", increment_minutes}}});
    // The commit comes before the read below, so the answer shows settings that are already
    // stored.
    tx.commit();
  }
  return billing_settings(db);
}

nlohmann::ordered_json billing_settings_to_json(const BillingSettings& settings) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["currency"] = settings.currency;
  out["increment_minutes"] = settings.increment_minutes;
  return out;
}

}  // namespace pendrel::work
