/*
 * Moves work sessions between the database, the Session and SessionLine structs, and JSON. A read
 * maps the session row first and then attaches its lines, which are fetched for all the sessions
 * at once and handed out by id. A figure of the wrong type does not stop a read: the line
 * remembers it in a bit of `damaged`, the JSON shows a marker in place of the number, and
 * write_session_lines refuses the line. Writing replaces all of a session's lines and relies on
 * the caller's transaction.
 */
#include "core/work/session.h"

#include <fmt/format.h>

#include "core/db/read_row.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::work {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

}  // namespace

// The targets are filled by position, so their order must follow kSessionColumns. Two swapped
// members of the same type would still compile and silently exchange their values.
Session map_session_row(const db::Stmt& row) {
  Session s;
  db::read_shown_row(row, s.id, s.archive_id, s.opened_at, s.last_heartbeat_at, s.closed_at, s.close_reason,
                     s.revision_type_id, s.revision_type_name_es, s.revision_type_name_en, s.pricing, s.rate_cents,
                     s.currency, s.duration_s, s.billed_minutes, s.amount_cents, s.summary, s.case_id);
  return s;
}

// Tests the form alone, not the calendar: "2025-03-07 12:05:00Z" fails because of the space where
// a T belongs, while a month of 13 passes. The length is compared first, which keeps text[i]
// within bounds.
bool is_stored_time(std::string_view text) {
  constexpr std::string_view kForm = "0000-00-00T00:00:00Z";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    // A '0' in the form stands for any digit; every other character must match exactly.
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
  }
  return true;
}

// The local index of the sessions without a readable time (core/db/local_indexes) repeats this
// condition word for word.
std::string stored_time_sql(std::string_view column) {
  const std::string c(column);
  // The column goes into the SQL as it stands, not as a bound value, so it must come from the
  // program's own code. GLOB has to match the whole text, which makes a length test unnecessary,
  // and typeof keeps out a blob holding the same characters.
  return "(typeof(" + c + ") = 'text' AND " + c +
         " GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z')";
}

ordered_json figure_json(const db::Figure& figure) { return ordered_json(figure); }

// An absent figure becomes null, which keeps it distinct from a damaged one, shown as text.
ordered_json figure_json(const std::optional<db::Figure>& figure) {
  return figure ? figure_json(*figure) : ordered_json(nullptr);
}

Session read_session(db::Db& db, std::string_view id) {
  db::Stmt stmt = db.prepare(fmt::format("SELECT {} FROM session WHERE id = ?1", kSessionColumns));
  stmt.bind(1, id);
  if (!stmt.step()) throw AppError::not_found("session");
  // A list of one, so that a single session gets its lines by the same path as many.
  std::vector<Session> one;
  one.push_back(map_session_row(stmt));
  attach_session_lines(db, one);
  return std::move(one.front());
}

// Column 0 is left to the caller: load_session_lines selects the session id there to group the
// lines.
SessionLine session_line_from_row(const db::Stmt& row) {
  SessionLine line;
  line.revision_type_id = row.shown_opt_text(1);
  line.revision_type_name_es = row.shown_text(2);
  line.revision_type_name_en = row.shown_text(3);
  line.pricing = billing::stored_pricing(row.shown_text_view(4));
  // A value that is not a number leaves the member at its default and sets only its own bit, so a
  // damaged amount does not hide a good rate.
  const auto figure = [&](int column, std::int64_t& out, std::uint8_t bit) {
    if (const std::optional<std::int64_t> number = row.shown_figure(column).number()) {
      out = *number;
    } else {
      line.damaged |= bit;
    }
  };
  figure(5, line.rate_cents, billing::kDamagedRate);
  figure(6, line.billed_minutes, billing::kDamagedMinutes);
  figure(7, line.amount_cents, billing::kDamagedAmount);
  return line;
}

// The damaged bit is tested first because the number held beside it was never stored. Any `which`
// other than the rate or the minutes answers the amount.
db::Figure line_figure(const SessionLine& line, std::uint8_t which) {
  if ((line.damaged & which) != 0) return db::Figure::damaged();
  if (which == billing::kDamagedRate) return line.rate_cents;
  if (which == billing::kDamagedMinutes) return line.billed_minutes;
  return line.amount_cents;
}

SessionLinesMap load_session_lines(db::Db& db, const std::vector<std::string>& session_ids) {
  SessionLinesMap out;
  if (session_ids.empty()) return out;
  // All ids travel as one JSON array in a single parameter, which json_each turns into rows, so
  // the statement is the same for any number of ids. An id given twice still yields its lines
  // once. The ordering by position makes each push_back below keep the lines ascending.
  db::Stmt stmt = db.prepare(
      "SELECT session_id, revision_type_id, revision_type_name_es, revision_type_name_en, "
      "pricing, rate_cents, billed_minutes, amount_cents "
      "FROM session_line WHERE session_id IN (SELECT value FROM json_each(?1)) "
      "ORDER BY session_id, position");
  // Ids read back from the database are handed back to it: replace, never throw.
  stmt.bind(1, json(session_ids).dump(-1, ' ', false, json::error_handler_t::replace));
  while (stmt.step()) out[stmt.column_text(0)].push_back(session_line_from_row(stmt));
  return out;
}

