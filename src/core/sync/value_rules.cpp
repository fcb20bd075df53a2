/*
 * Checks one column value against a constant table of rules. value_allowed walks kRules to the
 * first entry for the table and column, and for a setting also the row's key, then lets that
 * entry's function decide. Integer rules pass through json_int64 first, so type and width are
 * settled before a range is tested. Nothing is kept between calls.
 */
#include "core/sync/value_rules.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "core/billing/records.h"
#include "core/billing/rules.h"

namespace pendrel::sync {

using Json = nlohmann::json;

std::optional<std::int64_t> json_int64(const Json& value) {
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

namespace {

// The range check is a template argument, so each use in kRules is a plain function whose address
// fits ValueRule::allowed.
template <bool (*InRange)(std::int64_t)>
bool integer_rule(const Json& value) {
  const std::optional<std::int64_t> n = json_int64(value);
  return n && InRange(*n);
}

bool line_position_in_range(std::int64_t position) {
  return position >= 1 && position <= static_cast<std::int64_t>(billing::kMaxSessionLines);
}

bool pricing_rule(const Json& value) {
  return value.is_string() && billing::parse_pricing(value.get_ref<const std::string&>()).has_value();
}

bool currency_rule(const Json& value) {
  return value.is_string() && billing::is_currency_code(value.get_ref<const std::string&>());
}

// The increment as the settings write it: the decimal digits of a number within range, no
// sign, no leading zero.
bool increment_text_rule(const Json& value) {
  if (!value.is_string()) return false;
  const std::string& text = value.get_ref<const std::string&>();
  std::int64_t n = 0;
  // from_chars stops at the first character it cannot use: "6x" yields 6 with end before the x, so
  // end must also reach the end of the text.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size()) return false;
  // Writing the number back catches what parsing lets through: "06" parses as 6, prints as "6" and
  // is refused.
  return billing::increment_in_range(n) && std::to_string(n) == text;
}

struct ValueRule {
  std::string_view table;
  std::string_view column;
  std::string_view setting;  // app_setting only: the key whose value the rule is for
  bool (*allowed)(const Json&);
};

constexpr ValueRule kRules[] = {
    {"revision_type", "rate_cents", {}, integer_rule<billing::rate_in_range>},
    {"session", "rate_cents", {}, integer_rule<billing::rate_in_range>},
    {"session", "duration_s", {}, integer_rule<billing::duration_in_range>},
    {"session", "billed_minutes", {}, integer_rule<billing::session_minutes_in_range>},
    {"session", "amount_cents", {}, integer_rule<billing::session_amount_in_range>},
    {"session", "pricing", {}, pricing_rule},
    {"session", "currency", {}, currency_rule},
    {"session_line", "position", {}, integer_rule<line_position_in_range>},
    {"session_line", "rate_cents", {}, integer_rule<billing::rate_in_range>},
    {"session_line", "billed_minutes", {}, integer_rule<billing::line_minutes_in_range>},
    {"session_line", "amount_cents", {}, integer_rule<billing::line_amount_in_range>},
    {"app_setting", "value", "currency", currency_rule},
    {"app_setting", "value", "billing_increment_minutes", increment_text_rule},
};

}  // namespace

bool value_allowed(std::string_view table, std::string_view column, const Json& value, const Json& row) {
  if (value.is_null()) return true;
  for (const ValueRule& rule : kRules) {
    if (rule.table != table || rule.column != column) continue;
    if (!rule.setting.empty()) {
      auto key = row.find("key");
      // A row without this key as a string skips the rule, so the value of another setting reaches
      // the final return and is accepted.
      if (key == row.end() || !key->is_string() || key->get_ref<const std::string&>() != rule.setting) continue;
    }
    return rule.allowed(value);
  }
  return true;
}

}  // namespace pendrel::sync
