// The handle a core job is given, made from the application state: callers build it while they
// hold the state's lock and keep holding it until the job has answered (the handle points into
// the record).
#pragma once

#include "app/app_state.h"
#include "core/cases/access.h"

namespace pendrel::app {

// The open database (null while the data is locked), the work session opened in this run and
// the clock of `record`.
inline cases::Access access_of(StateRecord& record) {
  return cases::Access{record.open_db ? &record.open_db->db : nullptr, record.open_session_id, record.clock};
}

}  // namespace pendrel::app
