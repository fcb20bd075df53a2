// The synced tables: one fixed, ordered list of rules that says which tables take part in
// sync, how a row of each is identified and how its version is read. The trigger generator,
// the change-set builder and the merge all work from it.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace pendrel::sync {

enum class TableKind { Versioned, AppendOnly, ActivityLog };

// Rows of a child table travel inside their parent's records and have no rule of their own.
struct ChildTable {
  std::string_view table;
  std::string_view parent_key_column;
};

struct SyncTableRule {
  TableKind kind;
  std::string_view table;
  std::vector<std::string_view> key_columns;  // one or two, in order
  std::string_view version_expr;              // versioned tables only; selected as "_v"
  std::vector<ChildTable> children;
};

// The 24 synced tables in their fixed order (the order of triggers and records).
std::span<const SyncTableRule> sync_table_rules();

// The rule of a table (exact, case-sensitive name), or nullptr when it is not synced.
const SyncTableRule* find_rule(std::string_view table);

// Key texts join the key columns' text forms with this character (U+001F, SQL char(31)).
inline constexpr char kKeySeparator = '\x1f';

}  // namespace pendrel::sync
