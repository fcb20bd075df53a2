// The ranges an incoming value must keep, at their exact edges.
#include <gtest/gtest.h>

#include "core/billing/rules.h"
#include "core/sync/value_rules.h"

namespace pendrel::sync {
namespace {

using nlohmann::json;

// Each case is one call of value_allowed with its expected answer. Limits are mostly tested in
// pairs, the last accepted value beside the first refused one, so a bound moved by one breaks a
// case.
TEST(ValueRules, IncomingValuesKeepTheRangesTheCommandsKeep) {
  // An empty row is enough where the rule names no setting. The two rows below carry only "key",
  // the one member value_allowed reads.
  const json no_row = json::object();
  const json increment = {{"key", "billing_increment_minutes"}};
  const json currency = {{"key", "currency"}};
  // Held as a 64-bit number so that max_line_amount + 1 and 8 * max_line_amount in the cases are
  // computed in 64 bits.
  const std::int64_t max_line_amount = billing::kMaxLineAmountCents;
  struct Case {
    const char* table;
    const char* column;
    // Kept as json so that each literal keeps its own kind: -1 is a signed integer, 1 << 63 an
    // unsigned one just past the signed maximum, nullptr a null. They take different paths through
    // json_int64 and value_allowed.
    json value;
    json row;
    bool allowed;
    const char* why;
  };
  // Minutes, rates and positions are written as literals, so a changed limit in the billing rules
  // shows up here; the amount limits follow kMaxLineAmountCents and move with it. 800001 is 8
  // lines of 100000 minutes plus one.
  const Case cases[] = {
      {"session_line", "amount_cents", -1, no_row, false, "a negative amount"},
      {"session_line", "amount_cents", 0, no_row, true, "nothing billed"},
      {"session_line", "amount_cents", max_line_amount, no_row, true, "the highest rate for the most minutes"},
      {"session_line", "amount_cents", max_line_amount + 1, no_row, false, "more than any closing bills"},
      {"session_line", "amount_cents", std::uint64_t{1} << 63, no_row, false, "beyond 64 signed bits"},
      {"session_line", "billed_minutes", 100000, no_row, true, "the most minutes a line bills"},
      {"session_line", "billed_minutes", 100001, no_row, false, "one minute more"},
      {"session_line", "billed_minutes", -1, no_row, false, "negative minutes"},
      {"session_line", "rate_cents", 100000000, no_row, true, "the highest rate"},
      {"session_line", "rate_cents", 100000001, no_row, false, "above the highest rate"},
      {"session_line", "position", 0, no_row, false, "lines count from 1"},
      {"session_line", "position", 8, no_row, true, "the eighth type of work"},
      {"session_line", "position", 9, no_row, false, "a ninth line"},
      {"session", "duration_s", -1, no_row, false, "a negative duration"},
      {"session", "duration_s", 0, no_row, true, "a session closed as it opened"},
      {"session", "duration_s", std::int64_t{1} << 40, no_row, true, "durations have no upper bound"},
      {"session", "amount_cents", -5, no_row, false, "a negative total"},
      {"session", "amount_cents", 8 * max_line_amount, no_row, true, "eight lines at their highest"},
      {"session", "amount_cents", 8 * max_line_amount + 1, no_row, false, "more than eight lines can sum to"},
      {"session", "billed_minutes", 800001, no_row, false, "more than eight lines of minutes"},
      {"session", "amount_cents", nullptr, no_row, true, "an open session bills nothing yet"},
      {"session", "pricing", "flat", no_row, true, "a pricing the rules know"},
      {"session", "pricing", "daily", no_row, false, "a pricing they do not"},
      {"session", "currency", "EUR", no_row, true, "a currency as stored"},
      {"session", "currency", "eur", no_row, false, "a currency the settings would upper-case"},
      {"revision_type", "rate_cents", -1, no_row, false, "a negative rate"},
      {"app_setting", "value", "0", increment, false, "an increment of 0"},
      {"app_setting", "value", "1", increment, true, "the smallest increment"},
      {"app_setting", "value", "60", increment, true, "the largest increment"},
      {"app_setting", "value", "61", increment, false, "more than an hour"},
      {"app_setting", "value", "06", increment, false, "not as the settings write it"},
      {"app_setting", "value", "+6", increment, false, "a sign"},
      {"app_setting", "value", "EURO", currency, false, "four letters"},
      {"app_setting", "value", "-3", json{{"key", "ui_language"}}, true, "a setting without a rule"},
      {"archive", "display_name", "", no_row, true, "a column without a rule"},
  };
  for (const Case& c : cases) {
    // All cases share one EXPECT line, so the trace is what tells which of them failed. EXPECT_EQ
    // does not stop the loop, and one run therefore reports every failing case.
    SCOPED_TRACE(std::string(c.table) + "." + c.column + ": " + c.why);
    EXPECT_EQ(value_allowed(c.table, c.column, c.value, c.row), c.allowed);
  }
}

}  // namespace
}  // namespace pendrel::sync
