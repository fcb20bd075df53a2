/*
 * Corrects closed work sessions and keeps a history of the corrections. Both ways of editing,
 * whole lines or amounts alone, read the closed session, check the input and build a full new list
 * of lines, then pass it to one shared writer. That writer derives the session's totals from the
 * lines and stores the session, its lines, a revision with before and after snapshots, and an
 * event in one transaction. The reader at the end lists those revisions, newest first.
 */
#include "core/session_edits/session_edits.h"

#include <set>

#include "core/billing/rules.h"
#include "core/eventlog/event_log.h"
#include "core/util/ids.h"
#include "core/work/close.h"
#include "core/work/revision_types.h"
#include "core/util/text.h"
#include "core/util/json_null.h"

namespace pendrel::session_edits {

namespace {

using nlohmann::json;

constexpr std::size_t kSummaryLimit = 2000;
constexpr std::size_t kReasonLimit = 500;
constexpr std::string_view kOutOfRange = "time or amount out of range";

// The builtin reports true when the sum does not fit 64 bits, for example the largest value plus
// 1. The total is then refused instead of wrapping round. Lines within their own limits are not
// enough, since stored minutes also reach this sum unchecked when only amounts are edited.
std::int64_t checked_sum(std::int64_t total, std::int64_t add) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(total, add, &out)) throw AppError::validation(std::string(kOutOfRange));
  return out;
}

// The session with its lines, totals, first type and joined names replaced.
Session corrected_session(const Session& session, const std::vector<SessionLine>& lines,
                          const std::optional<std::string>& summary) {
  Session out = session;
  out.lines = lines;
  std::int64_t minutes = 0;
  std::int64_t amount = 0;
  for (const SessionLine& line : lines) {
    minutes = checked_sum(minutes, line.billed_minutes);
    amount = checked_sum(amount, line.amount_cents);
  }
  out.billed_minutes = minutes;
  out.amount_cents = amount;
  // Needs at least one line. The session row repeats the first line's type, pricing and rate,
  // while the names are joined from all lines, so the order of the lines matters.
  const SessionLine& first = lines.front();
  out.revision_type_id = first.revision_type_id;
  out.revision_type_name_es = work::joined_type_names(lines, true);
  out.revision_type_name_en = work::joined_type_names(lines, false);
  out.pricing = std::string(billing::pricing_text(first.pricing));
  out.rate_cents = first.rate_cents;
  out.summary = summary;
  return out;
}

// A type already in the session keeps the names, pricing and rate stored with its line, even if
// the type's record has changed since: a line stored at 10000 cents stays there when the type now
// says 12000. Minutes and amount are taken from the edit as given; the amount is not recalculated
// from the rate.
SessionLine build_corrected_line(const LineEdit& edit, const std::vector<SessionLine>& current,
                                 const std::vector<work::RevisionType>& types) {
  if (!billing::line_minutes_in_range(edit.billed_minutes) ||
      !billing::corrected_amount_in_range(edit.amount_cents)) {
    throw AppError::validation(std::string(kOutOfRange));
  }
  for (const SessionLine& line : current) {
    // A line whose stored rate does not read as a number takes its type's record anew, as a
    // type new to the session does: the correction is the way to mend such a line.
    if (line.revision_type_id == edit.revision_type_id && (line.damaged & billing::kDamagedRate) == 0) {
      SessionLine out = line;
      out.billed_minutes = edit.billed_minutes;
      out.amount_cents = edit.amount_cents;
      // The rate was readable, and minutes and amount have just been replaced by checked values,
      // so no damage mark is left.
      out.damaged = 0;
      return out;
    }
  }
  for (const work::RevisionType& type : types) {
    if (type.id == edit.revision_type_id) {
      // A rate that is damaged in the type's record as well cannot mend the line, so the edit is
      // refused.
      if (type.rate_damaged) throw AppError::validation("rate out of range");
      return SessionLine{type.id,       type.name_es,        type.name_en,     type.pricing,
                         type.rate_cents, edit.billed_minutes, edit.amount_cents};
    }
  }
  throw AppError::not_found("revision type");
}

json parse_or_null(const std::string& text) {
  // The last argument turns parse exceptions off. Text that is not JSON then gives a discarded
  // value, returned as null, so one unreadable snapshot does not stop the whole list.
  json value = json::parse(text, nullptr, false);
  return value.is_discarded() ? json(nullptr) : value;
}

}  // namespace

