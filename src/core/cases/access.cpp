/*
 * Turns a missing database or session into an AppError before a job can use it.
 */
#include "core/cases/access.h"

#include "core/util/app_error.h"
#include "core/util/time_text.h"
#include "core/work/session_guard.h"

namespace pendrel::cases {

db::Db& Access::open() const {
  if (db == nullptr) throw AppError::locked();
  return *db;
}

std::string Access::now() const { return util::format_rfc3339(clock()); }

std::string Access::require_session_on(std::string_view archive_id) const {
  // Tested before open(), so with neither session nor database the error is no_open_session, not
  // locked.
  if (!session_id) throw AppError::no_open_session();
  return work::require_open_session_on_archive(open(), session_id, archive_id);
}

}  // namespace pendrel::cases
