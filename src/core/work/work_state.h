// What the work-session code needs of the application state, handed in by the command job that
// holds the state's lock: the open connection (null while the data is locked), the current work
// session id of this run, the state's clock, and the data folder (where a close without billing
// is recorded; none keeps no such record).
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::work {

using Clock = std::function<util::TimePoint()>;

struct WorkState {
  db::Db* db = nullptr;                             // null while the data is locked
  std::optional<std::string>* current_session_id;  // the state's own slot; never null
  Clock clock;
  std::filesystem::path data_dir;  // empty: no record of a close without billing

  // The open connection, or AppError locked.
  db::Db& open_db() const {
    if (db == nullptr) throw AppError::locked();
    return *db;
  }
  std::optional<std::string>& current() const { return *current_session_id; }
  util::TimePoint now() const { return clock(); }
  std::string now_text() const { return util::format_rfc3339(clock()); }
};

}  // namespace pendrel::work
