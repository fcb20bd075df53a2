/*
 * Turns local edits into one outgoing change set and settles the sync tables once it is uploaded.
 * build_change_set takes the highest queue id, lets Builder turn either the queued rows or every
 * synced row into records for a RecordWriter, seals the finished body into a file and commits.
 * While rows are read, a copy of each row that has a sync_base entry is kept there as `sent`.
 * finish_change_set_upload must later be given the same queue id: it removes the queue up to it
 * and promotes `sent` to `base`, which write_diff compares against in the next build.
 */
#include "core/sync/build.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_set>

#include "core/db/keyed.h"
#include "core/sync/blobs.h"
#include "core/sync/row_access.h"
#include "core/sync/rules.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"

namespace pendrel::sync {

namespace fs = std::filesystem;

namespace {

// An old value whose compact text is longer than this travels as its hash.
constexpr std::size_t kMaxPlainBaseText = 200;

struct Builder {
  StmtCache& cache;
  RecordWriter& writer;

  // Removes `_v` from the row as well as returning it, so it must run before the row is compared
  // or moved into a record; otherwise `_v` would travel as a column.
  std::optional<std::string> take_version(Json& row) {
    auto it = row.find("_v");
    if (it == row.end()) return std::nullopt;
    std::optional<std::string> v = json_value_text(*it);
    row.erase(it);
    return v;
  }

  void note_blob(const Json& row) {
    auto blob = row.find("blob");
    if (blob == row.end() || !blob->is_string()) return;
    const std::string& name = blob->get_ref<const std::string&>();
    // A name that cannot be a vault file is never offered (a row merged from elsewhere may
    // carry one); the row itself still travels.
    if (is_blob_name(name)) writer.add_blob(name);
  }

  // A plain UPDATE, so a row without a sync_base entry stays without one. The text stored here is
  // what write_diff parses as the base if the row changes again before the upload is confirmed.
  void store_sent(const SyncTableRule& rule, const std::string& key, const Json& row) {
    db::Stmt& stmt = cache.get("UPDATE sync_base SET sent = ?3 WHERE tbl = ?1 AND pk = ?2");
    stmt.bind(1, rule.table).bind(2, key).bind(3, compact_json(row));
    stmt.run();
  }

  void write_full_row(const SyncTableRule& rule, Json row, const std::string& key) {
    Record r;
    r.t = std::string(rule.table);
    std::optional<std::string> v = take_version(row);
    // The version is taken out of the row for every kind, but only Versioned tables send it as
    // `v`.
    if (rule.kind == TableKind::Versioned) r.v = v;
    if (rule.kind == TableKind::ActivityLog) {
      db::Stmt& stmt = cache.get("SELECT origin FROM sync_event_origin WHERE seq = ?1");
      bind_key_parts(stmt, split_key_text(rule.table, key));
      // A stored origin wins; an event without one is identified by its own hash.
      if (stmt.step() && !stmt.is_null(0)) {
        r.origin = stmt.column_text(0);
      } else if (auto hash = row.find("hash"); hash != row.end() && hash->is_string()) {
        r.origin = hash->get<std::string>();
      }
    }
    if (!rule.children.empty()) r.children = load_child_rows(cache, rule, key);
    if (rule.table == "attachment") {
      // The row of a deleted attachment still travels, but its file is not offered.
      auto deleted = row.find("deleted_at");
      if (deleted == row.end() || deleted->is_null()) note_blob(row);
    }
    r.row = std::move(row);
    writer.write(r);
  }

  // Sends only the columns that differ from the base, with their old values in `from`. If nothing
  // differs and the table has no children, no record is written.
  void write_diff(const SyncTableRule& rule, Json row, const std::string& key, const std::string& base_text) {
    Record r;
    r.t = std::string(rule.table);
    r.v = take_version(row);
    Json base;
    try {
      base = Json::parse(base_text);
    } catch (const Json::exception&) {
    }
    // A base that cannot be parsed, or is not an object, counts as empty. Every old value is then
    // null, so each non-null column is sent as changed.
    if (!base.is_object()) base = Json::object();
    std::set<std::string_view> keys(rule.key_columns.begin(), rule.key_columns.end());
    Json changed = Json::object();
    Json from = Json::object();
    for (auto it = row.begin(); it != row.end(); ++it) {
      if (keys.count(it.key())) continue;
      auto b = base.find(it.key());
      // A column the base does not know counts as null, so a null value in it is no change.
      const Json old = b == base.end() ? Json(nullptr) : *b;
      if (json_equal(old, it.value())) continue;
      changed[it.key()] = it.value();
      std::string old_text = compact_json(old);
      // The size is that of the JSON text, quotes included: a name of 250 plain letters gives 252
      // bytes and travels as a hash, one of 150 gives 152 and travels as it is.
      if (old_text.size() > kMaxPlainBaseText) {
        from[it.key()] = Json::object({{"$h", util::to_hex(util::blake3(old_text))}});
      } else {
        from[it.key()] = old;
      }
    }
    // Child rows are not part of this comparison, so a table with children sends a record even
    // when its own columns are equal; a changed child row would otherwise be lost.
    if (changed.empty() && rule.children.empty()) return;
    if (rule.table == "attachment" && changed.contains("blob")) note_blob(changed);
    // The key columns are added only after the emptiness test, because they identify the row and
    // must not count as a change.
    for (std::string_view k : rule.key_columns) changed[std::string(k)] = row[std::string(k)];
    if (!rule.children.empty()) r.children = load_child_rows(cache, rule, key);
    r.row = std::move(changed);
    r.from = std::move(from);
    writer.write(r);
  }

