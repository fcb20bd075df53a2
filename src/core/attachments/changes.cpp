/*
 * Copies, moves and soft-deletes attachment rows. Each operation first reads the live row, because
 * that row tells which archive the session has to be open on, and then writes the change and its
 * log entry through one transaction. Copy and move also check the target case and answer with the
 * row as read back after the commit.
 */
#include "core/attachments/changes.h"

#include "core/attachments/annotations.h"
#include "core/cases/cases.h"
#include "core/db/read_back.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::attachments {

namespace {

}  // namespace

Attachment copy_attachment(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id) {
  db::Db& db = access.open();
  const Attachment source = read_attachment(db, id);
  const std::string session_id = access.require_session_on(source.archive_id);
  cases::require_case_in_archive(db, source.archive_id, case_id);
  const std::string new_id = util::new_id();
  const std::string now = access.now();
  {
    // The inner block ends the transaction object before the row is read back below.
    db::Tx tx(db);
    // The blob and wrapped key go from row to row inside the database, since Attachment does not
    // carry them. The session is the current one, not the source's, and ?5 fills both time stamps.
    db.prepare(
          "INSERT INTO attachment (id, archive_id, case_id, session_id, kind, filename, mime, size, blake3, blob, "
          "wrapped_key, created_at, updated_at)\n"
          "SELECT ?2, archive_id, ?3, ?4, kind, filename, mime, size, blake3, blob, wrapped_key, ?5, ?5 "
          "FROM attachment WHERE id = ?1")
        .bind_all(id, new_id, case_id, session_id, now)
        .run();
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::attachment_copied),
                             .archive_id = source.archive_id,
                             .session_id = session_id,
                             .ref_id = new_id,
                             .payload = {{"source", std::string(id)}, {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  // The copy is committed by now, so the second function offers the same answer built from known
  // values. The annotation count is 0 because annotations hang on the source's id.
  return db::read_back_or([&] { return read_attachment(db, new_id); }, [&] {
    Attachment written = source;
    written.id = new_id;
    written.case_id = case_id;
    written.created_at = now;
    written.annotation_count = 0;
    return written;
  });
}

Attachment move_attachment(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id) {
  db::Db& db = access.open();
  const Attachment stored = read_attachment(db, id);
  const std::string session_id = access.require_session_on(stored.archive_id);
  cases::require_case_in_archive(db, stored.archive_id, case_id);
  // Two empty optionals compare equal, so moving from the archive in general to the archive in
  // general also stops here.
  if (stored.case_id == case_id) return stored;
  const std::string now = access.now();
  {
    db::Tx tx(db);
    db.prepare("UPDATE attachment SET case_id = ?2, updated_at = ?3 WHERE id = ?1").bind_all(id, case_id, now).run();
    // The "from" value comes from the row as read before the update; either side is null when it
    // means the archive in general.
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::attachment_moved),
                             .archive_id = stored.archive_id,
                             .session_id = session_id,
                             .ref_id = std::string(id),
                             .payload = {{"from", util::json_or_null<nlohmann::json>(stored.case_id)}, {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  // Correcting case_id is enough for the fallback: the update also changes updated_at, but
  // Attachment has no such field.
  return db::read_back_or([&] { return read_attachment(db, id); }, [&] {
    Attachment written = stored;
    written.case_id = case_id;
    return written;
  });
}

void delete_attachment(const cases::Access& access, std::string_view id) {
  db::Db& db = access.open();
  const Attachment stored = read_attachment(db, id);
  const std::string session_id = access.require_session_on(stored.archive_id);
  db::Tx tx(db);
  // Runs inside the transaction opened just above, so the stamp and the entry are committed
  // together.
  soft_delete_row(db, "UPDATE attachment SET deleted_at = ?2 WHERE id = ?1", id, access.now());
  eventlog::log_event_now(&db, access.clock,
                          {.kind = std::string(eventlog::kinds::attachment_deleted),
                           .archive_id = stored.archive_id,
                           .session_id = session_id,
                           .ref_id = std::string(id)});
  tx.commit();
}

}  // namespace pendrel::attachments
