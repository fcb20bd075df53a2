// The two practice-wide billing settings, kept in the settings store (core/settings): the
// currency code and the billing increment in minutes. Read afresh by every preview and closing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/work/work_state.h"

namespace pendrel::work {

struct BillingSettings {
  std::string currency = "USD";      // as stored, not checked
  std::int64_t increment_minutes = 6;  // as stored, not clamped (the billing rules take care)

  bool operator==(const BillingSettings&) const = default;
};

// The settings as stored: "USD" without a currency row; 6 without an increment row or for a
// text that is not a plain signed decimal integer.
BillingSettings billing_settings(db::Db& db);

// Checks (currency trimmed and upper-cased to three ASCII letters, increment 1-60; validation
// before locked), writes both rows and logs billing_settings_saved in one transaction, and
// answers the settings read back.
BillingSettings save_billing_settings(const WorkState& state, std::string_view currency,
                                      std::int64_t increment_minutes);

// {"currency", "increment_minutes"} in that order.
nlohmann::ordered_json billing_settings_to_json(const BillingSettings& settings);

}  // namespace pendrel::work
