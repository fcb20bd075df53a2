/*
 * Opens a work session on an archive, finds the one still open, keeps its heartbeat fresh and lets
 * it be left without billing. The database row says whether a session is open, while
 * state.current() says which one belongs to this run; an open row that is not current is an orphan
 * and has to be dealt with before a new session can be opened. The heartbeat matters because it is
 * the end time an orphan falls back on.
 */
#include "core/work/open_session.h"

#include <fmt/format.h>

#include "core/eventlog/event_log.h"
#include "core/util/ids.h"
#include "core/work/unbilled_close.h"

namespace pendrel::work {

namespace {

// The display name of the live archive with that id.
std::string live_archive_name(db::Db& db, std::string_view archive_id) {
  db::Stmt stmt =
      db.prepare("SELECT display_name FROM archive WHERE id = ?1 AND deleted_at IS NULL");
  stmt.bind(1, archive_id);
  if (!stmt.step()) throw AppError::not_found("archive");
  // As the archive list shows it: a damaged name does not keep the archive from opening.
  return stmt.shown_text(0);
}

}  // namespace

// Prefers the current session and otherwise takes the open one with the oldest opening. The
// archive name is selected after the session columns, so its index is kSessionColumnCount and it
// has to stay last in the list.
std::optional<OpenSession> find_open_session(const WorkState& state) {
  db::Db& db = state.open_db();
  const std::optional<std::string>& current = state.current();
  db::Stmt stmt = db.prepare(fmt::format(
      "SELECT {}, (SELECT display_name FROM archive WHERE id = s.archive_id) "
      "FROM session s WHERE closed_at IS NULL ORDER BY (id = ?1) DESC, opened_at ASC LIMIT 1",
      kSessionColumns));
  stmt.bind(1, current.value_or(std::string()));
  if (!stmt.step()) return std::nullopt;
  OpenSession open;
  open.session = map_session_row(stmt);
  // A session whose archive row is gone still has to be closed; its name is then empty.
  open.archive_name = stmt.shown_opt_text(kSessionColumnCount).value_or(std::string());
  open.orphaned = !current || *current != open.session.id;
  // The record of a close without billing is looked up for orphans alone, because it is meant to
  // be read by a later run than the one that wrote it.
  if (open.orphaned && !state.data_dir.empty()) {
    open.left_unbilled_at = unbilled_close_of(state.data_dir, open.session.id);
  }
  return open;
}

// Opening the archive that is already open answers the running session and writes nothing; another
// archive is refused while it runs. The archive is looked up first, so an unknown or deleted one
// is refused before any session is considered.
OpenSession open_archive(const WorkState& state, std::string_view archive_id) {
  db::Db& db = state.open_db();
  const std::string archive_name = live_archive_name(db, archive_id);
  std::optional<std::string>& current = state.current();
  if (current) {
    Session session = read_session(db, *current);
    if (session.is_open()) {
      if (session.archive_id != archive_id) throw AppError::session_already_open();
      return OpenSession{std::move(session), archive_name, false, std::nullopt, std::nullopt};
    }
    // The remembered session was closed in the meantime, so it no longer stands in the way of a
    // new one.
    current.reset();
  }
  // Nothing is current here, so any open session found is an orphan, whichever archive it belongs
  // to.
  if (find_open_session(state)) throw AppError::orphan_session_pending();

  const std::string now = state.now_text();
  const std::string id = util::new_id();
  {
    // The row and its session_opened entry are committed together with the same time, so neither
    // can exist without the other.
    db::Tx tx(db);
    insert_session(db, id, archive_id, now);
    eventlog::append_event(db, now,
                           eventlog::NewEvent{.kind = std::string(eventlog::kinds::session_opened),
                                              .archive_id = std::string(archive_id),
                                              .session_id = id});
    tx.commit();
  }
  // Set after the commit, so a failed insert or log entry does not leave a current id without a
  // row.
  current = id;
  // The room a close without billing needs is taken now, while the disk has it. A disk that
  // refuses it costs only the record of such a close, which then says it was not kept.
  if (!state.data_dir.empty()) {
    try {
      prepare_unbilled_close(state.data_dir, id);
    } catch (const AppError&) {
    }
  }
  return OpenSession{read_session(db, id), archive_name, false, std::nullopt, std::nullopt};
}

// Does not close the row: the session stays open and a later run finds it as an orphan. If the
// time cannot be recorded, the answer falls back to the last heartbeat.
LeftUnbilled leave_unbilled(const WorkState& state, std::string_view session_id) {
  db::Db& db = state.open_db();
  const Session session = read_session(db, session_id);
  if (!session.is_open()) throw AppError::session_closed();
  const std::optional<std::string>& current = state.current();
  if (!current || *current != session.id) throw AppError::validation("only the current session is left unbilled");
  const std::string now = state.now_text();
  if (!state.data_dir.empty() && record_unbilled_close(state.data_dir, session.id, now)) {
    return LeftUnbilled{true, now};
  }
  return LeftUnbilled{false, session.last_heartbeat_at};
}

nlohmann::ordered_json left_unbilled_to_json(const LeftUnbilled& left) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["recorded"] = left.recorded;
  out["billed_until"] = left.billed_until;
  return out;
}

void heartbeat(const WorkState& state) {
  const std::optional<std::string>& current = state.current();
  if (!current) return;
  db::Db& db = state.open_db();
  const std::string now = state.now_text();
  db::Stmt stmt =
      db.prepare("UPDATE session SET last_heartbeat_at = ?2 WHERE id = ?1 AND closed_at IS NULL");
  stmt.bind_all(*current, now);
  stmt.run();
}

void insert_session(db::Db& db, std::string_view id, std::string_view archive_id,
                    std::string_view at) {
  // The opening time is also stored as the first heartbeat, so a session orphaned before any other
  // heartbeat ends where it began, with a duration of 0.
  db::Stmt stmt = db.prepare(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)");
  stmt.bind_all(id, archive_id, at);
  stmt.run();
}

}  // namespace pendrel::work
