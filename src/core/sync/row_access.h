// Finding and reading the rows of the synced tables, shared by the change-set builder and the
// merge so that both sides agree byte for byte on key texts, row objects, child-row texts and
// the order of versions. Nothing here writes to the database.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/db/db.h"
#include "core/sync/rules.h"
#include "core/sync/values.h"

namespace pendrel::sync {

// The connection's kept statements (db::Db::kept) for the many reads of one shape in a build
// or a merge. A statement handed out is reset and its bindings cleared; each is reset and
// emptied again when the cache goes, so that none is left part-way through its rows. Must not
// outlive `db`.
class StmtCache {
 public:
  explicit StmtCache(db::Db& db) : db_(db) {}
  StmtCache(const StmtCache&) = delete;
  StmtCache& operator=(const StmtCache&) = delete;
  ~StmtCache();
  db::Db& db() { return db_; }
  db::Stmt& get(const std::string& sql);

 private:
  db::Db& db_;
  std::unordered_set<db::Stmt*> handed_out_;
};

// The key text of a row object: each key column's value (a string itself, a number its JSON
// text) in rule order, joined by U+001F. Throws AppError validation "a {table} row without its
// key" when a key value is missing or of another type.
std::string row_key_text(const SyncTableRule& rule, const Json& row);

// The key text split at every U+001F into statement parameters. In event_log a part that reads
// as a signed 64-bit decimal is an INTEGER; every other part is TEXT.
std::vector<SqlValue> split_key_text(std::string_view table, std::string_view key_text);

// "k1 = ?{first} AND k2 = ?{first + 1}" over the rule's key columns.
std::string key_conditions(const SyncTableRule& rule, int first = 1);

// Binds the parts as ?{first}... Throws db::Error (SQLITE_RANGE) when the statement does not
// take exactly first - 1 + parts.size() parameters.
void bind_key_parts(db::Stmt& stmt, const std::vector<SqlValue>& parts, int first = 1);

// The current result row of `stmt` as a row object.
Json row_object(const db::Stmt& stmt);

// Every result row as a row object (column name to column_value_to_json; a later column of the
// same name wins). Throws db::Error.
std::vector<Json> query_rows_as_json(StmtCache& cache, const std::string& sql,
                                     const std::vector<SqlValue>& params);

// The local row of `key_text` with its version text ("_v" of the rule's version expression;
// empty for rules without one), or nullopt.
struct LocalRow {
  Json row;           // without "_v"
  std::string version;
};
std::optional<LocalRow> read_local_row(StmtCache& cache, const SyncTableRule& rule,
                                       std::string_view key_text);

// The "SELECT {version} AS \"_v\", * FROM {table}" prefix of a rule ("SELECT * FROM" without a
// version expression).
std::string select_row_prefix(const SyncTableRule& rule);

// child table name -> the child rows of a parent, one entry per child table of the rule.
Json load_child_rows(StmtCache& cache, const SyncTableRule& rule, std::string_view parent_key);

// The canonical text of a child-row map: "{table}:{compact row}" lines sorted byte-wise and
// joined by line feeds; equal for equal rows in any order.
std::string child_rows_text(const Json& children);

// Versions: as instants when both read as RFC 3339 date-times, else byte-wise as texts.
// Answers -1, 0 or 1.
int compare_versions(std::string_view a, std::string_view b);

// Byte-wise comparison (a common prefix puts the shorter first): -1, 0 or 1.
int compare_bytes(std::string_view a, std::string_view b);

}  // namespace pendrel::sync
