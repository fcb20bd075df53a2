#include "core/work/session_guard.h"

#include "core/util/app_error.h"

namespace pendrel::work {

std::string require_open_session_on_archive(db::Db& db,
                                            const std::optional<std::string>& current_session_id,
                                            std::string_view archive_id) {
  if (!current_session_id) throw AppError::no_open_session();
  // Only what the guard looks at, read as a whole session reads it: every change command runs
  // this first, so it reads neither the session's other columns nor its lines.
  db::Stmt stmt = db.prepare("SELECT archive_id, closed_at FROM session WHERE id = ?1");
  stmt.bind(1, *current_session_id);
  if (!stmt.step()) throw AppError::not_found("session");
  // A closed session authorises nothing, even if the current id was somehow left behind.
  if (stmt.shown_text_view(0) != archive_id || stmt.shown_opt_text(1).has_value()) throw AppError::no_open_session();
  return *current_session_id;
}

}  // namespace pendrel::work
