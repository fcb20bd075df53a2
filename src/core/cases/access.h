// What every job of archives, notes and cases is handed by its command: the open database (or
// none while the data is locked), the work session opened in this run, and the clock. The
// command builds it from the application state while it holds the state's lock, and keeps
// holding it until the job has answered.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/eventlog/event_log.h"

namespace pendrel::cases {

struct Access {
  db::Db* db = nullptr;                    // null while the data is locked
  std::optional<std::string> session_id;   // the current work session, if any
  eventlog::Clock clock;

  // The open database; AppError::locked while the data is locked.
  db::Db& open() const;
  // The clock's current time as format_rfc3339 text: read once per job.
  std::string now() const;
  // The id of the current work session when it is open on `archive_id`; AppError
  // no_open_session when there is none or it is on another archive (the data being locked
  // means no session is current). Errors reading the session row are passed on.
  std::string require_session_on(std::string_view archive_id) const;
};

}  // namespace pendrel::cases