// Finds the session's archive first, then picks the session out of that archive's list, so callers
// get it in the form the listing gives. The cost is reading the archive's whole list for one
// session. A session missing from either step is reported the same way.
Session read_listed_session(db::Db& db, std::string_view session_id) {
  std::string archive_id;
  {
    db::Stmt stmt = db.prepare("SELECT archive_id FROM session WHERE id = ?1");
    stmt.bind(1, session_id);
    if (!stmt.step()) throw AppError::not_found("session");
    archive_id = stmt.column_text(0);
  }
  for (Session& s : work::list_sessions_of_archive(db, archive_id)) {
    if (s.id == session_id) return std::move(s);
  }
  throw AppError::not_found("session");
}

Session read_closed_session(db::Db& db, std::string_view session_id) {
  Session session = read_listed_session(db, session_id);
  // A session without lines is refused too: the correction takes the session's type and rate from
  // its first line.
  if (session.is_open() || session.lines.empty()) {
    throw AppError::validation("only closed sessions can be edited");
  }
  return session;
}

// The state stored as before and after, and also the measure of whether an edit changes anything.
// A field left out here would be missing from the history, and an edit of that field alone would
// be dropped as no change. Absent values are written as null, so the members are the same each
// time.
json session_snapshot_json(const Session& s) {
  return json{
      {"amount_cents", util::json_or_null<json>(s.amount_cents)},
      {"billed_minutes", util::json_or_null<json>(s.billed_minutes)},
      {"lines", work::session_lines_to_json(s.lines)},
      {"pricing", util::json_or_null<json>(s.pricing)},
      {"rate_cents", util::json_or_null<json>(s.rate_cents)},
      {"revision_type_id", util::json_or_null<json>(s.revision_type_id)},
      {"revision_type_name_en", util::json_or_null<json>(s.revision_type_name_en)},
      {"revision_type_name_es", util::json_or_null<json>(s.revision_type_name_es)},
      {"summary", util::json_or_null<json>(s.summary)},
  };
}

// Shared by both kinds of edit. `lines` must not be empty and must already be checked by the
// caller; only the totals are guarded here.
Session edit_closed_session(const WorkState& state, const Session& session,
                            const std::vector<SessionLine>& lines,
                            const std::optional<std::string>& summary,
                            const std::optional<std::string>& reason) {
  const Session after = corrected_session(session, lines, summary);
  const json before_snapshot = session_snapshot_json(session);
  const json after_snapshot = session_snapshot_json(after);
  // Equal snapshots mean nothing to store: no revision, no event, and the caller gets the session
  // it passed in.
  if (before_snapshot == after_snapshot) return session;

  // One time for the revision and its event, so the two entries agree.
  const std::string edited_at = state.now_text();
  // The session in progress while the correction is made, if there is one, not the session being
  // corrected.
  const std::optional<std::string> editing_session_id = state.current();
  db::Db& db = state.open_db();
  // Stored texts may hold bytes that are not UTF-8 (a synced row): keep them readable.
  const auto dump = [](const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  };
  {
    db::Tx tx(db);
    db::Stmt update = db.prepare(
        "UPDATE session SET billed_minutes = ?2, revision_type_id = ?3, revision_type_name_es = ?4, "
        "revision_type_name_en = ?5, pricing = ?6, rate_cents = ?7, amount_cents = ?8, summary = ?9 "
        "WHERE id = ?1");
    update.bind_all(after.id, after.billed_minutes, after.revision_type_id, after.revision_type_name_es,
                    after.revision_type_name_en, after.pricing, after.rate_cents, after.amount_cents,
                    after.summary);
    update.run();
    // Same transaction as the update above, so the totals on the session row match the stored
    // lines.
    work::write_session_lines(db, after.id, lines);
    db::Stmt insert = db.prepare(
        "INSERT INTO session_revision (id, session_id, edited_at, editing_session_id, before_json, "
        "after_json, reason) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    insert.bind_all(util::new_id(), after.id, edited_at, editing_session_id, dump(before_snapshot),
                    dump(after_snapshot), reason);
    insert.run();
    // session_id names the session the edit was made in, ref_id the one that was edited.
    eventlog::append_event(
        db, edited_at,
        eventlog::NewEvent{.kind = std::string(eventlog::kinds::session_edited),
                           .archive_id = after.archive_id,
                           .session_id = editing_session_id,
                           .ref_id = after.id,
                           .payload = {{"after", after_snapshot},
                                       {"before", before_snapshot},
                                       {"reason", util::json_or_null<json>(reason)}}});
    tx.commit();
  }
  // Read again after the commit, so the answer shows what was stored.
  return read_listed_session(db, after.id);
}

