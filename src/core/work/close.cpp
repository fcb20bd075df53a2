/*
 * Ends a work session and bills it, either as a preview that writes nothing or as the real
 * closing. Both take the end and duration from session_end_time and the increment from the billing
 * settings, so they follow the same rules for time. The preview prices the whole duration once per
 * type of work, while close_session splits it over the chosen lines. Closing makes its checks and
 * sums first, then writes the session row, its lines and the event in one transaction, and clears
 * the current session only after the commit. The rest lists an archive's sessions and turns a
 * preview into JSON.
 */
#include "core/work/close.h"

#include <algorithm>
#include <chrono>
#include <set>

#include <fmt/format.h>

#include "core/billing/rules.h"
#include "core/eventlog/event_log.h"
#include "core/work/billing_settings.h"
#include "core/work/revision_types.h"
#include "core/work/unbilled_close.h"
#include "core/util/text.h"
#include "core/util/json_null.h"

namespace pendrel::work {

namespace {

constexpr std::size_t kSummaryLimit = 2000;

// A case id must name a live case of the session's archive.
void require_case_in_archive(db::Db& db, std::string_view archive_id,
                             const std::optional<std::string>& case_id) {
  if (!case_id) return;
  // A deleted case finds no row here and is reported just like an unknown id.
  db::Stmt stmt = db.prepare("SELECT archive_id FROM legal_case WHERE id = ?1 AND deleted_at IS NULL");
  stmt.bind(1, *case_id);
  if (!stmt.step()) throw AppError::not_found("case");
  if (stmt.column_text(0) != archive_id) {
    throw AppError::validation("case belongs to another archive");
  }
}

std::int64_t checked_sum(std::int64_t total, std::int64_t add) {
  std::int64_t out = 0;
  // Signed overflow is undefined in C++, so the builtin detects it and the closing is refused
  // before anything is written.
  if (__builtin_add_overflow(total, add, &out)) throw AppError::validation("amount out of range");
  return out;
}

}  // namespace

// The current session ends now. Any other open session counts as orphaned and ends at its last
// sign of activity: the heartbeat, else the opening time, else now when neither can be read. The
// result depends on the clock and on state.current(), so two calls for the same session can
// differ.
SessionEnd session_end_time(const WorkState& state, const Session& session) {
  SessionEnd out;
  const auto opened = util::parse_rfc3339(session.opened_at);
  const std::optional<std::string>& current = state.current();
  if (current && *current == session.id) {
    out.end = state.now();
    out.orphaned = false;
  } else {
    out.orphaned = true;
    if (auto heartbeat = util::parse_rfc3339(session.last_heartbeat_at)) {
      out.end = *heartbeat;
    } else if (opened) {
      out.end = *opened;
    } else {
      out.end = state.now();
    }
    // Left unbilled at the window's close: worked up to that close, whose time the database
    // could not take (a clock set back since never shortens the recorded activity).
    if (!state.data_dir.empty()) {
      if (auto left = unbilled_close_of(state.data_dir, session.id)) {
        // With a heartbeat at 10:00, a recorded close at 10:20 moves the end to 10:20, and one at
        // 09:50 leaves it at 10:00. A time that cannot be parsed is ignored.
        if (auto at = util::parse_rfc3339(*left)) out.end = std::max(out.end, *at);
      }
    }
  }
  // Without a readable opening time there is nothing to measure from, and duration_s keeps its
  // initial value.
  if (opened) {
    // Stored times come from synced rows: two far-apart times must not overflow the nanosecond
    // difference, so such a pair is measured in whole seconds instead.
    using namespace std::chrono;
    std::int64_t ticks = 0;
    std::int64_t seconds_between = 0;
    // 64 bits of nanoseconds span about 292 years either way, so an opening in 1700 and an end in
    // 2200 can each be stored while their difference cannot. In seconds it fits easily.
    if (__builtin_sub_overflow(out.end.time_since_epoch().count(),
                               opened->time_since_epoch().count(), &ticks)) {
      seconds_between = floor<seconds>(out.end).time_since_epoch().count() -
                        floor<seconds>(*opened).time_since_epoch().count();
    } else {
      // The cast drops the fraction: 59.9 seconds count as 59.
      seconds_between = duration_cast<seconds>(util::TimePoint::duration(ticks)).count();
    }
    // An end before the opening, as after a clock was set back, counts as no time instead of a
    // negative duration that would reach the billing rules.
    out.duration_s = std::max<std::int64_t>(0, seconds_between);
  }
  return out;
}

// Nothing is reserved or stored here. close_session works out end, settings and prices again, so
// for the current session its figures can be higher than those shown if time has passed in
// between.
ClosePreview close_preview(const WorkState& state, std::string_view session_id) {
  db::Db& db = state.open_db();
  const Session session = read_session(db, session_id);
  if (!session.is_open()) throw AppError::session_closed();
  const SessionEnd end = session_end_time(state, session);
  const BillingSettings settings = billing_settings(db);
  ClosePreview preview;
  preview.session_id = std::string(session_id);
  preview.ends_at = util::format_rfc3339(end.end);
  preview.duration_s = end.duration_s;
  preview.currency = settings.currency;
  preview.orphaned = end.orphaned;
  for (RevisionType& type : query_revision_types(db, false)) {
    // No line is priced with a damaged rate: the type is offered again once its rate is typed
    // anew in the rates, where it shows as damaged.
    if (type.rate_damaged) continue;
    // Each option is priced as if the whole session were this one type, so the options are
    // alternatives and their amounts are not meant to be added up. The charge must be computed
    // before the next line moves the type away.
    const billing::Charge charge = billing::bill_single_type(type.pricing, type.rate_cents,
                                                             end.duration_s, settings.increment_minutes);
    preview.options.push_back(PreviewOption{std::move(type), charge});
  }
  // Depends on the duration and increment alone, so it is filled even when no type could be
  // offered.
  preview.billed_minutes = billing::total_billed_minutes(end.duration_s, settings.increment_minutes);
  preview.increment_minutes = settings.increment_minutes;
  return preview;
}

Session close_session(const WorkState& state, std::string_view session_id,
                      const std::vector<billing::CloseLine>& lines,
                      const std::optional<std::string>& summary,
                      const std::optional<std::string>& case_id) {
  db::Db& db = state.open_db();
  const Session session = read_session(db, session_id);
  if (!session.is_open()) throw AppError::session_closed();
  require_case_in_archive(db, session.archive_id, case_id);
  // Besides the upper limit this rules out an empty list, since priced.front() below needs a line.
  // The message spells out 8, so it has to change together with kMaxSessionLines.
  if (lines.empty() || lines.size() > billing::kMaxSessionLines) {
    throw AppError::validation("choose between 1 and 8 types of work");
  }
  std::set<std::string_view> seen;
  for (const billing::CloseLine& line : lines) {
    // insert answers false in second when the id is already in the set, so lines for types A, B, A
    // stop at the third.
    if (!seen.insert(line.revision_type_id).second) {
      throw AppError::validation("a type of work was chosen twice");
    }
  }
  std::vector<RevisionType> types;
  // Filled in the order of the lines, so types[i] belongs to lines[i] when both go to
  // split_billed_time.
  for (const billing::CloseLine& line : lines) types.push_back(read_revision_type(db, line.revision_type_id));
  for (const RevisionType& type : types) {
    if (!type.active) throw AppError::validation("revision type is inactive");
  }
  const std::optional<std::string> clean_summary =
      util::check_optional_text(summary, kSummaryLimit, "summary is too long");

  // Taken once and used for the prices, the row and the event; a second call could return a later
  // end and make them disagree.
  const SessionEnd end = session_end_time(state, session);
  const BillingSettings settings = billing_settings(db);
  const std::vector<SessionLine> priced =
      billing::split_billed_time(types, lines, end.duration_s, settings.increment_minutes);
  std::int64_t billed_minutes = 0;
  std::int64_t amount_cents = 0;
  for (const SessionLine& line : priced) {
    // The session's totals are the sums of its lines: 30 minutes at 5000 cents and 12 minutes at
    // 2000 cents give 42 minutes and 7000 cents.
    billed_minutes = checked_sum(billed_minutes, line.billed_minutes);
    amount_cents = checked_sum(amount_cents, line.amount_cents);
  }
  // The event carries the time of this call, while closed_at is when the work ended. For a
  // recovered session the two can lie days apart.
  const std::string logged_at = state.now_text();
  const std::string closed_at = util::format_rfc3339(end.end);
  const std::string reason = end.orphaned ? "recovered" : "user";
  // The session row has room for one type, pricing and rate, and the first line supplies them, so
  // the order of the lines matters. Names and totals cover all lines, so with several lines the
  // row's rate alone does not explain its amount.
  const SessionLine& first = priced.front();
  const std::string_view first_pricing = billing::pricing_text(first.pricing);

  {
    db::Tx tx(db);
    db::Stmt update = db.prepare(
        "UPDATE session SET closed_at = ?2, close_reason = ?3, revision_type_id = ?4, "
        "revision_type_name_es = ?5, revision_type_name_en = ?6, pricing = ?7, rate_cents = ?8, "
        "currency = ?9, duration_s = ?10, billed_minutes = ?11, amount_cents = ?12, summary = ?13, "
        "case_id = ?14 WHERE id = ?1 AND closed_at IS NULL");
    // The arguments follow the parameter numbers, not their place in the SQL: the id is ?1
    // although it appears last, in the WHERE clause. The flag of joined_type_names picks the
    // Spanish names for ?5 and the English ones for ?6.
    update.bind_all(session.id, closed_at, reason, first.revision_type_id, joined_type_names(priced, true),
                    joined_type_names(priced, false), first_pricing, first.rate_cents, settings.currency,
                    end.duration_s, billed_minutes, amount_cents, clean_summary, case_id);
    update.run();
    write_session_lines(db, session.id, priced);
    // Plain json sorts its keys, so the order written here does not reach the event. case_id is
    // present as null when there is no case.
    nlohmann::json payload = {
        {"amount_cents", amount_cents},
        {"billed_minutes", billed_minutes},
        {"case_id", util::json_or_null<nlohmann::json>(case_id)},
        {"closed_at", closed_at},
        {"currency", settings.currency},
        {"duration_s", end.duration_s},
        {"lines", session_lines_to_json(priced)},
        {"pricing", first_pricing},
        {"rate_cents", first.rate_cents},
        {"reason", reason},
    };
    eventlog::append_event(db, logged_at,
                           eventlog::NewEvent{.kind = std::string(eventlog::kinds::session_closed),
                                              .archive_id = session.archive_id,
                                              .session_id = session.id,
                                              .ref_id = first.revision_type_id,
                                              .payload = std::move(payload)});
    tx.commit();
  }
  // Only after the commit: if a write throws, the session is still the current one and can be
  // closed again. An orphaned session was not the current one, so whatever is current stays
  // untouched.
  if (!end.orphaned) state.current().reset();
  return read_session(db, session.id);
}

std::vector<Session> list_sessions_of_archive(db::Db& db, std::string_view archive_id) {
  db::Stmt stmt = db.prepare(fmt::format(
      "SELECT {}, (SELECT count(*) FROM session_revision WHERE session_id = session.id) "
      "FROM session WHERE archive_id = ?1 ORDER BY opened_at DESC",
      kSessionColumns));
  stmt.bind(1, archive_id);
  std::vector<Session> sessions;
  while (stmt.step()) {
    Session s = map_session_row(stmt);
    // The subquery's count comes right after the session columns. Indexes start at 0, so with n
    // session columns it sits at index n, which is kSessionColumnCount; a column added between
    // them would break this.
    s.edit_count = stmt.column_int64(kSessionColumnCount);
    sessions.push_back(std::move(s));
  }
  // Runs once the list is complete, handing over all sessions in one call instead of one call per
  // row.
  attach_session_lines(db, sessions);
  return sessions;
}

nlohmann::ordered_json close_preview_to_json(const ClosePreview& preview) {
  // Starts as an array, so a preview without options gives [] and not null, which is what a
  // default-constructed value would give.
  nlohmann::ordered_json options = nlohmann::ordered_json::array();
  for (const PreviewOption& option : preview.options) {
    nlohmann::ordered_json charge = nlohmann::ordered_json::object();
    charge["billed_minutes"] = option.charge.billed_minutes;
    charge["amount_cents"] = option.charge.amount_cents;
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["revision_type"] = revision_type_to_json(option.revision_type);
    item["charge"] = std::move(charge);
    options.push_back(std::move(item));
  }
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["session_id"] = preview.session_id;
  out["ends_at"] = preview.ends_at;
  out["duration_s"] = preview.duration_s;
  out["currency"] = preview.currency;
  out["orphaned"] = preview.orphaned;
  out["options"] = std::move(options);
  out["billed_minutes"] = preview.billed_minutes;
  out["increment_minutes"] = preview.increment_minutes;
  return out;
}

}  // namespace pendrel::work
