// Work sessions as stored: the `session` row with its billing snapshot and its `session_line`
// rows, read and written here for every part of the program, and their two JSON forms (the
// command results, and the lines array of activity-log payloads and correction snapshots).
//
// None of these functions takes the state lock: the caller's job holds it. A failed database
// call throws db::Error, answered as database where the command answers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/billing/records.h"
#include "core/db/db.h"
#include "core/util/app_error.h"

namespace pendrel::work {

using billing::Pricing;
using billing::SessionLine;

struct Session {
  std::string id;
  std::string archive_id;
  std::string opened_at;
  std::string last_heartbeat_at;
  std::optional<std::string> closed_at;
  std::optional<std::string> close_reason;  // "user" or "recovered"
  std::optional<std::string> revision_type_id;
  std::optional<std::string> revision_type_name_es;
  std::optional<std::string> revision_type_name_en;
  std::optional<std::string> pricing;  // as stored, not parsed
  std::optional<db::Figure> rate_cents;
  std::optional<std::string> currency;
  std::optional<db::Figure> duration_s;
  std::optional<db::Figure> billed_minutes;
  std::optional<db::Figure> amount_cents;
  std::optional<std::string> summary;
  std::optional<std::string> case_id;
  std::int64_t edit_count = 0;     // filled only by the list read
  std::vector<SessionLine> lines;  // ascending position; empty while open

  bool is_open() const { return !closed_at.has_value(); }
  bool operator==(const Session&) const = default;
};

// The session open in the database, with its archive's name; orphaned when it is not the
// current session of this run of the program. An orphaned session the lawyer left unbilled at
// the window's close has the time of that close (see unbilled_close.h).
struct OpenSession {
  Session session;
  std::string archive_name;
  bool orphaned = false;
  std::optional<std::string> left_unbilled_at;
  // Of an orphaned session open when this computer took the data folder over: the computer it
  // was left open on.
  std::optional<std::string> left_open_on;
};

// The columns of every read of a session row, in this order (17). A read may append more.
inline constexpr std::string_view kSessionColumns =
    "id, archive_id, opened_at, last_heartbeat_at, closed_at, close_reason, revision_type_id, "
    "revision_type_name_es, revision_type_name_en, pricing, rate_cents, currency, duration_s, "
    "billed_minutes, amount_cents, summary, case_id";
inline constexpr int kSessionColumnCount = 17;

// The 17 leading columns of a row read with kSessionColumns; `lines` empty, `edit_count` 0.
// Read as a screen shows them: a value of the wrong type reads as damaged (db::Stmt::shown_text).
Session map_session_row(const db::Stmt& row);

// Whether a stored opened_at is a readable time: the form every time is stored in
// ("2025-03-07T12:05:00Z", digits where digits belong), which orders as the time it names.
// One rule for every reader: a session whose opened_at is not one is still counted and billed
// by the archive list and the billing report (whatever its period: it has no time to be left
// out by), and gives no time (no last opening, no place in a period).
bool is_stored_time(std::string_view text);
// The same test in SQL, of the expression `column`.
std::string stored_time_sql(std::string_view column);

// A figure of an answer: its number, or the text kDamagedFigure / kOverflowFigure.
nlohmann::ordered_json figure_json(const db::Figure& figure);
nlohmann::ordered_json figure_json(const std::optional<db::Figure>& figure);

// The session with that id, open or closed, with its lines; AppError not_found("session").
Session read_session(db::Db& db, std::string_view id);

// The lines of the given sessions, by session id, each list in ascending position: one
// statement for any number of ids, none for an empty list.
// A session line from columns 1-7 of `row`: revision_type_id, revision_type_name_es,
// revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents.
// Read as a screen shows it: a text of another type reads as damaged, a figure of another type
// sets its bit of `damaged`.
SessionLine session_line_from_row(const db::Stmt& row);
// A line's figure (billing::kDamagedRate, kDamagedMinutes or kDamagedAmount) as a figure.
db::Figure line_figure(const SessionLine& line, std::uint8_t which);

using SessionLinesMap = std::unordered_map<std::string, std::vector<SessionLine>>;
SessionLinesMap load_session_lines(db::Db& db, const std::vector<std::string>& session_ids);
// Removes one session's lines from the map; empty when it has none.
std::vector<SessionLine> take_session_lines(SessionLinesMap& lines, const std::string& session_id);
// Fills `lines` of every session with one statement.
void attach_session_lines(db::Db& db, std::vector<Session>& sessions);

// Replaces the session's line rows by `lines` (new ids, positions from 1). Runs inside the
// caller's transaction, which a failure leaves to the caller to roll back. A line with a
// damaged figure is never written back (validation): its 0 is no stored value.
void write_session_lines(db::Db& db, std::string_view session_id,
                         const std::vector<SessionLine>& lines);

// The names of the lines' types joined with " + ", in Spanish or English: the session row's
// own type names when it bills several.
std::string joined_type_names(const std::vector<SessionLine>& lines, bool spanish);

// The lines as a JSON array of free objects (keys in byte order): for log payloads and
// correction snapshots.
nlohmann::json session_lines_to_json(const std::vector<SessionLine>& lines);

// The command-result forms, members in their declared order, absent values as null.
nlohmann::ordered_json session_to_json(const Session& session);
nlohmann::ordered_json session_lines_to_result(const std::vector<SessionLine>& lines);
nlohmann::ordered_json open_session_to_json(const OpenSession& open);

}  // namespace pendrel::work
