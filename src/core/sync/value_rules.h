// The values a synced row may hold beyond its column's type: the billing ranges the commands
// keep amounts, minutes, rates, durations, the increment and the currency in. The merge holds
// every incoming value to them, so another computer's change set stores nothing here that this
// computer's own commands would refuse (a negative amount, a duration below zero, an increment
// of 0), and the sums over those values stay within what the commands can reach.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendrel::sync {

// A JSON integer as a 64-bit signed number; nullopt for any other value or one out of range.
std::optional<std::int64_t> json_int64(const nlohmann::json& value);

// Whether `value` (already of the column's type) may be stored in `table`.`column` of a row
// whose other members are `row` (the setting a value belongs to is named by the row's key).
// Null passes: whether a column may be empty is the schema's to say. Columns without a rule
// take any value.
bool value_allowed(std::string_view table, std::string_view column, const nlohmann::json& value,
                   const nlohmann::json& row);

}  // namespace pendrel::sync
