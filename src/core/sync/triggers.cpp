/*
 * Turns the table rules into SQL trigger text and installs it in the database.
 * generate_sync_trigger_sql walks the rules and joins small SQL fragments for the queue, the first
 * base and the tombstone, reading column lists from the live schema. The text is hashed into a
 * short id, and install_sync_triggers compares that id and the trigger count with what the
 * database holds before it rebuilds. A change of one character in the generated text therefore
 * replaces the whole set on the next install.
 */
#include "core/sync/triggers.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/sync/rules.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::sync {

namespace {

// Evaluated for each changed row. sync_meta has to hold its row: without one the subquery gives
// NULL, the condition is not true and changes go unrecorded.
constexpr std::string_view kGuard = "WHEN (SELECT applying FROM sync_meta) = 0";

// Column names come from the schema the migrations made; doubling the quote characters keeps
// the text well-formed whatever a name holds and changes nothing for ordinary names.
std::string doubled(std::string_view text, char quote) {
  std::string out;
  for (char c : text) {
    out.push_back(c);
    if (c == quote) out.push_back(c);
  }
  return out;
}

// `key` is an SQL expression, pasted in unquoted. Deleting before inserting keeps one entry per
// row and gives a repeated change a new id at the end of the queue.
std::string queue_statement(std::string_view table, const std::string& key) {
  std::string t(table);
  return "DELETE FROM sync_dirty WHERE tbl = '" + t + "' AND pk = " + key +
         "; INSERT INTO sync_dirty (tbl, pk) VALUES ('" + t + "', " + key + ");";
}

// The first base wins: a stored NULL base also counts as existing, so updates after a fresh insert
// do not overwrite it.
std::string base_statement(std::string_view table, const std::string& key,
                           const std::string& base) {
  std::string t(table);
  return "INSERT INTO sync_base (tbl, pk, base) SELECT '" + t + "', " + key + ", " + base +
         " WHERE NOT EXISTS (SELECT 1 FROM sync_base WHERE tbl = '" + t + "' AND pk = " + key +
         ");";
}

// json_object(...) of the OLD row, every column in column order; BLOBs as {"$hex": ...}.
std::string old_row_object(db::Db& db, std::string_view table) {
  db::Stmt stmt = db.prepare("SELECT name, upper(type) FROM pragma_table_info(?1) ORDER BY cid");
  stmt.bind(1, table);
  std::string pairs;
  while (stmt.step()) {
    const std::string name = stmt.column_text(0);
    const std::string type = stmt.is_null(1) ? std::string() : stmt.column_text(1);
    const std::string quoted = "OLD.\"" + doubled(name, '"') + "\"";
    if (!pairs.empty()) pairs += ", ";
    pairs += "'" + doubled(name, '\'') + "', ";
    // json_object refuses BLOB values, so the bytes travel as hex text: x'ABCD' becomes
    // {"$hex":"ABCD"}. The outer json() makes the result nest as an object or null instead of a
    // quoted string.
    if (type.find("BLOB") != std::string::npos) {
      pairs += "json(CASE WHEN " + quoted + " IS NULL THEN 'null' ELSE '{\"$hex\":\"' || hex(" +
               quoted + ") || '\"}' END)";
    } else {
      pairs += quoted;
    }
  }
  if (pairs.empty()) {
    throw db::Error(1, 1, "no columns for table " + std::string(table));
  }
  return "json_object(" + pairs + ")";
}

}  // namespace

std::string sync_pk_expression(std::span<const std::string_view> key_columns,
                               std::string_view row) {
  std::string out;
  for (std::string_view column : key_columns) {
    if (!out.empty()) out += " || char(31) || ";
    out += "CAST(" + std::string(row) + "." + std::string(column) + " AS TEXT)";
  }
  return out;
}

