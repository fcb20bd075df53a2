// Opening an archive's work session, finding the open one, and keeping it alive.
//
// Only one archive is open at a time. The current session id lives in the application state's
// memory only, so a session left open when the program ended is orphaned at the next start and
// must be closed ("recovered") before another archive can be opened.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/work/session.h"
#include "core/work/work_state.h"

namespace pendrel::work {

// The open session to report: the current one when it is open, else the one opened earliest.
// AppError locked / database.
std::optional<OpenSession> find_open_session(const WorkState& state);

// Opens (or resumes) the work session on a live archive and makes it current:
//   the current session on this archive, open: answered as it is, nothing written;
//   the current session open on another archive: session_already_open;
//   the current session closed: forgotten, then as without one;
//   any open session left (orphaned): orphan_session_pending;
//   else a new row and its session_opened entry in one transaction.
// not_found("archive") for an archive that does not exist or is deleted; locked; database.
OpenSession open_archive(const WorkState& state, std::string_view archive_id);

// The window closes without billing the current session `session_id`, which could not be billed:
// the session stays open and the close's time is recorded where a full disk still takes it
// (unbilled_close.h), for the next start to bill it up to then. `recorded` tells whether it
// was; `billed_until` is the end the next start will bill: the close's time when recorded, else
// the session's last recorded activity. Reads the database only.
// AppError locked / not_found("session") / session_closed; validation for a session that is not
// the current one (an orphaned session is not being worked on: its time is already known).
struct LeftUnbilled {
  bool recorded = false;
  std::string billed_until;
};
LeftUnbilled leave_unbilled(const WorkState& state, std::string_view session_id);
nlohmann::ordered_json left_unbilled_to_json(const LeftUnbilled& left);

// Stamps the current session's last_heartbeat_at with the clock's time when there is a current
// session; nothing at all when there is none (not even while the data is locked).
void heartbeat(const WorkState& state);

// Inserts an open session row: opened_at = last_heartbeat_at = `at`.
void insert_session(db::Db& db, std::string_view id, std::string_view archive_id,
                    std::string_view at);

}  // namespace pendrel::work
