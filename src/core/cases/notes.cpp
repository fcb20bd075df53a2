/*
 * Stores, changes, deletes and lists notes in the database. A write first checks the session and
 * its input, then makes its row changes and its event log entry in one transaction, so a failure
 * part way leaves neither. Creating and updating add a revision row in that same transaction and
 * end by reading the note back through read_note, so the caller gets the stored values and a fresh
 * revision count. Deleting only stamps the row, and the live reads filter on that stamp.
 */
#include "core/cases/notes.h"

#include "core/cases/cases.h"
#include "core/cases/json_fields.h"
#include "core/util/text.h"
#include "core/db/read_row.h"
#include "core/eventlog/event_log.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::cases {

namespace {

// The revision count is computed on each read, not stored, so a new revision row needs no counter
// update. Callers append their own WHERE clause and refer to the note table as n.
constexpr std::string_view kNoteColumns =
    "SELECT n.id, n.archive_id, n.body, n.created_at, n.updated_at, "
    "(SELECT count(*) FROM note_revision WHERE note_id = n.id), n.case_id FROM note n ";

// Read as the screen shows them: a value of another type (a damaged row) is shown as damaged.
Note map_note_row(const db::Stmt& row) {
  Note note;
  // The arguments follow the column order of kNoteColumns, which is why case_id comes last
  // although Note declares it third. Change both together.
  db::read_shown_row(row, note.id, note.archive_id, note.body, note.created_at, note.updated_at, note.revision_count,
               note.case_id);
  return note;
}

// Opens no transaction itself: the callers run it inside theirs, next to the change of the note
// row.
void insert_revision(db::Db& db, std::string_view id, std::string_view note_id, std::string_view session_id,
                     std::string_view body, std::string_view now) {
  db.prepare("INSERT INTO note_revision (id, note_id, session_id, body, created_at) VALUES (?1, ?2, ?3, ?4, ?5)")
      .bind_all(id, note_id, session_id, body, now)
      .run();
}

}  // namespace

Note read_note(db::Db& db, std::string_view note_id) {
  // A deleted note is answered just like an unknown id, so update_note and delete_note refuse it
  // too.
  db::Stmt row = db.prepare(std::string(kNoteColumns) + "WHERE n.id = ?1 AND n.deleted_at IS NULL");
  row.bind(1, note_id);
  if (!row.step()) throw AppError::not_found("note");
  return map_note_row(row);
}

Note create_note(const Access& access, std::string_view archive_id, const std::optional<std::string>& case_id,
                 std::string_view body) {
  std::string session_id = access.require_session_on(archive_id);
  db::Db& db = access.open();
  // Runs before the body check, so a bad case is reported even when the body is also bad.
  require_case_in_archive(db, archive_id, case_id);
  std::string text = util::check_required_text("body", body, kNoteBodyLimit);
  // One reading of the clock serves the note, its revision and the log entry, so their times
  // agree.
  std::string now = access.now();
  std::string note_id = util::new_id();
  std::string revision_id = util::new_id();
  {
    db::Tx tx(db);
    // ?4 is used twice, so created_at and updated_at start equal; case_id is therefore ?5 although
    // it is the sixth column.
    db.prepare("INSERT INTO note (id, archive_id, body, created_at, updated_at, case_id) VALUES (?1, ?2, ?3, ?4, ?4, ?5)")
        .bind_all(note_id, archive_id, text, now, case_id)
        .run();
    insert_revision(db, revision_id, note_id, session_id, text, now);
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::note_created),
                            .archive_id = std::string(archive_id),
                            .session_id = session_id,
                            .ref_id = note_id,
                            .payload = {{"revision_id", revision_id}}});
    tx.commit();
  }
  return read_note(db, note_id);
}

