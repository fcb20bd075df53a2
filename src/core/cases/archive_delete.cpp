/*
 * Checks the password, then the number of ids, then each named archive before the transaction
 * begins, so a refusal has nothing to roll back; a second loop over the same distinct ids marks
 * and logs them.
 */
#include "core/cases/archive_delete.h"

#include <set>

#include "core/cases/archives.h"
#include "core/eventlog/event_log.h"
#include "core/keys/key_file.h"
#include "core/util/app_error.h"

namespace pendrel::cases {

std::int64_t delete_archives(const Access& access, const std::filesystem::path& key_file,
                             const std::vector<std::string>& ids, std::string_view password) {
  {
    keys::KeyFile file = keys::read_key_file(key_file);
    // Only the success of the unwrap counts: a wrong password throws here, before the database is
    // opened.
    util::SecretBytes proof = keys::unwrap_key_with_password(file, password);
    proof.clear();
  }
  if (ids.empty() || ids.size() > kMaxArchivesPerDelete) throw AppError::validation("nothing to delete");
  db::Db& db = access.open();

  // The same id named twice is one archive: deleted and logged once.
  std::vector<std::string_view> unique;
  // Views into `ids`, which outlives both containers; the vector keeps the caller's order for the
  // log.
  std::set<std::string_view> seen;
  for (const std::string& id : ids) {
    if (seen.insert(id).second) unique.push_back(id);
  }
  db::Stmt open_sessions = db.prepare("SELECT count(*) FROM session WHERE archive_id = ?1 AND closed_at IS NULL");
  for (std::string_view id : unique) {
    read_archive_row(db, id);
    open_sessions.reset();
    open_sessions.bind(1, id);
    open_sessions.step();
    if (open_sessions.column_int64(0) > 0) throw AppError::session_already_open();
  }
  std::string now = access.now();
  std::int64_t deleted = 0;
  db::Tx tx(db);
  db::Stmt mark = db.prepare("UPDATE archive SET deleted_at = ?2 WHERE id = ?1 AND deleted_at IS NULL");
  for (std::string_view id : unique) {
    mark.reset();
    mark.bind_all(id, now);
    mark.run();
    // Read before append_event writes its own row, since the count is that of the latest
    // statement.
    deleted += db.changes();
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::archive_deleted), .archive_id = std::string(id)});
  }
  tx.commit();
  return deleted;
}

}  // namespace pendrel::cases
