#include "core/sync/merge.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <limits>
#include <set>
#include <vector>

#include "core/eventlog/canonical_json.h"
#include "core/eventlog/event_log.h"
#include "core/sync/blobs.h"
#include "core/sync/lost_work.h"
#include "core/sync/row_access.h"
#include "core/sync/rules.h"
#include "core/sync/value_rules.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync {

namespace fs = std::filesystem;

namespace {

// The base value of a field whose local value must travel again and be decided by versions:
// an object that no column value is equal to.
const Json kConflictMarker = Json::object({{"$conflict", 1}});

bool is_hashed_base(const Json& value) {
  if (!value.is_object()) return false;
  auto h = value.find("$h");
  return h != value.end() && h->is_string();
}

// What a column holds, by the affinity rules of its declared type.
enum class ColumnKind { Text, Integer, Blob, Number };

ColumnKind column_kind(std::string declared) {
  std::transform(declared.begin(), declared.end(), declared.begin(), [](unsigned char c) { return std::toupper(c); });
  if (declared.find("INT") != std::string::npos) return ColumnKind::Integer;
  if (declared.find("CHAR") != std::string::npos || declared.find("CLOB") != std::string::npos ||
      declared.find("TEXT") != std::string::npos) {
    return ColumnKind::Text;
  }
  if (declared.empty() || declared.find("BLOB") != std::string::npos) return ColumnKind::Blob;
  return ColumnKind::Number;
}

// A value as the change-set builder writes a column of that kind: null anywhere, a string for
// text, a 64-bit integer for integers, any number for real numbers, and a byte string
// ({"$hex"} or {"$b64"}, decodable) for blobs. Arrays, other objects, booleans and a string
// where a blob belongs are none of these.
bool value_fits(ColumnKind kind, const Json& value) {
  if (value.is_null()) return true;
  switch (kind) {
    case ColumnKind::Text: return value.is_string();
    case ColumnKind::Integer: return json_int64(value).has_value();
    case ColumnKind::Number: return value.is_number();
    case ColumnKind::Blob: {
      if (!value.is_object() || value.size() != 1) return false;
      return std::holds_alternative<std::vector<std::uint8_t>>(json_to_sql_value(value));
    }
  }
  return false;
}

// The work under one archive (?1, its id) that this computer did and the other may not have
// had: rows in its upload queue, and rows its own activity-log entries after position ?2 (none:
// no such entries) name; entries merged from elsewhere are in sync_event_origin. Answers the
// sessions, their billed minutes, the live notes and the live documents.
constexpr std::string_view kHeldWorkSql = R"sql(WITH own AS (
  SELECT e.kind, e.session_id, e.ref_id FROM event_log e
  WHERE e.archive_id = ?1 AND ?2 IS NOT NULL AND e.seq > ?2
    AND NOT EXISTS (SELECT 1 FROM sync_event_origin o WHERE o.seq = e.seq)),
worked AS (
  SELECT s.billed_minutes FROM session s WHERE s.archive_id = ?1
    AND (EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = 'session' AND d.pk = s.id)
         OR s.id IN (SELECT session_id FROM own)))
SELECT
  (SELECT count(*) FROM worked), (SELECT coalesce(sum(billed_minutes), 0) FROM worked),
  (SELECT count(*) FROM note n WHERE n.archive_id = ?1 AND n.deleted_at IS NULL
     AND (EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = 'note' AND d.pk = n.id)
          OR n.id IN (SELECT ref_id FROM own WHERE kind IN ('note_created', 'note_revised')))),
  (SELECT count(*) FROM document c WHERE c.archive_id = ?1 AND c.deleted_at IS NULL
     AND (EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = 'document' AND d.pk = c.id)
          OR c.id IN (SELECT ref_id FROM own WHERE kind IN ('document_created', 'document_revised',
                                                            'document_moved', 'document_copied')))))sql";

void overlay_fields(Json& target, const Json& fields) {
  for (auto it = fields.begin(); it != fields.end(); ++it) target[it.key()] = it.value();
}

class Merger {
 public:
  Merger(db::Db& db, std::string_view now, const fs::path& vault_dir, std::optional<std::int64_t> merged_until)
      : db_(db), now_(now), vault_dir_(vault_dir), merged_until_(merged_until), cache_(db) {}

  MergeCounts counts;
  std::vector<std::string> requeue;                            // renumbered cases
  std::vector<std::pair<std::string, std::string>> announced;  // rows whose kept values go up again