Note update_note(const Access& access, std::string_view note_id, std::string_view body) {
  // The note has to be read first because the session is checked against its archive. A missing
  // note is thus reported as not found even when no session is open.
  Note note = read_note(access.open(), note_id);
  std::string session_id = access.require_session_on(note.archive_id);
  std::string text = util::check_required_text("body", body, kNoteBodyLimit);
  // Compared after trimming and after the session check: with "first" stored, "  first \n" returns
  // here without a revision, a log entry or a new updated_at, but still needs an open session.
  if (text == note.body) return note;
  std::string now = access.now();
  std::string revision_id = util::new_id();
  db::Db& db = access.open();
  {
    db::Tx tx(db);
    insert_revision(db, revision_id, note_id, session_id, text, now);
    db.prepare("UPDATE note SET body = ?2, updated_at = ?3 WHERE id = ?1").bind_all(note_id, text, now).run();
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::note_revised),
                            .archive_id = note.archive_id,
                            .session_id = session_id,
                            .ref_id = std::string(note_id),
                            .payload = {{"revision_id", revision_id}}});
    tx.commit();
  }
  return read_note(db, note_id);
}

void delete_note(const Access& access, std::string_view note_id) {
  db::Db& db = access.open();
  Note note = read_note(db, note_id);
  std::string session_id = access.require_session_on(note.archive_id);
  std::string now = access.now();
  db::Tx tx(db);
  // Leaves updated_at and the revision rows untouched. The log entry below has no payload, as no
  // revision is written.
  db.prepare("UPDATE note SET deleted_at = ?2 WHERE id = ?1").bind_all(note_id, now).run();
  eventlog::append_event(db, now,
                         {.kind = std::string(eventlog::kinds::note_deleted),
                          .archive_id = note.archive_id,
                          .session_id = session_id,
                          .ref_id = std::string(note_id)});
  tx.commit();
}

std::vector<Note> list_notes_of_archive(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter) {
  // The alias passed here must match the one in kNoteColumns, since the condition is joined to
  // that query.
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "n");
  db::Stmt rows = db.prepare(std::string(kNoteColumns) + "WHERE n.archive_id = ?1 AND n.deleted_at IS NULL AND " +
                             condition.sql + "\nORDER BY n.updated_at DESC, n.id DESC");
  rows.bind(1, archive_id);
  // Bound only when the filter carries a value: SQLite refuses to bind a parameter that the
  // statement does not have.
  if (condition.value) rows.bind(2, *condition.value);
  std::vector<Note> out;
  while (rows.step()) out.push_back(map_note_row(rows));
  return out;
}

std::vector<NoteRevision> note_revisions(db::Db& db, std::string_view note_id) {
  // Never looks at the note table, so a deleted note still lists its versions. The id settles the
  // order of versions saved at the same time.
  db::Stmt rows = db.prepare(
      "SELECT id, note_id, session_id, body, created_at FROM note_revision WHERE note_id = ?1 "
      "ORDER BY created_at, id");
  rows.bind(1, note_id);
  std::vector<NoteRevision> out;
  while (rows.step()) {
    out.push_back({rows.shown_text(0), rows.shown_text(1), rows.shown_text(2), rows.shown_text(3),
                   rows.shown_text(4)});
  }
  return out;
}

nlohmann::ordered_json note_to_json(const Note& note) {
  // An ordered object keeps the keys in the order they are assigned, so moving a line changes the
  // output text.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = note.id;
  out["archive_id"] = note.archive_id;
  out["case_id"] = util::json_or_null(note.case_id);
  out["body"] = note.body;
  out["created_at"] = note.created_at;
  out["updated_at"] = note.updated_at;
  out["revision_count"] = note.revision_count;
  return out;
}

nlohmann::ordered_json note_revision_to_json(const NoteRevision& revision) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = revision.id;
  out["note_id"] = revision.note_id;
  out["session_id"] = revision.session_id;
  out["body"] = revision.body;
  out["created_at"] = revision.created_at;
  return out;
}

}  // namespace pendrel::cases