  void write_tombstone(std::string table, std::string key, std::string at) {
    Record r;
    r.t = std::move(table);
    r.gone = std::move(key);
    r.at = std::move(at);
    writer.write(r);
  }
};

// Used by the full push, which sends every tombstone whether or not its row is queued. A value
// that yields no text is sent as an empty string.
void write_tombstone_records(db::Db& db, Builder& builder) {
  db::Stmt stmt = db.prepare("SELECT tbl, pk, deleted_at FROM sync_tombstone");
  while (stmt.step()) {
    builder.write_tombstone(json_value_text(column_value_to_json(stmt, 0)).value_or(""),
                            json_value_text(column_value_to_json(stmt, 1)).value_or(""),
                            json_value_text(column_value_to_json(stmt, 2)).value_or(""));
  }
}

// Records come out in the order of sync_table_rules, and by queue id within a table, not in
// overall queue order. Queue entries for a table without a rule produce nothing.
void build_ordinary(db::Db& db, StmtCache& cache, Builder& builder, std::int64_t upto) {
  std::map<std::string, std::vector<std::string>, std::less<>> queued;
  {
    db::Stmt stmt = db.prepare("SELECT tbl, pk FROM sync_dirty WHERE id <= ?1 ORDER BY id");
    stmt.bind(1, upto);
    while (stmt.step()) queued[stmt.column_text(0)].push_back(stmt.column_text(1));
  }
  for (const SyncTableRule& rule : sync_table_rules()) {
    auto keys = queued.find(rule.table);
    if (keys == queued.end()) continue;
    const std::string read_sql = select_row_prefix(rule) + " WHERE " + key_conditions(rule);
    for (const std::string& key : keys->second) {
      std::vector<Json> rows = query_rows_as_json(cache, read_sql, split_key_text(rule.table, key));
      // The row is gone: its tombstone is sent if there is one. An entry with neither row nor
      // tombstone is skipped, and leaves the queue with the rest.
      if (rows.empty()) {
        db::Stmt& tomb = cache.get("SELECT deleted_at FROM sync_tombstone WHERE tbl = ?1 AND pk = ?2");
        tomb.bind(1, rule.table).bind(2, key);
        if (tomb.step()) builder.write_tombstone(std::string(rule.table), key, tomb.column_text(0));
        continue;
      }
      Json row = std::move(rows.front());
      db::Stmt& base = cache.get("SELECT base FROM sync_base WHERE tbl = ?1 AND pk = ?2");
      base.bind(1, rule.table).bind(2, key);
      // Three cases follow: no sync_base entry sends the full row and keeps no copy; an entry with
      // a NULL base keeps a copy and sends the full row; an entry with base text keeps a copy and
      // sends the difference.
      if (!base.step()) {
        builder.write_full_row(rule, std::move(row), key);
        continue;
      }
      std::optional<std::string> base_text = base.opt_text(0);
      // The base text has been copied out by now, since a column value does not outlive the reset.
      // Resetting also ends the read of sync_base before store_sent updates that table.
      base.reset();
      Json sent = row;
      sent.erase("_v");
      builder.store_sent(rule, key, sent);
      if (!base_text) {
        builder.write_full_row(rule, std::move(row), key);
      } else {
        builder.write_diff(rule, std::move(row), key, *base_text);
      }
    }
  }
}

void build_full(db::Db& db, Builder& builder) {
  std::unordered_set<std::string> based;
  {
    // Loaded once, so that the loop below needs no lookup per row. The zero byte keeps pairs apart
    // that would otherwise join to the same text, such as "ab" + "c" and "a" + "bc".
    db::Stmt stmt = db.prepare("SELECT tbl, pk FROM sync_base");
    while (stmt.step()) based.insert(stmt.column_text(0) + '\0' + stmt.column_text(1));
  }
  for (const SyncTableRule& rule : sync_table_rules()) {
    db::Stmt stmt = db.prepare(select_row_prefix(rule));
    while (stmt.step()) {
      Json row = row_object(stmt);
      const std::string key = row_key_text(rule, row);
      if (based.count(std::string(rule.table) + '\0' + key)) {
        // A full push needs the copy too: if the row changes during the upload, the next build
        // compares it with what was sent here.
        Json sent = row;
        sent.erase("_v");
        builder.store_sent(rule, key, sent);
      }
      builder.write_full_row(rule, std::move(row), key);
    }
  }
  write_tombstone_records(db, builder);
}

}  // namespace

bool has_open_session(db::Db& db) {
  db::Stmt stmt = db.prepare("SELECT EXISTS (SELECT 1 FROM session WHERE closed_at IS NULL)");
  stmt.step();
  return stmt.column_int64(0) != 0;
}

bool has_unsent_changes(db::Db* db) {
  if (db == nullptr) throw AppError::locked();
  db::Stmt stmt = db->prepare("SELECT EXISTS (SELECT 1 FROM sync_dirty)");
  stmt.step();
  return stmt.column_int64(0) != 0;
}

std::optional<BuiltChangeSet> build_change_set(db::Db& db, std::span<const std::uint8_t, 32> database_key,
                                               const BuildRequest& request) {
  if (has_open_session(db)) throw AppError::session_already_open();
  // One transaction: a consistent view of the rows and the queue, and the "sent" copies
  // written in one go.
  db::Tx tx(db, db::Tx::Mode::Immediate);
  // Changes queued after this point get a higher id and stay for the next build. A full push takes
  // the number as well, because the rows it reads already contain the queued changes. An empty
  // queue gives 0.
  std::int64_t upto = 0;
  {
    db::Stmt stmt = db.prepare("SELECT coalesce(max(id), 0) FROM sync_dirty");
    stmt.step();
    upto = stmt.column_int64(0);
  }
  RecordWriter writer;
  {
    // The block ends the cached statements before either commit below.
    StmtCache cache(db);
    Builder builder{cache, writer};
    if (request.full) {
      build_full(db, builder);
    } else {
      build_ordinary(db, cache, builder, upto);
    }
  }
  if (writer.records() == 0) {
    // finish_change_set_upload opens its own transaction, so this one has to be closed first. With
    // no record there is no upload to wait for, and the queue can be settled now.
    tx.commit();
    finish_change_set_upload(&db, upto);
    return std::nullopt;
  }
  BuiltChangeSet built;
  built.blobs.assign(writer.blobs().begin(), writer.blobs().end());
  built.records = writer.records();
  built.upto = upto;
  built.full = request.full;
  const std::vector<std::uint8_t> body = writer.finish();

  std::error_code ec;
  fs::create_directories(request.work_dir, ec);
  if (ec) throw AppError::io("cannot create " + request.work_dir.string() + ": " + ec.message(), is_disk_full_errno(ec.value()));

  Header header;
  header.format = std::string(kChangeSetFormat);
  header.version = kChangeSetVersion;
  header.schema_version = db::read_schema_version(db);
  header.app_version = request.app_version;
  header.device = request.device;
  header.created_at = request.created_at;
  header.full = request.full;
  header.records = built.records;
  header.base_seq = request.base_seq;
  built.path = request.work_dir / std::string(kChangesOutName);
  // Sealing comes before the commit, so if it throws, the `sent` copies are not committed.
  vault::seal_part(built.path, header, body, database_key);
  tx.commit();
  return built;
}

BuildOutcome build_change_set_task(db::Db* db, std::span<const std::uint8_t, 32> database_key,
                                   const BuildRequest& request) {
  if (!db) throw AppError::locked();
  if (has_open_session(*db)) return {BuildOutcome::Kind::SessionOpen, std::nullopt};
  std::optional<BuiltChangeSet> built = build_change_set(*db, database_key, request);
  if (!built) return {BuildOutcome::Kind::NothingToSend, std::nullopt};
  std::vector<std::string> names;
  // A full push lists the files from the attachment table itself; an ordinary one offers just the
  // names its records noted.
  if (request.full) {
    db::Stmt stmt = db->prepare("SELECT DISTINCT blob FROM attachment WHERE deleted_at IS NULL ORDER BY blob");
    while (stmt.step()) {
      if (stmt.column_type(0) != db::Type::Text) continue;
      std::string name = stmt.column_text(0);
      if (is_blob_name(name)) names.push_back(std::move(name));
    }
  } else {
    names = built->blobs;
  }
  for (std::string& name : names) {
    // The path is worked out first because the next line moves the name away.
    fs::path path = checked_vault_blob_path(request.data_dir, name);
    built->files.emplace_back(std::move(name), std::move(path));
  }
  return {BuildOutcome::Kind::Built, std::move(built)};
}

void finish_change_set_upload(db::Db* db, std::int64_t upto) {
  if (!db) throw AppError::locked();
  db::Tx tx(*db, db::Tx::Mode::Immediate);
  // The queue is trimmed first, because both statements below read what is left of it as "changed
  // again since the build". Say a row was sent with `upto` 5 and edited again as id 6: entry 6
  // survives, so its sent copy becomes the base. A row with no entry left loses its base. An entry
  // whose `sent` is NULL keeps the base it has.
  db::Stmt del = db->prepare("DELETE FROM sync_dirty WHERE id <= ?1");
  del.bind(1, upto);
  del.run();
  db->exec(R"sql(
    UPDATE sync_base SET base = sent, sent = NULL
      WHERE sent IS NOT NULL
        AND EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = sync_base.tbl AND d.pk = sync_base.pk);
    DELETE FROM sync_base
      WHERE NOT EXISTS (SELECT 1 FROM sync_dirty d WHERE d.tbl = sync_base.tbl AND d.pk = sync_base.pk);
  )sql");
  tx.commit();
}

}  // namespace pendrel::sync
