#include "core/work/session_guard.h"

#include "core/util/app_error.h"
#include "core/work/session.h"

namespace pendrel::work {

std::string require_open_session_on_archive(db::Db& db,
                                            const std::optional<std::string>& current_session_id,
                                            std::string_view archive_id) {
  if (!current_session_id) throw AppError::no_open_session();
  Session current = read_session(db, *current_session_id);
  // A closed session authorises nothing, even if the current id was somehow left behind.
  if (current.archive_id != archive_id || !current.is_open()) throw AppError::no_open_session();
  return *current_session_id;
}

}  // namespace pendrel::work