  void apply(const Record& record) {
    const SyncTableRule* rule = find_rule(record.t);
    if (!rule) {
      // A table of a newer program: its name never reaches SQL text here.
      ++counts.skipped_records;
      return;
    }
    if (record.gone) {
      if (rule->kind == TableKind::Versioned) apply_tombstone(*rule, *record.gone, record.at.value_or(""));
      return;
    }
    if (!record.row) return;
    const Json row = checked_row(std::string(rule->table), *record.row);
    switch (rule->kind) {
      case TableKind::ActivityLog: merge_event_log_entries(db_, now_, row, record.origin); break;
      case TableKind::AppendOnly: merge_revision_row(*rule, row); break;
      case TableKind::Versioned:
        merge_row(*rule, row, record.from, record.v.value_or(""), record.children);
        break;
    }
  }

 private:
  // insert_row_object through the statement cache: rows of one table share one INSERT.
  void insert_row(std::string_view table, const Json& row) {
    db::Stmt& stmt = cache_.get(insert_row_sql(table, row));
    bind_row_values(stmt, row);
    stmt.run();
  }

  // The row reduced to the columns of the local table (a newer program's columns are dropped
  // and counted, so no other name reaches SQL text), each value checked against its column's
  // declared type and against the ranges the commands keep it in (value_rules.h): a value of
  // another type or out of range refuses the change set before anything is written that
  // reading code could not read back or that the commands would never have written.
  Json checked_row(const std::string& table, const Json& row) {
    const std::map<std::string, ColumnKind>& columns = column_kinds(table);
    Json out = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
      auto column = columns.find(it.key());
      if (column == columns.end()) {
        ++counts.dropped_fields;
        continue;
      }
      if (!value_fits(column->second, it.value())) {
        throw AppError::validation("the change set gives " + table + "." + column->first +
                                   " a value of another type");
      }
      if (!value_allowed(table, column->first, it.value(), row)) {
        throw AppError::validation("the change set gives " + table + "." + column->first +
                                   " a value out of range");
      }
      out[column->first] = it.value();
    }
    return out;
  }

  const std::map<std::string, ColumnKind>& column_kinds(const std::string& table) {
    auto it = kinds_.find(table);
    if (it != kinds_.end()) return it->second;
    std::map<std::string, ColumnKind> kinds;
    db::Stmt stmt = db_.prepare("SELECT name, type FROM pragma_table_info(?1)");
    stmt.bind(1, table);
    while (stmt.step()) kinds.emplace(stmt.column_text(0), column_kind(stmt.column_text(1)));
    return kinds_.emplace(table, std::move(kinds)).first->second;
  }

  void run_with_key(const std::string& sql, const SyncTableRule& rule, std::string_view key) {
    db::Stmt& stmt = cache_.get(sql);
    bind_key_parts(stmt, split_key_text(rule.table, key));
    stmt.run();
  }

  void delete_children(const SyncTableRule& rule, std::string_view parent_key) {
    for (const ChildTable& child : rule.children) {
      db::Stmt& stmt = cache_.get("DELETE FROM " + std::string(child.table) + " WHERE " +
                                  std::string(child.parent_key_column) + " = ?1");
      stmt.bind(1, parent_key);
      stmt.run();
    }
  }

  // An archive live here that the merge is about to delete: the work of this computer under it
  // (kHeldWorkSql), read before the deletion, listed when there is any.
  void note_deleted_archive(const std::string& key, const Json& local_row) {
    auto deleted = local_row.find("deleted_at");
    if (deleted != local_row.end() && !deleted->is_null()) return;  // deleted here already
    db::Stmt& stmt = cache_.get(std::string(kHeldWorkSql));
    stmt.bind(1, key);
    if (merged_until_) {
      stmt.bind(2, *merged_until_);
    } else {
      stmt.bind_null(2);
    }
    stmt.step();
    DeletedArchiveWork work;
    work.archive_id = key;
    work.sessions = static_cast<std::uint64_t>(stmt.column_int64(0));
    work.billed_minutes = stmt.column_int64(1);
    work.notes = static_cast<std::uint64_t>(stmt.column_int64(2));
    work.documents = static_cast<std::uint64_t>(stmt.column_int64(3));
    stmt.reset();
    if (work.sessions + work.notes + work.documents == 0) return;
    auto name = local_row.find("display_name");
    if (name != local_row.end()) work.name = json_value_text(*name).value_or("");
    counts.deleted_with_work.push_back(std::move(work));
  }

  void apply_tombstone(const SyncTableRule& rule, const std::string& gone, const std::string& at) {
    if (std::optional<LocalRow> local = read_local_row(cache_, rule, gone)) {
      // Changed here after it was deleted there: the row stays, and goes up again whole, so
      // that the computer that deleted it takes it back (a newer row replaces a tombstone).
      if (compare_versions(local->version, at) > 0) {
        announce_whole_row(rule, gone);
        return;
      }
      if (rule.table == "archive") note_deleted_archive(gone, local->row);
      delete_children(rule, gone);
      run_with_key("DELETE FROM " + std::string(rule.table) + " WHERE " + key_conditions(rule), rule, gone);
      ++counts.deleted;
    }
    db::Stmt& stmt = cache_.get(
        "INSERT INTO sync_tombstone (tbl, pk, deleted_at) VALUES (?1, ?2, ?3)\n"
        "             ON CONFLICT (tbl, pk) DO UPDATE SET deleted_at = max(deleted_at, excluded.deleted_at)");
    stmt.bind(1, rule.table).bind(2, gone).bind(3, at);
    stmt.run();
  }

  void merge_revision_row(const SyncTableRule& rule, const Json& row) {
    const std::string key = row_key_text(rule, row);
    db::Stmt& exists = cache_.get("SELECT EXISTS (SELECT 1 FROM " + std::string(rule.table) + " WHERE " +
                                  key_conditions(rule) + ")");
    bind_key_parts(exists, split_key_text(rule.table, key));
    exists.step();
    const bool there = exists.column_int64(0) != 0;
    exists.reset();
    if (there) return;
    insert_row(rule.table, row);
    ++counts.inserted;
  }

  // The record's child rows of the rule's own child tables, each row checked.
  Json incoming_children(const SyncTableRule& rule, const Json& children) {
    Json out = Json::object();
    for (const ChildTable& child : rule.children) {
      auto list = children.find(std::string(child.table));
      if (list == children.end()) continue;
      Json rows = Json::array();
      for (const Json& row : *list) rows.push_back(checked_row(std::string(child.table), row));
      out[std::string(child.table)] = std::move(rows);
    }
    return out;
  }

  void replace_child_rows(const SyncTableRule& rule, std::string_view parent_key, const Json& children) {
    delete_children(rule, parent_key);
    for (const ChildTable& child : rule.children) {
      auto list = children.find(std::string(child.table));
      if (list == children.end()) continue;
      for (const Json& row : *list) insert_row(child.table, row);
    }
  }

  void queue_wanted_blob(const Json& row) {
    auto blob = row.find("blob");
    if (blob == row.end() || !(blob->is_string() || blob->is_number())) return;
    auto deleted = row.find("deleted_at");
    if (deleted != row.end() && !deleted->is_null()) return;
    const std::string name = json_value_text(*blob).value_or("");
    // Only a name of exactly 32 hexadecimal digits ever becomes a path.
    if (!is_blob_name(name)) return;
    std::error_code ec;
    (void)fs::status(vault::vault_blob_path(vault_dir_, name), ec);
    if (!ec) return;
    db::Stmt& stmt = cache_.get("INSERT OR IGNORE INTO sync_blob_wanted (blob) VALUES (?1)");
    stmt.bind(1, name);
    stmt.run();
  }

  // Two cases of one archive with one number: the smaller id keeps it, the other takes the
  // archive's next number and goes up again in this computer's next change set.
  void renumber_clashing_case(Json& row, const std::string& key) {
    auto archive = row.find("archive_id");
    auto number = row.find("number");
    if (archive == row.end() || number == row.end()) return;
    std::optional<std::string> archive_id = json_value_text(*archive);
    std::optional<std::int64_t> n = json_int64(*number);
    if (!archive_id || !n) return;
    db::Stmt& clash = cache_.get("SELECT id FROM legal_case WHERE archive_id = ?1 AND number = ?2 AND id <> ?3");
    clash.bind(1, *archive_id).bind(2, *n).bind(3, key);
    if (!clash.step()) return;
    const std::string other = clash.column_text(0);
    clash.reset();
    // Whole numbers only, as a new case counts them: a damaged row's value is no number.
    db::Stmt& next_stmt = cache_.get(
        "SELECT coalesce(max(number), 0) + 1 FROM legal_case WHERE archive_id = ?1 AND typeof(number) = 'integer'");
    next_stmt.bind(1, *archive_id);
    next_stmt.step();
    const std::int64_t next = next_stmt.column_int64(0);
    next_stmt.reset();
    if (compare_bytes(key, other) < 0) {
      db::Stmt& update = cache_.get("UPDATE legal_case SET number = ?2, updated_at = ?3 WHERE id = ?1");
      update.bind(1, other).bind(2, next).bind(3, now_);
      update.run();
      requeue.push_back(other);
    } else {
      row["number"] = next;
      row["updated_at"] = now_;
      requeue.push_back(key);
    }
  }

  void update_sync_base_after_merge(const SyncTableRule& rule, const std::string& key, const Json& taken) {
    db::Stmt& read = cache_.get("SELECT base FROM sync_base WHERE tbl = ?1 AND pk = ?2");
    read.bind(1, rule.table).bind(2, key);
    if (!read.step() || read.is_null(0)) return;
    const std::string text = read.column_text(0);
    read.reset();
    Json base;
    try {
      base = Json::parse(text);
    } catch (const Json::exception&) {
    }
    if (!base.is_object()) base = Json::object();
    overlay_fields(base, taken);
    db::Stmt& write = cache_.get("UPDATE sync_base SET base = ?3 WHERE tbl = ?1 AND pk = ?2");
    write.bind(1, rule.table).bind(2, key).bind(3, compact_json(base));
    write.run();
  }

  // A field changed on both computers keeps its local value here because this row is the
  // newer one. The other computer may have decided the same field against its own, by then
  // newer, row: unless this computer's value is still waiting to go up anyway, it goes up again
  // so that the other computer decides once more with this row's version, and both end alike.
  // Its base value becomes a marker that equals no column value, so the field travels and is
  // decided by the versions alone.
  void announce_kept_values(const SyncTableRule& rule, const std::string& key, const Json& local,
                            const std::vector<std::string>& kept) {
    if (kept.empty()) return;
    db::Stmt& read = cache_.get("SELECT base, sent FROM sync_base WHERE tbl = ?1 AND pk = ?2");
    read.bind(1, rule.table).bind(2, key);
    const bool has_row = read.step();
    if (has_row && read.is_null(0)) {
      read.reset();
      return;  // made here and not sent yet: goes up whole
    }
    Json base = local;
    std::optional<Json> sent;
    if (has_row) {
      base = parse_object(read.column_text(0));
      if (!read.is_null(1)) sent = parse_object(read.column_text(1));
    }
    read.reset();
    bool marked = false;
    for (const std::string& field : kept) {
      auto b = base.find(field);
      const Json local_value = local.contains(field) ? local[field] : Json(nullptr);
      // A local change not yet sent travels on its own, against its own base.
      if (has_row && (b == base.end() || !json_equal(*b, local_value))) continue;
      base[field] = kConflictMarker;
      if (sent) (*sent)[field] = kConflictMarker;
      marked = true;
    }
    if (!marked) return;
    db::Stmt& write = cache_.get(
        "INSERT INTO sync_base (tbl, pk, base, sent) VALUES (?1, ?2, ?3, ?4)\n"
        "             ON CONFLICT (tbl, pk) DO UPDATE SET base = excluded.base, sent = excluded.sent");
    write.bind(1, rule.table).bind(2, key).bind(3, compact_json(base));
    if (sent) {
      write.bind(4, compact_json(*sent));
    } else {
      write.bind_null(4);
    }
    write.run();
    announced.emplace_back(std::string(rule.table), key);
  }

  // The next change set carries the row as a full row: no base, no sent copy.
  void announce_whole_row(const SyncTableRule& rule, const std::string& key) {
    db::Stmt& stmt = cache_.get(
        "INSERT INTO sync_base (tbl, pk, base, sent) VALUES (?1, ?2, NULL, NULL)\n"
        "             ON CONFLICT (tbl, pk) DO UPDATE SET base = NULL, sent = NULL");
    stmt.bind(1, rule.table).bind(2, key);
    stmt.run();
    announced.emplace_back(std::string(rule.table), key);
  }

  static Json parse_object(const std::string& text) {
    Json value;
    try {
      value = Json::parse(text);
    } catch (const Json::exception&) {
    }
    return value.is_object() ? value : Json::object();
  }

  void field_update(const SyncTableRule& rule, const std::string& key, const Json& taken) {
    std::string sets;
    int n = 0;
    for (auto it = taken.begin(); it != taken.end(); ++it) {
      if (n > 0) sets += ", ";
      sets += "\"" + it.key() + "\" = ?" + std::to_string(++n);
    }
    db::Stmt& stmt = cache_.get("UPDATE " + std::string(rule.table) + " SET " + sets + " WHERE " +
                                key_conditions(rule, n + 1));
    int index = 0;
    for (auto it = taken.begin(); it != taken.end(); ++it) bind_sql_value(stmt, ++index, json_to_sql_value(it.value()));
    bind_key_parts(stmt, split_key_text(rule.table, key), n + 1);
    stmt.run();
  }

  void merge_row(const SyncTableRule& rule, const Json& row, const std::optional<Json>& from,
                 const std::string& v, const Json& children) {
    const std::string key = row_key_text(rule, row);
    const std::string table(rule.table);
    std::optional<LocalRow> local = read_local_row(cache_, rule, key);
    if (!local) {
      db::Stmt& tomb = cache_.get("SELECT deleted_at FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2");
      tomb.bind(1, table).bind(2, key);
      std::optional<std::string> deleted_at;
      if (tomb.step()) deleted_at = json_value_text(column_value_to_json(tomb, 0)).value_or("");
      tomb.reset();
      // A change to a row this computer does not have: nothing to change.
      if (from) return;
      if (deleted_at && compare_versions(v, *deleted_at) <= 0) return;
      const Json incoming_kids = incoming_children(rule, children);
      Json incoming = row;
      if (table == "legal_case") renumber_clashing_case(incoming, key);
      insert_row(table, incoming);
      db::Stmt& clear = cache_.get("DELETE FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2");
      clear.bind(1, table).bind(2, key);
      clear.run();
      if (!rule.children.empty()) replace_child_rows(rule, key, incoming_kids);
      if (table == "attachment") queue_wanted_blob(incoming);
      ++counts.inserted;
      return;
    }

    const int c = compare_versions(v, local->version);
    const std::set<std::string_view> keys(rule.key_columns.begin(), rule.key_columns.end());
    Json taken = Json::object();
    std::vector<std::string> kept;  // fields changed on both computers whose local value stays
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (keys.count(it.key())) continue;
      auto l = local->row.find(it.key());
      const Json local_value = l == local->row.end() ? Json(nullptr) : *l;
      if (json_equal(local_value, it.value())) continue;
      bool take = false;
      bool decided = false;
      if (from) {
        auto f = from->find(it.key());
        if (f != from->end()) {
          if (is_hashed_base(*f)) {
            const std::string digest = util::to_hex(util::blake3(compact_json(local_value)));
            if ((*f)["$h"].get_ref<const std::string&>() == digest) take = decided = true;
          } else if (json_equal(*f, local_value)) {
            take = decided = true;
          }
        }
      }
      if (!decided) {
        if (c > 0) {
          take = true;
        } else if (c == 0) {
          take = compare_bytes(compact_json(it.value()), compact_json(local_value)) > 0;
        }
        if (!take) kept.push_back(it.key());
      }
      if (take) taken[it.key()] = it.value();
    }
    announce_kept_values(rule, key, local->row, kept);

    bool replace_children = false;
    Json incoming_kids;
    if (!rule.children.empty() && children.is_object() && !children.empty() && c >= 0) {
      incoming_kids = incoming_children(rule, children);
      const std::string a = child_rows_text(incoming_kids);
      const std::string b = child_rows_text(load_child_rows(cache_, rule, key));
      if (a != b) replace_children = c > 0 || compare_bytes(a, b) > 0;
    }
    if (taken.empty() && !replace_children) return;

    if (table == "legal_case" && taken.contains("number")) {
      Json overlaid = local->row;
      overlay_fields(overlaid, taken);
      renumber_clashing_case(overlaid, key);
      for (const char* field : {"number", "updated_at"}) {
        auto l = local->row.find(field);
        if (!overlaid.contains(field)) continue;
        if (l == local->row.end() || !json_equal(*l, overlaid[field])) taken[field] = overlaid[field];
      }
    }
    if (table == "archive") {
      auto deleted = taken.find("deleted_at");
      if (deleted != taken.end() && !deleted->is_null()) note_deleted_archive(key, local->row);
    }
    if (!taken.empty()) {
      field_update(rule, key, taken);
      update_sync_base_after_merge(rule, key, taken);
    }
    if (replace_children) replace_child_rows(rule, key, incoming_kids);
    if (table == "attachment" && taken.contains("blob")) {
      Json overlaid = local->row;
      overlay_fields(overlaid, taken);
      queue_wanted_blob(overlaid);
    }
    ++counts.updated;
  }

  db::Db& db_;
  std::string now_;
  fs::path vault_dir_;
  std::optional<std::int64_t> merged_until_;
  StmtCache cache_;
  std::map<std::string, std::map<std::string, ColumnKind>, std::less<>> kinds_;
};

}  // namespace

