// Corrections of closed sessions: their types of work, minutes, amounts and summary (or only
// their amounts), each one that changes something kept as an append-only session_revision row
// with the billing before and after it, and logged as session_edited.
//
// A correction needs no open work session; when one is current it is recorded as the session
// during which the correction was made. The minutes and amounts are stored as given: the
// interface proposes them with the billing rules.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/work/session.h"
#include "core/work/work_state.h"

namespace pendrel::session_edits {

using work::Session;
using work::SessionLine;
using work::WorkState;

struct LineEdit {
  std::string revision_type_id;
  std::int64_t billed_minutes = 0;
  std::int64_t amount_cents = 0;
};

struct SessionEdit {
  std::vector<LineEdit> lines;
  std::optional<std::string> summary;
  std::optional<std::string> reason;
};

// One stored correction as answered; a snapshot text that does not read as JSON is null.
struct SessionRevision {
  std::string id;
  std::string edited_at;
  nlohmann::json before;
  nlohmann::json after;
  std::optional<std::string> reason;
};

// The session as the list of its archive gives it (lines, correction count).
// AppError not_found("session") / database.
Session read_listed_session(db::Db& db, std::string_view session_id);
// The same, required closed with at least one line: else validation
// "only closed sessions can be edited".
Session read_closed_session(db::Db& db, std::string_view session_id);

// The billing snapshot: nine members in byte order of their names.
nlohmann::json session_snapshot_json(const Session& session);

// The core of both corrections. `lines` holds at least one line; summary and reason are
// checked. Equal snapshots: nothing is written and `session` is answered. Otherwise, in one
// transaction: the session row, its lines, the revision row and the session_edited entry;
// then the session is read back.
Session edit_closed_session(const WorkState& state, const Session& session,
                            const std::vector<SessionLine>& lines,
                            const std::optional<std::string>& summary,
                            const std::optional<std::string>& reason);

// Replaces the lines (1 to 8, no type twice, minutes 0-100000, amounts 0-10^10) and the
// summary (2000 characters) with a reason (500). A type already on the session keeps its
// snapshot there; one new to it takes the type's current record, active or not.
Session edit_session(const WorkState& state, std::string_view session_id, const SessionEdit& edit);

// Replaces only the amounts, one per line in line order (0-10^10), with a reason (500).
Session set_session_amounts(const WorkState& state, std::string_view session_id,
                            const std::vector<std::int64_t>& amounts_cents,
                            const std::optional<std::string>& reason);

// The corrections of a session, newest first (edited_at, then id, descending); empty for a
// session never corrected or an id that names none. AppError database.
std::vector<SessionRevision> list_session_revisions(db::Db& db, std::string_view session_id);

// list_session_revisions for one session after another over one compiled statement, for a
// caller that reads the corrections of many sessions.
class RevisionReader {
 public:
  explicit RevisionReader(db::Db& db);
  std::vector<SessionRevision> of(std::string_view session_id);

 private:
  db::Stmt stmt_;
};

// {id, edited_at, before, after, reason} in that order.
nlohmann::ordered_json session_revision_to_json(const SessionRevision& revision);

}  // namespace pendrel::session_edits
