/*
 * Turns rows of the synced tables into JSON objects and finds them again by their key text. A
 * lookup splits the key text into parameters, builds the matching WHERE clause from the rule, and
 * runs it on a statement from StmtCache, which the caller keeps for a whole build or merge.
 * Version texts are selected beside the row and taken out of it, so that row objects hold table
 * columns alone. The comparison functions need no database and give the same answer on either
 * computer.
 */
#include "core/sync/row_access.h"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>

#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::sync {

// A SELECT left part-way through its rows would keep its read transaction open on the connection.
StmtCache::~StmtCache() {
  for (db::Stmt* stmt : handed_out_) {
    stmt->reset();
    stmt->clear_bindings();
  }
}

db::Stmt& StmtCache::get(const std::string& sql) {
  // Rows and bindings a caller still had on this statement are gone after this, so finish with one
  // before asking for the same SQL again.
  db::Stmt& stmt = db_.kept(sql);
  stmt.reset();
  stmt.clear_bindings();
  handed_out_.insert(&stmt);
  return stmt;
}

// A row with archive_id arc1 and key k0 gives arc1, the separator, then k0.
std::string row_key_text(const SyncTableRule& rule, const Json& row) {
  std::string out;
  bool first = true;
  for (std::string_view column : rule.key_columns) {
    auto it = row.find(std::string(column));
    std::optional<std::string> text;
    if (it != row.end()) text = json_value_text(*it);
    // Leaving the part out would give a shorter text that could name another row.
    if (!text) throw AppError::validation("a " + std::string(rule.table) + " row without its key");
    // A flag rather than a test for empty output: an empty first key value must still be followed
    // by its separator.
    if (!first) out += kKeySeparator;
    first = false;
    out += *text;
  }
  return out;
}

namespace {

// 7 and +7 both give 7; an empty text, a lone sign, 12a and 9223372036854775808 give nullopt.
std::optional<std::int64_t> read_decimal(std::string_view text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  // from_chars takes a minus but no plus. The minus is parsed with the digits so that the lowest
  // 64-bit value still fits.
  std::string whole = negative ? "-" + std::string(digits) : std::string(digits);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(whole.data(), whole.data() + whole.size(), value);
  if (ec != std::errc() || end != whole.data() + whole.size()) return std::nullopt;
  return value;
}

}  // namespace

// Always gives at least one part, an empty one for an empty text. The number of parts is not
// checked here; bind_key_parts does that against the statement.
std::vector<SqlValue> split_key_text(std::string_view table, std::string_view key_text) {
  std::vector<SqlValue> parts;
  const bool log = table == "event_log";
  std::size_t start = 0;
  while (true) {
    const std::size_t end = key_text.find(kKeySeparator, start);
    std::string_view part = key_text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (log) {
      if (auto n = read_decimal(part)) {
        parts.emplace_back(*n);
      } else {
        parts.emplace_back(std::string(part));
      }
    } else {
      parts.emplace_back(std::string(part));
    }
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// With first = 3 and the keys archive_id and key this gives archive_id = ?3 AND key = ?4. The
// names come from the rule, never from a change set.
std::string key_conditions(const SyncTableRule& rule, int first) {
  std::string out;
  int n = first;
  for (std::string_view column : rule.key_columns) {
    if (n > first) out += " AND ";
    out += std::string(column) + " = ?" + std::to_string(n++);
  }
  return out;
}

void bind_key_parts(db::Stmt& stmt, const std::vector<SqlValue>& parts, int first) {
  // SQLite answers with the highest parameter number: two parts from first = 2 need 3. Parameters
  // below first are the caller's to bind. A key text with a part too few or too many stops here.
  const int wanted = sqlite3_bind_parameter_count(stmt.handle());
  if (wanted != first - 1 + static_cast<int>(parts.size())) {
    throw db::Error(SQLITE_RANGE, SQLITE_RANGE, "wrong number of parameters for the key");
  }
  int index = first;
  for (const SqlValue& part : parts) bind_sql_value(stmt, index++, part);
}

std::vector<Json> query_rows_as_json(StmtCache& cache, const std::string& sql,
                                     const std::vector<SqlValue>& params) {
  db::Stmt& stmt = cache.get(sql);
  bind_key_parts(stmt, params);
  // Rows are copied out to the end, so the statement can be used again at once.
  std::vector<Json> rows;
  while (stmt.step()) rows.push_back(row_object(stmt));
  return rows;
}

Json row_object(const db::Stmt& stmt) {
  Json row = Json::object();
  const int columns = stmt.column_count();
  for (int c = 0; c < columns; ++c) row[sqlite3_column_name(stmt.handle(), c)] = column_value_to_json(stmt, c);
  return row;
}

std::string select_row_prefix(const SyncTableRule& rule) {
  if (rule.version_expr.empty()) return "SELECT * FROM " + std::string(rule.table);
  return "SELECT " + std::string(rule.version_expr) + " AS \"_v\", * FROM " + std::string(rule.table);
}

std::optional<LocalRow> read_local_row(StmtCache& cache, const SyncTableRule& rule,
                                       std::string_view key_text) {
  const std::string sql = select_row_prefix(rule) + " WHERE " + key_conditions(rule);
  std::vector<Json> rows = query_rows_as_json(cache, sql, split_key_text(rule.table, key_text));
  if (rows.empty()) return std::nullopt;
  LocalRow local;
  local.row = std::move(rows.front());
  auto v = local.row.find("_v");
  if (v != local.row.end()) {
    // A version that has no text form becomes empty, which sorts before every other text.
    local.version = json_value_text(*v).value_or("");
    local.row.erase(v);
  }
  return local;
}

Json load_child_rows(StmtCache& cache, const SyncTableRule& rule, std::string_view parent_key) {
  Json map = Json::object();
  for (const ChildTable& child : rule.children) {
    const std::string sql = "SELECT * FROM " + std::string(child.table) + " WHERE " +
                            std::string(child.parent_key_column) + " = ?1";
    std::vector<Json> rows = query_rows_as_json(cache, sql, {std::string(parent_key)});
    // A child table without rows still gets its entry, an empty array.
    map[std::string(child.table)] = Json(std::move(rows));
  }
  return map;
}

// Anything but an object, and a map of empty arrays, both give the empty text.
std::string child_rows_text(const Json& children) {
  std::vector<std::string> lines;
  if (children.is_object()) {
    for (auto it = children.begin(); it != children.end(); ++it) {
      if (!it->is_array()) continue;
      for (const Json& row : *it) lines.push_back(it.key() + ":" + compact_json(row));
    }
  }
  std::sort(lines.begin(), lines.end());
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

int compare_bytes(std::string_view a, std::string_view b) {
  const int c = a.compare(b);  // char_traits<char> compares as unsigned char
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int compare_versions(std::string_view a, std::string_view b) {
  // A date and time to the second takes 19 characters, so shorter texts skip the parsing.
  // 2026-02-01T10:00:00+02:00 is 08:00 UTC and so earlier than 2026-02-01T09:00:00Z, though its
  // bytes sort later.
  if (a.size() >= 19 && b.size() >= 19) {
    auto ta = util::parse_rfc3339(a);
    auto tb = util::parse_rfc3339(b);
    if (ta && tb) return *ta < *tb ? -1 : (*tb < *ta ? 1 : 0);
  }
  return compare_bytes(a, b);
}

}  // namespace pendrel::sync