void merge_event_log_entries(db::Db& db, std::string_view now, const Json& row,
                             const std::optional<std::string>& origin_in) {
  auto text_of = [&](const char* column) -> std::optional<std::string> {
    auto it = row.find(column);
    if (it == row.end()) return std::nullopt;
    return json_value_text(*it);
  };
  std::optional<std::string> origin = origin_in ? origin_in : text_of("hash");
  if (!origin) return;
  {
    db::Stmt known = db.prepare(
        "SELECT EXISTS (SELECT 1 FROM event_log WHERE hash = ?1) OR "
        "EXISTS (SELECT 1 FROM sync_event_origin WHERE origin = ?1)");
    known.bind(1, *origin);
    known.step();
    if (known.column_int64(0) != 0) return;
  }
  eventlog::NewEvent event;
  event.kind = text_of("kind").value_or("");
  event.archive_id = text_of("archive_id");
  event.session_id = text_of("session_id");
  event.ref_id = text_of("ref_id");
  event.payload = nullptr;
  if (std::optional<std::string> payload = text_of("payload")) {
    if (auto parsed = eventlog::parse_stored_json(*payload)) event.payload = std::move(*parsed);
  }
  const std::string at = text_of("at").value_or(std::string(now));
  const std::int64_t seq = eventlog::append_event(db, at, event);
  db::Stmt insert = db.prepare("INSERT INTO sync_event_origin (origin, seq) VALUES (?1, ?2)");
  insert.bind(1, *origin).bind(2, seq);
  insert.run();
}

