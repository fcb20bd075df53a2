// The report as the window receives it: rows, groups, total, changes and the page's place, in
// the member order the interface reads. A figure that is no number is given as its mark
// ("damaged", "overflow": see db::Figure).
#include "core/reports/report.h"

#include "core/session_edits/session_edits.h"
#include "core/work/session.h"
#include "core/util/json_null.h"

namespace pendrel::reports {

using nlohmann::ordered_json;

namespace {

// Gives the two group lists and the total one shape, so the interface can read them alike. The
// durations and counts go in as figures, each becoming a number or its mark.
ordered_json group_to_json(const ReportGroup& g) {
  ordered_json out = ordered_json::object();
  out["key"] = g.key;
  out["label_es"] = g.label_es;
  out["label_en"] = g.label_en;
  out["sessions"] = g.sessions;
  out["duration_s"] = g.duration_s;
  out["billed_minutes"] = g.billed_minutes;
  // Made as an object before the loop, so a group without amounts answers {} and not null. The
  // keys are currency codes: {"EUR":20000,"USD":20000}.
  ordered_json amounts = ordered_json::object();
  for (const auto& [code, cents] : g.amounts) amounts[code] = cents;
  out["amounts"] = std::move(amounts);
  return out;
}

// The order of the assignments is the order of the members, since ordered_json keeps insertion
// order; moving a line here changes the answer's text.
ordered_json row_to_json(const ReportRow& r) {
  ordered_json out = ordered_json::object();
  out["session_id"] = r.session_id;
  out["archive_id"] = r.archive_id;
  out["archive_name"] = r.archive_name;
  // A session without a case answers null for its id, number and title, not an empty text.
  out["case_id"] = util::json_or_null(r.case_id);
  out["case_number"] = work::figure_json(r.case_number);
  out["case_title"] = util::json_or_null(r.case_title);
  out["opened_at"] = r.opened_at;
  out["duration_s"] = r.duration_s;
  out["billed_minutes"] = r.billed_minutes;
  out["revision_type_id"] = util::json_or_null(r.revision_type_id);
  out["revision_type_name_es"] = r.revision_type_name_es;
  out["revision_type_name_en"] = r.revision_type_name_en;
  out["pricing"] = r.pricing;
  out["rate_cents"] = r.rate_cents;
  out["amount_cents"] = r.amount_cents;
  out["currency"] = r.currency;
  out["summary"] = util::json_or_null(r.summary);
  out["recovered"] = r.recovered;
  out["lines"] = work::session_lines_to_result(r.lines);
  out["rate_amount_cents"] = r.rate_amount_cents;
  out["edit_count"] = r.edit_count;
  return out;
}

}  // namespace

// Each list is built as an array first, so an empty report answers [] where a default value would
// be null. Finished parts are moved into the answer, which spares copying long row lists.
ordered_json report_to_json(const ReportResult& report) {
  ordered_json out = ordered_json::object();
  ordered_json rows = ordered_json::array();
  for (const ReportRow& r : report.rows) rows.push_back(row_to_json(r));
  out["rows"] = std::move(rows);
  ordered_json by_archive = ordered_json::array();
  for (const ReportGroup& g : report.by_archive) by_archive.push_back(group_to_json(g));
  out["by_archive"] = std::move(by_archive);
  ordered_json by_type = ordered_json::array();
  for (const ReportGroup& g : report.by_type) by_type.push_back(group_to_json(g));
  out["by_type"] = std::move(by_type);
  out["total"] = group_to_json(report.total);
  ordered_json changes = ordered_json::array();
  for (const ReportChange& c : report.changes) {
    ordered_json change = ordered_json::object();
    change["session_id"] = c.session_id;
    change["archive_name"] = c.archive_name;
    change["opened_at"] = c.opened_at;
    change["currency"] = c.currency;
    // The correction stays nested under its own member, beside the session's facts needed to show
    // it without looking up its row, which a page may not hold.
    change["revision"] = session_edits::session_revision_to_json(c.revision);
    changes.push_back(std::move(change));
  }
  out["changes"] = std::move(changes);
  out["offset"] = report.offset;
  ordered_json differences = ordered_json::object();
  for (const auto& [code, cents] : report.adjusted.differences) differences[code] = cents;
  // Each inner pair begins with a text, so nlohmann reads the braces as an object with two members
  // and not as an array.
  out["adjusted"] = {{"sessions", report.adjusted.sessions}, {"differences", std::move(differences)}};
  return out;
}

}  // namespace pendrel::reports
