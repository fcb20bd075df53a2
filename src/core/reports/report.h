// The billing report: the closed work sessions of a period (for all clients or one, a case or
// the general part, optionally only some types of work), what they were billed per client, per
// type of work and in total, and the corrections made to them. It only reads.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/reports/format.h"
#include "core/session_edits/session_edits.h"

namespace pendrel::reports {

// The selection. `from` is inclusive, `to` exclusive; both RFC 3339 date-times.
struct ReportFilter {
  std::string from;
  std::string to;
  std::optional<std::string> archive_id;  // none: all clients
  std::optional<std::string> case_id;     // none: every case; "general": sessions without one
  std::vector<std::string> revision_type_ids;  // empty: every type of work
};

// One closed session. Its values are read as a screen shows them: a text or a figure of
// another type (a damaged row) reads as damaged (db::Stmt::shown_text), and sums are figures
// (an overflow is shown as one).
struct ReportRow {
  std::string session_id;
  std::string archive_id;
  std::string archive_name;
  std::optional<std::string> case_id;
  std::optional<db::Figure> case_number;
  std::optional<std::string> case_title;
  std::string opened_at;  // not a readable time for a row of no period (work::is_stored_time)
  db::Figure duration_s;
  db::Figure billed_minutes;  // of the lines reported
  std::optional<std::string> revision_type_id;  // of the first line reported
  std::string revision_type_name_es;
  std::string revision_type_name_en;
  std::string pricing;  // the session's own text
  db::Figure rate_cents;
  db::Figure amount_cents;  // of the lines reported
  std::string currency;
  std::optional<std::string> summary;
  bool recovered = false;
  std::vector<SessionLine> lines;  // never empty
  db::Figure rate_amount_cents;  // what the lines come to at their own rates
  std::int64_t edit_count = 0;

  // An amount set by hand differs from what the rates give (not known of a damaged one).
  static bool adjusted(const db::Figure& amount_cents, const db::Figure& rate_amount_cents) {
    return amount_cents.state() != db::Figure::State::Damaged &&
           rate_amount_cents.state() != db::Figure::State::Damaged && amount_cents != rate_amount_cents;
  }
  bool adjusted() const { return adjusted(amount_cents, rate_amount_cents); }
};

// A subtotal: by client (key = archive id), by type (key = type id, "" without one) or "total".
struct ReportGroup {
  std::string key;
  std::string label_es;
  std::string label_en;
  std::int64_t sessions = 0;
  db::Figure duration_s;
  db::Figure billed_minutes;
  Amounts amounts;  // never added across currencies
};

// One correction of a reported session.
struct ReportChange {
  std::string session_id;
  std::string archive_name;
  std::string opened_at;
  std::string currency;
  session_edits::SessionRevision revision;
};

// The rows whose amount was set by hand (ReportRow::adjusted): how many, and per currency, in
// the order first met in the report, their amounts less what the rates give.
struct AdjustedRows {
  std::int64_t sessions = 0;
  std::vector<std::pair<std::string, db::Figure>> differences;
};

// A window of the report's rows: at most `limit` of them, from the 0-based `offset` on.
struct RowWindow {
  std::int64_t offset = 0;
  std::int64_t limit = std::numeric_limits<std::int64_t>::max();
};

// The most rows one answer of the screen carries.
inline constexpr std::int64_t kMaxReportPage = 1000;

struct ReportResult {
  std::vector<ReportRow> rows;  // every row, or those of the window asked for
  std::int64_t offset = 0;      // the position of the first of `rows` in the whole report
  std::vector<ReportGroup> by_archive;
  std::vector<ReportGroup> by_type;
  ReportGroup total;  // `sessions` is the number of rows of the whole report
  std::vector<ReportChange> changes;
  AdjustedRows adjusted;
};

// A type list longer than this is refused.
inline constexpr std::size_t kMaxReportTypes = 200;

// What an hourly or flat line comes to at its own rate: the rate for a flat line; rate x
// minutes / 60 rounded to the nearest cent for an hourly one (no minutes: 0), in the wider type
// (beyond 64 bits an overflow); damaged when a figure it needs is.
db::Figure line_rate_amount(const SessionLine& line);

// The period's bound as the UTC text compared with the stored times (YYYY-MM-DDTHH:MM:SSZ):
// offsets applied, a fraction rounded up to the next whole second (stored times have none, so
// "opened at or after" and "opened before" keep their meaning). Nothing when the text is not
// an RFC 3339 date-time.
std::optional<std::string> normalised_bound(std::string_view text);

// Receives each row of the report once, in report order, with its 0-based position; it may
// move from the row.
using ReportRowVisitor = std::function<void(ReportRow& row, std::int64_t index)>;

// The report over `db` (null while the data is locked), its rows handed to `visit` as they are
// read and settled, never all held at once; the answer holds the totals, the groups, the
// corrections and the adjusted rows, and no row. The rows of the period come in order of their
// time; after them the rows of sessions whose opened_at is not a readable time
// (work::is_stored_time), which belong to no period and so to every report, in id order. Checks, in this order: the period (validation
// "invalid date range"), the type list (validation "too many types"), the connection (locked).
// One statement for the sessions and one per kReportChunk sessions for their lines, plus one
// per corrected session. A failed database call throws db::Error; whatever `visit` throws ends
// the scan and is passed on.
ReportResult scan_report(db::Db* db, const ReportFilter& filter, const ReportRowVisitor& visit);

// The sessions whose lines one statement reads.
inline constexpr std::size_t kReportChunk = 512;

// The whole report: scan_report with every row kept.
ReportResult query_report_sessions(db::Db* db, const ReportFilter& filter);

// The report with whole totals, groups and corrections but only the rows of `window` (none
// when it starts past the last row). Validation "invalid page" for a negative offset or a
// limit outside 1..kMaxReportPage, checked after the filter, then locked. The totals are
// counted from the figures of the sessions and lines alone (the same figures, in the same
// order, as scan_report counts) and kept with the connection while no data changes, so that
// the following pages of the same filter read only their rows, found from the nearest of the
// rows noted every so many while counting (report_cache.h).
ReportResult query_report_page(db::Db* db, const ReportFilter& filter, RowWindow window);

// The command's answer: {rows, by_archive, by_type, total, changes, offset, adjusted}, members
// in declared order; `adjusted` is {sessions, differences: {currency: cents}} with the
// currencies in the order first met.
nlohmann::ordered_json report_to_json(const ReportResult& report);

}  // namespace pendrel::reports