std::string generate_sync_trigger_sql(db::Db& db) {
  std::string sql;
  const std::string guard(kGuard);
  for (const SyncTableRule& rule : sync_table_rules()) {
    const std::string t(rule.table);
    const std::string kn = sync_pk_expression(rule.key_columns, "NEW");
    const std::string ko = sync_pk_expression(rule.key_columns, "OLD");
    const bool versioned = rule.kind == TableKind::Versioned;

    // AFTER INSERT, because a key that SQLite assigns itself is in NEW only once the row is
    // stored.
    sql += "CREATE TRIGGER sync_" + t + "_ins AFTER INSERT ON " + t + " " + guard + " BEGIN " +
           queue_statement(t, kn) + " DELETE FROM sync_tombstone WHERE tbl = '" + t +
           "' AND pk = " + kn + "; " + (versioned ? base_statement(t, kn, "NULL") : "") +
           " END;\n";
    if (versioned) {
      sql += "CREATE TRIGGER sync_" + t + "_upd AFTER UPDATE ON " + t + " " + guard + " BEGIN " +
             queue_statement(t, kn) + " " + base_statement(t, ko, old_row_object(db, t)) +
             " END;\n";
      sql += "CREATE TRIGGER sync_" + t + "_del AFTER DELETE ON " + t + " " + guard + " BEGIN " +
             queue_statement(t, ko) + " DELETE FROM sync_tombstone WHERE tbl = '" + t +
             "' AND pk = " + ko + "; INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES ('" +
             t + "', " + ko + ", strftime('%Y-%m-%dT%H:%M:%SZ', 'now')); END;\n";
    }
    // A child change queues the parent's key under the parent's table name, with no base or
    // tombstone of its own.
    for (const ChildTable& child : rule.children) {
      static const std::pair<std::string_view, std::string_view> kEvents[] = {
          {"INSERT", "NEW"}, {"UPDATE", "NEW"}, {"DELETE", "OLD"}};
      for (const auto& [event, row] : kEvents) {
        std::string suffix(event.substr(0, 3));
        std::transform(suffix.begin(), suffix.end(), suffix.begin(),
                       [](unsigned char c) { return static_cast<char>(c - 'A' + 'a'); });
        const std::string key = std::string(row) + "." + std::string(child.parent_key_column);
        sql += "CREATE TRIGGER sync_" + std::string(child.table) + "_" + suffix + " AFTER " +
               std::string(event) + " ON " + std::string(child.table) + " " + guard +
               " BEGIN " + queue_statement(t, key) + " END;\n";
      }
    }
  }
  return sql;
}

std::string rule_set_id(std::string_view trigger_sql) {
  return util::to_hex(util::blake3(trigger_sql)).substr(0, 16);
}

void install_sync_triggers(db::Db& db) {
  const std::string sql = generate_sync_trigger_sql(db);
  const std::string id = rule_set_id(sql);
  // Relies on each trigger being a single line, so that counting line feeds counts triggers.
  const auto generated = static_cast<std::size_t>(std::count(sql.begin(), sql.end(), '\n'));

  std::vector<std::string> installed;
  {
    db::Stmt stmt = db.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'sync\\_%' "
        "ESCAPE '\\'");
    while (stmt.step()) installed.push_back(stmt.column_text(0));
  }
  std::optional<std::string> current;
  {
    db::Stmt stmt = db.prepare("SELECT triggers FROM sync_meta");
    if (!stmt.step()) throw AppError::database("sync_meta has no row");
    current = stmt.opt_text(0);
  }
  // The id catches changed text; the count catches a trigger that was dropped while the recorded
  // id stayed.
  if (current == id && installed.size() == generated) return;

  db::Tx tx(db);
  // Dropping by the names found, not the generated ones, also removes triggers of tables that have
  // left the rules.
  for (const std::string& name : installed) {
    db.exec("DROP TRIGGER \"" + doubled(name, '"') + "\";");
  }
  db.exec(sql);
  db::Stmt update = db.prepare("UPDATE sync_meta SET triggers = ?1");
  update.bind(1, id).run();
  tx.commit();
}

}  // namespace pendrel::sync
