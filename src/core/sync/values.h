// Row values in their change-set form: the JSON a column value travels as, the SQL value it
// becomes again on the other computer, the compact text in which both sides compare values,
// and the one generated INSERT. Shared by the change-set builder and the merge.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"

namespace pendrel::sync {

using Json = nlohmann::json;  // objects keep their members in ascending byte order

// One SQL value: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string,
                              std::vector<std::uint8_t>>;

// The compact JSON text of a value: no white space, members in ascending byte order, only
// the quotation mark, the backslash and U+0000 to U+001F escaped. Never fails.
std::string compact_json(const Json& value);

// A column of the current row as JSON: NULL null, INTEGER a number, REAL a number (null when
// not finite), TEXT a string (invalid UTF-8 replaced by U+FFFD), BLOB {"$hex": upper-case hex}.
Json column_value_to_json(const db::Stmt& stmt, int column);

// The SQL value a JSON value stands for: null NULL, booleans 1 and 0, integers that fit in 64
// signed bits INTEGER, other numbers REAL, strings TEXT, arrays their compact text, an object
// with a decodable "$hex" (or, without a "$hex" string, a decodable strict "$b64") string a
// BLOB, any other object its compact text. Never fails.
SqlValue json_to_sql_value(const Json& value);

// A string as itself, a number as its JSON text, anything else nothing.
std::optional<std::string> json_value_text(const Json& value);

// Equality as the engine needs it: same type and value; an integer never equals a
// floating-point number; arrays and objects element by element.
bool json_equal(const Json& a, const Json& b);

// Binds one value to ?index.
void bind_sql_value(db::Stmt& stmt, int index, const SqlValue& value);

// The INSERT text of insert_row_object for a row's members.
std::string insert_row_sql(std::string_view table, const Json& row);

// Binds the row's values as ?1... in member order, each after json_to_sql_value.
void bind_row_values(db::Stmt& stmt, const Json& row);

// INSERT INTO {table} ("col", ...) VALUES (?1, ...) with the row's members in order, each value
// bound after json_to_sql_value. The caller passes only a synced table and a row already
// reduced to that table's own columns (the names stand quoted in the SQL text).
// Throws db::Error.
void insert_row_object(db::Db& db, std::string_view table, const Json& row);

}  // namespace pendrel::sync