// Moves the lines out and erases the entry, so a second call for the same id answers empty.
std::vector<SessionLine> take_session_lines(SessionLinesMap& lines, const std::string& session_id) {
  auto it = lines.find(session_id);
  if (it == lines.end()) return {};
  std::vector<SessionLine> taken = std::move(it->second);
  lines.erase(it);
  return taken;
}

void attach_session_lines(db::Db& db, std::vector<Session>& sessions) {
  std::vector<std::string> ids;
  ids.reserve(sessions.size());
  for (const Session& s : sessions) ids.push_back(s.id);
  SessionLinesMap lines = load_session_lines(db, ids);
  // The assignment also replaces lines a session already held, with an empty list when none are
  // stored. Each id should occur once in `sessions`, since the first taker empties the entry.
  for (Session& s : sessions) s.lines = take_session_lines(lines, s.id);
}

void write_session_lines(db::Db& db, std::string_view session_id,
                         const std::vector<SessionLine>& lines) {
  // Deleting first means a shorter list leaves no old rows behind; an empty list just removes them
  // all.
  db::Stmt del = db.prepare("DELETE FROM session_line WHERE session_id = ?1");
  del.bind(1, session_id);
  del.run();
  db::Stmt insert = db.prepare(
      "INSERT INTO session_line (id, session_id, position, revision_type_id, "
      "revision_type_name_es, revision_type_name_en, pricing, rate_cents, billed_minutes, "
      "amount_cents) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
  std::int64_t position = 0;
  for (const SessionLine& line : lines) {
    // By now the old rows are deleted and earlier lines may be inserted, so only the caller's
    // rollback brings the former lines back.
    if (line.damaged != 0) throw AppError::validation("a damaged line of a session cannot be written back");
    // SQLite does not accept new bindings on a statement that has run until it is reset.
    insert.reset();
    insert.bind_all(util::new_id(), session_id, ++position, line.revision_type_id,
                    line.revision_type_name_es, line.revision_type_name_en,
                    billing::pricing_text(line.pricing), line.rate_cents, line.billed_minutes,
                    line.amount_cents);
    insert.run();
  }
}

namespace {

// The lines as either kind of JSON value: `json` keeps members in byte order of their names
// (payloads and snapshots), `ordered_json` in the order written here (answers).
template <class Json>
Json lines_as(const std::vector<SessionLine>& lines) {
  Json out = Json::array();
  for (const SessionLine& line : lines) {
    Json item = Json::object();
    // An absent id is written as null, so each item has the same keys.
    item["revision_type_id"] = line.revision_type_id ? Json(*line.revision_type_id) : Json(nullptr);
    item["revision_type_name_es"] = line.revision_type_name_es;
    item["revision_type_name_en"] = line.revision_type_name_en;
    item["pricing"] = billing::pricing_text(line.pricing);
    item["rate_cents"] = line_figure(line, billing::kDamagedRate);
    item["billed_minutes"] = line_figure(line, billing::kDamagedMinutes);
    item["amount_cents"] = line_figure(line, billing::kDamagedAmount);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace

// Two lines named A and B give "A + B", and no lines give an empty text. The separator depends on
// the text so far, so an empty first name puts none in front of the second.
std::string joined_type_names(const std::vector<SessionLine>& lines, bool spanish) {
  std::string out;
  for (const SessionLine& line : lines) {
    if (!out.empty()) out += " + ";
    out += spanish ? line.revision_type_name_es : line.revision_type_name_en;
  }
  return out;
}

json session_lines_to_json(const std::vector<SessionLine>& lines) { return lines_as<json>(lines); }

ordered_json session_lines_to_result(const std::vector<SessionLine>& lines) {
  return lines_as<ordered_json>(lines);
}

ordered_json session_to_json(const Session& s) {
  ordered_json out = ordered_json::object();
  out["id"] = s.id;
  out["archive_id"] = s.archive_id;
  out["opened_at"] = s.opened_at;
  out["last_heartbeat_at"] = s.last_heartbeat_at;
  out["closed_at"] = util::json_or_null(s.closed_at);
  out["close_reason"] = util::json_or_null(s.close_reason);
  out["revision_type_id"] = util::json_or_null(s.revision_type_id);
  out["revision_type_name_es"] = util::json_or_null(s.revision_type_name_es);
  out["revision_type_name_en"] = util::json_or_null(s.revision_type_name_en);
  // The session's own pricing goes out as the stored text, while its lines write theirs from the
  // parsed value.
  out["pricing"] = util::json_or_null(s.pricing);
  out["rate_cents"] = figure_json(s.rate_cents);
  out["currency"] = util::json_or_null(s.currency);
  out["duration_s"] = figure_json(s.duration_s);
  out["billed_minutes"] = figure_json(s.billed_minutes);
  out["amount_cents"] = figure_json(s.amount_cents);
  out["summary"] = util::json_or_null(s.summary);
  out["case_id"] = util::json_or_null(s.case_id);
  out["edit_count"] = s.edit_count;
  out["lines"] = session_lines_to_result(s.lines);
  return out;
}

// The session is nested under its own key, so its members stay apart from the facts about how it
// was left open.
ordered_json open_session_to_json(const OpenSession& open) {
  ordered_json out = ordered_json::object();
  out["session"] = session_to_json(open.session);
  out["archive_name"] = open.archive_name;
  out["orphaned"] = open.orphaned;
  out["left_unbilled_at"] = util::json_or_null(open.left_unbilled_at);
  out["left_open_on"] = util::json_or_null(open.left_open_on);
  return out;
}

}  // namespace pendrel::work
