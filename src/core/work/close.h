// Closing a work session: the preview of what closing now would bill, and the closing itself,
// which bills one to eight types of work in one transaction with its session_closed entry.
//
// The end of a session is the clock's time for the current session of this run, and its last
// heartbeat for an orphaned one. A stored time that does not read never blocks a closing: a
// heartbeat that does not read ends the session at its opening, and an opening that does not
// read gives a duration of 0.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/billing/records.h"
#include "core/work/session.h"
#include "core/work/work_state.h"

namespace pendrel::work {

// Where a session ends if it is closed now, and the whole seconds it lasted (never negative).
struct SessionEnd {
  util::TimePoint end;
  bool orphaned = false;
  std::int64_t duration_s = 0;
};
SessionEnd session_end_time(const WorkState& state, const Session& session);

struct PreviewOption {
  billing::RevisionType revision_type;
  billing::Charge charge;
};

struct ClosePreview {
  std::string session_id;
  std::string ends_at;
  std::int64_t duration_s = 0;
  std::string currency;
  bool orphaned = false;
  std::vector<PreviewOption> options;  // every active type, in list order
  std::int64_t billed_minutes = 0;     // the hourly total to share among several types
  std::int64_t increment_minutes = 0;  // as stored, not clamped
};

// Reads only. AppError locked / not_found("session") / session_closed / database.
ClosePreview close_preview(const WorkState& state, std::string_view session_id);

// Closes and bills the session; answers it as read back. Checks, in order: the session exists
// and is open, the case belongs to its archive, 1 to 8 lines, no type twice, every type exists
// and is active, summary at most 2000 characters, each line's minutes 0-100000. Every refusal
// writes nothing. Closing the current session forgets it; closing an orphaned one ("recovered",
// at its last heartbeat) leaves the current session alone.
Session close_session(const WorkState& state, std::string_view session_id,
                      const std::vector<billing::CloseLine>& lines,
                      const std::optional<std::string>& summary,
                      const std::optional<std::string>& case_id);

// Every session of an archive, newest opening first, with its lines and its correction count:
// two statements whatever the number. An unknown archive gives an empty list.
std::vector<Session> list_sessions_of_archive(db::Db& db, std::string_view archive_id);

nlohmann::ordered_json close_preview_to_json(const ClosePreview& preview);

}  // namespace pendrel::work
