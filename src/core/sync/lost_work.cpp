/*
 * Keeps, lists and removes the warnings that merge_change_set gathers in deleted_with_work, all in
 * one local table. Only keep_lost_work creates that table, so reading and dismissing check for it
 * first and take its absence as no warnings. The merge calls keep_lost_work before its commit, so
 * warnings and deletions land together or not at all.
 */
#include "core/sync/lost_work.h"

namespace pendrel::sync {

namespace {

// Made when first needed: data where no deletion ever hid work has no such table, and older
// programs never see it. The rowid keeps the order in which the warnings were told.
constexpr std::string_view kCreateSql = R"sql(
CREATE TABLE IF NOT EXISTS local_lost_work (
  device TEXT NOT NULL,
  archive_id TEXT NOT NULL,
  name TEXT NOT NULL,
  sessions INTEGER NOT NULL,
  billed_minutes INTEGER NOT NULL,
  notes INTEGER NOT NULL,
  documents INTEGER NOT NULL,
  UNIQUE (device, archive_id)
);
)sql";

}  // namespace

void keep_lost_work(db::Db& db, std::string_view device, const std::vector<DeletedArchiveWork>& works) {
  if (works.empty()) return;
  db.exec(kCreateSql);
  db::Stmt keep = db.prepare(
      "INSERT INTO local_lost_work (device, archive_id, name, sessions, billed_minutes, notes, documents) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (device, archive_id) DO NOTHING");
  for (const DeletedArchiveWork& work : works) {
    keep.bind_all(device, work.archive_id, work.name, static_cast<std::int64_t>(work.sessions), work.billed_minutes,
                  static_cast<std::int64_t>(work.notes), static_cast<std::int64_t>(work.documents))
        .run();
    // SQLite takes new bindings on a statement that has run only after a reset.
    keep.reset();
  }
}

std::vector<LostWork> kept_lost_work(db::Db& db) {
  std::vector<LostWork> kept;
  if (!db::table_exists(db, "local_lost_work")) return kept;
  // A new row gets the highest rowid plus one, so order survives dismissals: with 1, 2, 3 kept and
  // 3 dismissed, the next warning is 3 again, still last.
  db::Stmt read = db.prepare(
      "SELECT device, archive_id, name, sessions, billed_minutes, notes, documents FROM local_lost_work "
      "ORDER BY rowid");
  while (read.step()) {
    LostWork lost;
    lost.device = read.column_text(0);
    lost.work.archive_id = read.column_text(1);
    lost.work.name = read.column_text(2);
    lost.work.sessions = static_cast<std::uint64_t>(read.column_int64(3));
    lost.work.billed_minutes = read.column_int64(4);
    lost.work.notes = static_cast<std::uint64_t>(read.column_int64(5));
    lost.work.documents = static_cast<std::uint64_t>(read.column_int64(6));
    kept.push_back(std::move(lost));
  }
  return kept;
}

bool dismiss_lost_work(db::Db& db, std::string_view device, std::string_view archive_id) {
  if (!db::table_exists(db, "local_lost_work")) return false;
  db.prepare("DELETE FROM local_lost_work WHERE device = ?1 AND archive_id = ?2").bind_all(device, archive_id).run();
  // Read straight after the DELETE, since another write would change the count; the UNIQUE pair
  // makes it 0 or 1.
  return db.changes() > 0;
}

void drop_lost_work_of_copy(db::Db& db, std::string_view schema) {
  // A schema name cannot be a bound parameter, so it is quoted into the text.
  db.exec("DROP TABLE IF EXISTS \"" + std::string(schema) + "\".local_lost_work;");
}

}  // namespace pendrel::sync