std::optional<std::int64_t> last_merged_log_entry(db::Db& db) {
  db::Stmt stmt = db.prepare("SELECT max(seq) FROM sync_event_origin");
  if (!stmt.step() || stmt.is_null(0)) return std::nullopt;
  return stmt.column_int64(0);
}

MergeCounts merge_change_set(db::Db& db, std::span<const std::uint8_t> body, std::string_view now,
                             const fs::path& vault_dir, InflateLimits limits,
                             std::optional<std::int64_t> merged_until, std::string_view sender) {
  db::Tx tx(db, db::Tx::Mode::Deferred);
  db.exec("PRAGMA defer_foreign_keys = ON; UPDATE sync_meta SET applying = 1;");
  MergeCounts counts;
  {
    Merger merger(db, now, vault_dir, merged_until);
    RecordReader reader(body, limits);
    // One record at a time, each applied before the next line is read.
    while (std::optional<std::string> line = reader.next_line()) merger.apply(parse_record(*line));
    for (const std::string& id : merger.requeue) {
      db::Stmt del = db.prepare("DELETE FROM sync_dirty WHERE tbl = 'legal_case' AND pk = ?1");
      del.bind(1, id);
      del.run();
      db::Stmt ins = db.prepare("INSERT INTO sync_dirty (tbl, pk) VALUES ('legal_case', ?1)");
      ins.bind(1, id);
      ins.run();
    }
    for (const auto& [table, key] : merger.announced) {
      db::Stmt del = db.prepare("DELETE FROM sync_dirty WHERE tbl = ?1 AND pk = ?2");
      del.bind(1, table).bind(2, key);
      del.run();
      db::Stmt ins = db.prepare("INSERT INTO sync_dirty (tbl, pk) VALUES (?1, ?2)");
      ins.bind(1, table).bind(2, key);
      ins.run();
    }
    counts = merger.counts;
  }
  if (!sender.empty()) keep_lost_work(db, sender, counts.deleted_with_work);
  db.exec("UPDATE sync_meta SET applying = 0");
  tx.commit();
  return counts;
}

}  // namespace pendrel::sync
