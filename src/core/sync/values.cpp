/*
 * Turns SQL column values into JSON and back, compares JSON values, and writes a JSON row with a
 * generated INSERT. insert_row_object takes its text from insert_row_sql and its values from
 * bind_row_values; both walk the same object in the same order, which is what ties placeholder ?n
 * to the nth member. The way out and back is not exact for every value: a REAL that is not finite
 * returns as NULL, for instance.
 */
#include "core/sync/values.h"

#include <cmath>
#include <limits>

#include "core/eventlog/canonical_json.h"
#include "core/util/encoding.h"
#include "core/util/valid_utf8.h"

namespace pendrel::sync {

namespace {

constexpr char kUpperHex[] = "0123456789ABCDEF";

std::string upper_hex(const std::uint8_t* bytes, std::size_t size) {
  std::string out;
  out.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    // The high four bits come first: 0xAF gives index 10, then 15, and so "AF".
    out += kUpperHex[bytes[i] >> 4];
    out += kUpperHex[bytes[i] & 0x0F];
  }
  return out;
}

bool is_integer(const Json& v) { return v.is_number_integer(); }  // signed or unsigned

}  // namespace

std::string compact_json(const Json& value) { return eventlog::canonical_json(value); }

Json column_value_to_json(const db::Stmt& stmt, int column) {
  switch (stmt.column_type(column)) {
    case db::Type::Null: return nullptr;
    case db::Type::Integer: return stmt.column_int64(column);
    case db::Type::Real: {
      const double d = stmt.column_double(column);
      // JSON has no way to write NaN or infinity.
      if (!std::isfinite(d)) return nullptr;
      return d;
    }
    case db::Type::Text: return util::valid_utf8_text(stmt.column_text(column));
    case db::Type::Blob: {
      const std::vector<std::uint8_t> bytes = stmt.column_blob(column);
      return Json::object({{"$hex", upper_hex(bytes.data(), bytes.size())}});
    }
  }
  return nullptr;
}

SqlValue json_to_sql_value(const Json& value) {
  using T = Json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: return std::monostate{};
    case T::boolean: return std::int64_t{value.get<bool>() ? 1 : 0};
    case T::number_integer: return value.get<std::int64_t>();
    case T::number_unsigned: {
      const auto u = value.get<std::uint64_t>();
      // 2^63 - 1 stays an INTEGER, while 2^63 becomes a double. Doubles of that size lie 2048
      // apart, so neighbouring numbers can end up as the same value.
      if (u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<std::int64_t>(u);
      }
      return static_cast<double>(u);
    }
    case T::number_float: return value.get<double>();
    case T::string: return value.get<std::string>();
    case T::array:
    case T::binary: return compact_json(value);
    case T::object: {
      auto hex = value.find("$hex");
      // A "$hex" string settles the case even when it cannot be decoded: the object then becomes
      // its compact text and "$b64" is not tried. When it decodes, any other members are dropped.
      if (hex != value.end() && hex->is_string()) {
        if (auto bytes = util::from_hex(hex->get_ref<const std::string&>())) return std::move(*bytes);
        return compact_json(value);
      }
      auto b64 = value.find("$b64");
      if (b64 != value.end() && b64->is_string()) {
        if (auto bytes = util::from_base64(b64->get_ref<const std::string&>())) return std::move(*bytes);
      }
      return compact_json(value);
    }
  }
  return std::monostate{};
}

std::optional<std::string> json_value_text(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number()) return compact_json(value);
  return std::nullopt;
}

bool json_equal(const Json& a, const Json& b) {
  // Integers are compared before the types are, because equal numbers can differ in type: 5 from
  // column_value_to_json is signed, while 5 parsed from text is unsigned.
  if (is_integer(a) && is_integer(b)) {
    const bool a_neg = a.is_number_integer() && !a.is_number_unsigned() && a.get<std::int64_t>() < 0;
    const bool b_neg = b.is_number_integer() && !b.is_number_unsigned() && b.get<std::int64_t>() < 0;
    // Signs must agree before the unsigned comparison below, since -1 read as an unsigned number
    // is 2^64 - 1 and would equal that value.
    if (a_neg != b_neg) return false;
    if (a_neg) return a.get<std::int64_t>() == b.get<std::int64_t>();
    return a.get<std::uint64_t>() == b.get<std::uint64_t>();
  }
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Json::value_t::number_float: return a.get<double>() == b.get<double>();
    case Json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_equal(a[i], b[i])) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (a.size() != b.size()) return false;
      // Members are sorted by key, so equal objects line up when walked in step. The size check
      // above keeps ib from running past its end.
      auto ia = a.begin();
      auto ib = b.begin();
      for (; ia != a.end(); ++ia, ++ib) {
        if (ia.key() != ib.key() || !json_equal(ia.value(), ib.value())) return false;
      }
      return true;
    }
    default: return a == b;
  }
}

void bind_sql_value(db::Stmt& stmt, int index, const SqlValue& value) {
  std::visit(
      [&](const auto& v) {
        using V = std::decay_t<decltype(v)>;
        // The branches are chosen at compile time, so each alternative of the variant is compiled
        // only against the bind call meant for it.
        if constexpr (std::is_same_v<V, std::monostate>) {
          stmt.bind_null(index);
        } else if constexpr (std::is_same_v<V, std::vector<std::uint8_t>>) {
          stmt.bind_blob(index, v);
        } else {
          stmt.bind(index, v);
        }
      },
      value);
}

std::string insert_row_sql(std::string_view table, const Json& row) {
  std::string columns;
  std::string placeholders;
  int n = 0;
  // A row {"a": 1, "b": 2} for table t gives INSERT INTO t ("a", "b") VALUES (?1, ?2).
  // bind_row_values depends on this numbering.
  for (auto it = row.begin(); it != row.end(); ++it) {
    if (n > 0) {
      columns += ", ";
      placeholders += ", ";
    }
    ++n;
    columns += "\"" + it.key() + "\"";
    placeholders += "?" + std::to_string(n);
  }
  return "INSERT INTO " + std::string(table) + " (" + columns + ") VALUES (" + placeholders + ")";
}

void bind_row_values(db::Stmt& stmt, const Json& row) {
  int index = 0;
  // Raised before use because placeholders count from 1.
  for (auto it = row.begin(); it != row.end(); ++it) bind_sql_value(stmt, ++index, json_to_sql_value(it.value()));
}

void insert_row_object(db::Db& db, std::string_view table, const Json& row) {
  db::Stmt stmt = db.prepare(insert_row_sql(table, row));
  bind_row_values(stmt, row);
  stmt.run();
}

}  // namespace pendrel::sync