// Replaces the whole list of lines: a type left out of the edit disappears from the session, and
// the edit's first line becomes the session's first type. Every check runs before the shared
// writer is called.
Session edit_session(const WorkState& state, std::string_view session_id, const SessionEdit& edit) {
  db::Db& db = state.open_db();
  const Session session = read_closed_session(db, session_id);
  // The 8 in the message is plain text, so it has to be changed together with kMaxSessionLines.
  if (edit.lines.empty() || edit.lines.size() > billing::kMaxSessionLines) {
    throw AppError::validation("choose between 1 and 8 types of work");
  }
  std::set<std::string_view> seen;
  for (const LineEdit& line : edit.lines) {
    // insert reports false for an id already in the set. The set holds views into edit.lines,
    // which outlives it. Each type may occur once because lines are matched to the stored ones by
    // type.
    if (!seen.insert(line.revision_type_id).second) {
      throw AppError::validation("a type of work was chosen twice");
    }
  }
  const auto summary = util::check_optional_text(edit.summary, kSummaryLimit, "text is too long");
  const auto reason = util::check_optional_text(edit.reason, kReasonLimit, "text is too long");
  const std::vector<work::RevisionType> types = work::query_revision_types(db, true);
  std::vector<SessionLine> lines;
  for (const LineEdit& line : edit.lines) lines.push_back(build_corrected_line(line, session.lines, types));
  return edit_closed_session(state, session, lines, summary, reason);
}

// Changes amounts only: minutes, rates and summary stay as stored. Amounts are matched to lines by
// position, so the caller must send them in the order of the session's lines.
Session set_session_amounts(const WorkState& state, std::string_view session_id,
                            const std::vector<std::int64_t>& amounts_cents,
                            const std::optional<std::string>& reason) {
  db::Db& db = state.open_db();
  const Session session = read_closed_session(db, session_id);
  // With fewer or more amounts than lines the positions would no longer correspond, and the loop
  // below indexes both lists with one counter.
  if (amounts_cents.size() != session.lines.size()) {
    throw AppError::validation("one amount per type of work");
  }
  for (std::int64_t amount : amounts_cents) {
    if (!billing::corrected_amount_in_range(amount)) throw AppError::validation("amount out of range");
  }
  const auto clean_reason = util::check_optional_text(reason, kReasonLimit, "text is too long");
  std::vector<SessionLine> lines = session.lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    lines[i].amount_cents = amounts_cents[i];
    // Clears the amount's mark alone, as only that value was replaced; a damaged rate stays
    // marked.
    lines[i].damaged &= static_cast<std::uint8_t>(~billing::kDamagedAmount);
  }
  return edit_closed_session(state, session, lines, session.summary, clean_reason);
}

std::vector<SessionRevision> list_session_revisions(db::Db& db, std::string_view session_id) {
  return RevisionReader(db).of(session_id);
}

// The statement is prepared once and can serve many sessions through one reader. The id settles
// the order of edits made at the same time.
RevisionReader::RevisionReader(db::Db& db)
    : stmt_(db.prepare("SELECT id, edited_at, before_json, after_json, reason FROM session_revision "
                       "WHERE session_id = ?1 ORDER BY edited_at DESC, id DESC")) {}

std::vector<SessionRevision> RevisionReader::of(std::string_view session_id) {
  // Frees the statement from the previous call before a new id is bound.
  stmt_.reset();
  stmt_.bind(1, session_id);
  std::vector<SessionRevision> out;
  while (stmt_.step()) {
    SessionRevision r;
    // Read as shown: a row of another computer or an older backup may hold another type.
    r.id = stmt_.shown_text(0);
    r.edited_at = stmt_.shown_text(1);
    r.before = parse_or_null(stmt_.shown_text(2));
    r.after = parse_or_null(stmt_.shown_text(3));
    r.reason = stmt_.shown_opt_text(4);
    out.push_back(std::move(r));
  }
  return out;
}

// ordered_json keeps members in the order they are added, so the assignments below fix the order
// of the output.
nlohmann::ordered_json session_revision_to_json(const SessionRevision& revision) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = revision.id;
  out["edited_at"] = revision.edited_at;
  // The snapshots keep their members in byte order: converted from the sorted value.
  out["before"] = nlohmann::ordered_json::parse(revision.before.dump(-1, ' ', false, json::error_handler_t::replace));
  // A strict dump throws on bytes that are not UTF-8; here they are replaced, so the revision can
  // still be shown.
  out["after"] = nlohmann::ordered_json::parse(revision.after.dump(-1, ' ', false, json::error_handler_t::replace));
  out["reason"] = revision.reason ? nlohmann::ordered_json(*revision.reason) : nlohmann::ordered_json(nullptr);
  return out;
}

}  // namespace pendrel::session_edits
