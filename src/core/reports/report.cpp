#include "core/reports/report.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "core/util/app_error.h"
#include "core/util/time_text.h"
#include "core/work/session.h"

namespace pendrel::reports {

namespace {

using nlohmann::ordered_json;

// The sessions of the report. ?1, ?2: the period's bounds as stored-time texts (normalised_bound);
// ?3: archive id or NULL; ?4: case id, "general" or NULL; ?5: the type ids as a JSON array ("[]"
// for all types). Only closed sessions of live archives; a deleted case still names its sessions.
// The corrections are counted once per corrected session, not looked up for every session.
constexpr std::string_view kSessionsSql =
    "SELECT s.id, s.archive_id, a.display_name, s.case_id, c.number, c.title, s.opened_at, s.duration_s,\n"
    "s.billed_minutes, s.revision_type_id, s.revision_type_name_es, s.revision_type_name_en, s.pricing,\n"
    "s.rate_cents, s.amount_cents, s.currency, s.summary, s.close_reason,\n"
    "coalesce(v.edits, 0)\n"
    "FROM session s\n"
    "JOIN archive a ON a.id = s.archive_id\n"
    "LEFT JOIN legal_case c ON c.id = s.case_id\n"
    "LEFT JOIN (SELECT session_id, count(*) AS edits FROM session_revision GROUP BY session_id) v\n"
    "ON v.session_id = s.id\n"
    "WHERE a.deleted_at IS NULL AND s.closed_at IS NOT NULL AND s.opened_at >= ?1 AND s.opened_at < ?2\n"
    "AND (?3 IS NULL OR s.archive_id = ?3)\n"
    "AND (?4 IS NULL OR (?4 = 'general' AND s.case_id IS NULL) OR s.case_id = ?4)\n"
    "AND (?5 = '[]' OR EXISTS (SELECT 1 FROM session_line l WHERE l.session_id = s.id\n"
    "AND l.revision_type_id IN (SELECT value FROM json_each(?5))))\n"
    "ORDER BY s.opened_at, s.id";

// The lines of a chunk of sessions: ?1 the sessions' ids as a JSON array. Each line comes with
// the position of its session in the array, the sessions in array order and each one's lines
// in their own order, so that they are handed out without a lookup.
constexpr std::string_view kChunkLinesSql =
    "SELECT j.key, l.revision_type_id, l.revision_type_name_es, l.revision_type_name_en, l.pricing,\n"
    "l.rate_cents, l.billed_minutes, l.amount_cents\n"
    "FROM json_each(?1) AS j CROSS JOIN session_line AS l ON l.session_id = j.value\n"
    "ORDER BY j.key, l.position";

// The first and the last second a stored time can name (four-digit years).
constexpr std::int64_t kFirstStoredSecond = -62167219200;  // 0000-01-01T00:00:00Z
constexpr std::int64_t kLastStoredSecond = 253402300799;   // 9999-12-31T23:59:59Z

std::string text_or_empty(const db::Stmt& row, int column) {
  return row.opt_text(column).value_or(std::string());
}

ReportRow map_row(const db::Stmt& row) {
  ReportRow r;
  r.session_id = row.column_text(0);
  r.archive_id = row.column_text(1);
  r.archive_name = row.column_text(2);
  r.case_id = row.opt_text(3);
  r.case_number = row.opt_int64(4);
  r.case_title = row.opt_text(5);
  r.opened_at = row.column_text(6);
  r.duration_s = row.opt_int64(7).value_or(0);
  r.billed_minutes = row.opt_int64(8).value_or(0);
  r.revision_type_id = row.opt_text(9);
  r.revision_type_name_es = text_or_empty(row, 10);
  r.revision_type_name_en = text_or_empty(row, 11);
  r.pricing = text_or_empty(row, 12);
  r.rate_cents = row.opt_int64(13).value_or(0);
  r.amount_cents = row.opt_int64(14).value_or(0);
  r.currency = row.opt_text(15).value_or("USD");
  r.summary = row.opt_text(16);
  r.recovered = row.opt_text(17) == std::optional<std::string>("recovered");
  r.edit_count = row.column_int64(18);
  return r;
}

// The line that stands for a session whose own lines are all left out (or that has none).
SessionLine line_of_session(const ReportRow& r) {
  SessionLine line;
  line.revision_type_id = r.revision_type_id;
  line.revision_type_name_es = r.revision_type_name_es;
  line.revision_type_name_en = r.revision_type_name_en;
  line.pricing = billing::stored_pricing(r.pricing);
  line.rate_cents = r.rate_cents;
  line.billed_minutes = r.billed_minutes;
  line.amount_cents = r.amount_cents;
  return line;
}

void settle_lines(ReportRow& r, std::vector<SessionLine> lines,
                  const std::unordered_set<std::string>& types) {
  if (!types.empty()) {
    std::erase_if(lines, [&](const SessionLine& line) {
      return !line.revision_type_id || !types.contains(*line.revision_type_id);
    });
  }
  if (lines.empty()) lines.push_back(line_of_session(r));
  r.billed_minutes = 0;
  r.amount_cents = 0;
  r.rate_amount_cents = 0;
  for (const SessionLine& line : lines) {
    r.billed_minutes = add_saturating(r.billed_minutes, line.billed_minutes);
    r.amount_cents = add_saturating(r.amount_cents, line.amount_cents);
    r.rate_amount_cents = add_saturating(r.rate_amount_cents, line_rate_amount(line));
  }
  r.revision_type_id = lines.front().revision_type_id;
  r.revision_type_name_es = join_line_type_names(lines, Lang::Es);
  r.revision_type_name_en = join_line_type_names(lines, Lang::En);
  r.lines = std::move(lines);
}

void count_into(ReportGroup& group, std::int64_t duration_s, std::int64_t billed_minutes,
                const std::string& currency, std::int64_t amount_cents) {
  group.sessions = add_saturating(group.sessions, 1);
  group.duration_s = add_saturating(group.duration_s, duration_s);
  group.billed_minutes = add_saturating(group.billed_minutes, billed_minutes);
  std::int64_t& amount = group.amounts[currency];
  amount = add_saturating(amount, amount_cents);
}

ReportGroup& group_for(std::map<std::string, ReportGroup>& groups, const std::string& key,
                       const std::string& label_es, const std::string& label_en) {
  auto [it, added] = groups.try_emplace(key);
  if (added) it->second = ReportGroup{key, label_es, label_en, 0, 0, 0, {}};
  return it->second;
}

// The shares of a session's worked seconds per line: by billed minutes, or evenly when none
// are billed; the first line takes what the truncation left, so the shares add up to D.
std::vector<std::int64_t> split_duration(std::int64_t duration, const std::vector<SessionLine>& lines) {
  __int128 minutes = 0;
  for (const SessionLine& line : lines) minutes += line.billed_minutes;
  std::vector<std::int64_t> shares;
  shares.reserve(lines.size());
  __int128 given = 0;
  for (const SessionLine& line : lines) {
    const __int128 share = minutes > 0 ? static_cast<__int128>(line.billed_minutes) * duration / minutes
                                       : static_cast<__int128>(duration) / static_cast<__int128>(lines.size());
    shares.push_back(saturate(share));
    given += shares.back();
  }
  if (!shares.empty()) shares.front() = saturate(shares.front() + (duration - given));
  return shares;
}

// By the sum of all amounts, largest first, then by the Spanish label; ties keep key order.
std::vector<ReportGroup> ordered_groups(std::map<std::string, ReportGroup> groups) {
  std::vector<ReportGroup> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  auto sum = [](const ReportGroup& g) {
    __int128 total = 0;
    for (const auto& [code, cents] : g.amounts) total += cents;
    return total;
  };
  std::stable_sort(out.begin(), out.end(), [&](const ReportGroup& a, const ReportGroup& b) {
    const __int128 sa = sum(a), sb = sum(b);
    if (sa != sb) return sa > sb;
    return a.label_es < b.label_es;
  });
  return out;
}

template <typename T>
ordered_json or_null(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

ordered_json group_to_json(const ReportGroup& g) {
  ordered_json out = ordered_json::object();
  out["key"] = g.key;
  out["label_es"] = g.label_es;
  out["label_en"] = g.label_en;
  out["sessions"] = g.sessions;
  out["duration_s"] = g.duration_s;
  out["billed_minutes"] = g.billed_minutes;
  ordered_json amounts = ordered_json::object();
  for (const auto& [code, cents] : g.amounts) amounts[code] = cents;
  out["amounts"] = std::move(amounts);
  return out;
}

ordered_json row_to_json(const ReportRow& r) {
  ordered_json out = ordered_json::object();
  out["session_id"] = r.session_id;
  out["archive_id"] = r.archive_id;
  out["archive_name"] = r.archive_name;
  out["case_id"] = or_null(r.case_id);
  out["case_number"] = or_null(r.case_number);
  out["case_title"] = or_null(r.case_title);
  out["opened_at"] = r.opened_at;
  out["duration_s"] = r.duration_s;
  out["billed_minutes"] = r.billed_minutes;
  out["revision_type_id"] = or_null(r.revision_type_id);
  out["revision_type_name_es"] = r.revision_type_name_es;
  out["revision_type_name_en"] = r.revision_type_name_en;
  out["pricing"] = r.pricing;
  out["rate_cents"] = r.rate_cents;
  out["amount_cents"] = r.amount_cents;
  out["currency"] = r.currency;
  out["summary"] = or_null(r.summary);
  out["recovered"] = r.recovered;
  out["lines"] = work::session_lines_to_result(r.lines);
  out["rate_amount_cents"] = r.rate_amount_cents;
  out["edit_count"] = r.edit_count;
  return out;
}

}  // namespace

std::int64_t line_rate_amount(const SessionLine& line) {
  if (line.pricing == billing::Pricing::Flat) return line.rate_cents;
  if (line.billed_minutes < 1) return 0;
  return saturate((static_cast<__int128>(line.rate_cents) * line.billed_minutes + 30) / 60);
}

std::optional<std::string> normalised_bound(std::string_view text) {
  const std::optional<util::Instant> instant = util::parse_rfc3339_instant(text);
  if (!instant) return std::nullopt;
  const std::int64_t second = instant->seconds + (instant->nanos > 0 ? 1 : 0);
  // An offset can carry a bound past the years a stored time can have: before every stored
  // time, or after every one ("9999-12-31T24..." sorts after the last second of the year 9999).
  if (second < kFirstStoredSecond) return util::format_utc_seconds(kFirstStoredSecond);
  if (second > kLastStoredSecond) return std::string("9999-12-31T24:00:00Z");
  return util::format_utc_seconds(second);
}

namespace {

// What the rows add up to, counted as they pass.
class Tally {
 public:
  explicit Tally(const std::vector<std::string>& type_ids) : types_(type_ids.begin(), type_ids.end()) {}

  // Settles the row's lines and counts it into the totals and groups.
  void count(ReportRow& r, std::vector<SessionLine> lines) {
    settle_lines(r, std::move(lines), types_);
    count_into(total_, r.duration_s, r.billed_minutes, r.currency, r.amount_cents);
    count_into(group_for(by_archive_, r.archive_id, r.archive_name, r.archive_name), r.duration_s,
               r.billed_minutes, r.currency, r.amount_cents);
    const std::vector<std::int64_t> shares = split_duration(r.duration_s, r.lines);
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
      const SessionLine& line = r.lines[i];
      ReportGroup& group = group_for(by_type_, line.revision_type_id.value_or(std::string()),
                                     line.revision_type_name_es, line.revision_type_name_en);
      count_into(group, shares[i], line.billed_minutes, r.currency, line.amount_cents);
    }
    if (r.adjusted()) {
      adjusted_.sessions = add_saturating(adjusted_.sessions, 1);
      auto it = std::find_if(adjusted_.differences.begin(), adjusted_.differences.end(),
                             [&](const auto& entry) { return entry.first == r.currency; });
      if (it == adjusted_.differences.end()) it = adjusted_.differences.insert(it, {r.currency, 0});
      it->second = add_saturating(it->second, saturate(static_cast<__int128>(r.amount_cents) - r.rate_amount_cents));
    }
    if (r.edit_count > 0) corrected_.push_back({r.session_id, r.archive_name, r.opened_at, r.currency, {}});
  }

  // The totals and groups in their order, and the corrections of the counted rows.
  ReportResult finish(db::Db& db) {
    ReportResult report;
    report.total = std::move(total_);
    report.by_archive = ordered_groups(std::move(by_archive_));
    report.by_type = ordered_groups(std::move(by_type_));
    report.adjusted = std::move(adjusted_);
    for (const ReportChange& c : corrected_) {
      for (session_edits::SessionRevision& revision : session_edits::list_session_revisions(db, c.session_id)) {
        report.changes.push_back(ReportChange{c.session_id, c.archive_name, c.opened_at, c.currency,
                                              std::move(revision)});
      }
    }
    std::stable_sort(report.changes.begin(), report.changes.end(),
                     [](const ReportChange& a, const ReportChange& b) {
                       if (a.revision.edited_at != b.revision.edited_at) {
                         return a.revision.edited_at > b.revision.edited_at;
                       }
                       return a.revision.id > b.revision.id;
                     });
    return report;
  }

 private:
  std::unordered_set<std::string> types_;
  ReportGroup total_{"total", "Total", "Total", 0, 0, 0, {}};
  std::map<std::string, ReportGroup> by_archive_;
  std::map<std::string, ReportGroup> by_type_;
  AdjustedRows adjusted_;
  std::vector<ReportChange> corrected_;  // the rows with corrections, without them yet
};

}  // namespace

ReportResult scan_report(db::Db* db, const ReportFilter& filter, const ReportRowVisitor& visit) {
  const std::optional<std::string> from = normalised_bound(filter.from);
  const std::optional<std::string> to = from ? normalised_bound(filter.to) : std::nullopt;
  if (!from || !to) throw AppError::validation("invalid date range");
  if (filter.revision_type_ids.size() > kMaxReportTypes) throw AppError::validation("too many types");
  // The ids go to the database as one JSON array; a text that is not UTF-8 is written with
  // U+FFFD and then matches no stored id, as it could not anyway.
  const std::string type_list = nlohmann::json(filter.revision_type_ids)
                                    .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  if (db == nullptr) throw AppError::locked();

  return work::with_db_errors([&] {
    Tally tally(filter.revision_type_ids);
    std::int64_t index = 0;
    // The rows are read in chunks: the lines of a chunk come with one statement, so memory
    // holds one chunk's rows and lines whatever the length of the report.
    std::vector<ReportRow> chunk;
    chunk.reserve(kReportChunk);
    std::vector<std::vector<SessionLine>> lines(kReportChunk);
    db::Stmt read_lines = db->prepare(kChunkLinesSql);
    auto flush = [&] {
      nlohmann::json ids = nlohmann::json::array();
      for (const ReportRow& r : chunk) ids.push_back(r.session_id);
      // Ids read back from the database are handed back to it: replace, never throw.
      read_lines.reset();
      read_lines.bind(1, ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      while (read_lines.step()) {
        const std::int64_t at = read_lines.column_int64(0);
        if (at < 0 || static_cast<std::size_t>(at) >= chunk.size()) continue;
        SessionLine line;
        line.revision_type_id = read_lines.opt_text(1);
        line.revision_type_name_es = read_lines.column_text(2);
        line.revision_type_name_en = read_lines.column_text(3);
        line.pricing = billing::stored_pricing(read_lines.column_text(4));
        line.rate_cents = read_lines.column_int64(5);
        line.billed_minutes = read_lines.column_int64(6);
        line.amount_cents = read_lines.column_int64(7);
        lines[static_cast<std::size_t>(at)].push_back(std::move(line));
      }
      for (std::size_t i = 0; i < chunk.size(); ++i) {
        tally.count(chunk[i], std::move(lines[i]));
        lines[i].clear();
        visit(chunk[i], index++);
      }
      chunk.clear();
    };
    db::Stmt stmt = db->prepare(kSessionsSql);
    stmt.bind_all(*from, *to, filter.archive_id, filter.case_id, type_list);
    while (stmt.step()) {
      chunk.push_back(map_row(stmt));
      if (chunk.size() == kReportChunk) flush();
    }
    if (!chunk.empty()) flush();
    return tally.finish(*db);
  });
}

ReportResult query_report_sessions(db::Db* db, const ReportFilter& filter) {
  std::vector<ReportRow> rows;
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t) { rows.push_back(std::move(row)); });
  report.rows = std::move(rows);
  return report;
}

ReportResult query_report_page(db::Db* db, const ReportFilter& filter, RowWindow window) {
  // The filter's own checks come first, as for the whole report.
  if (!normalised_bound(filter.from) || !normalised_bound(filter.to)) {
    throw AppError::validation("invalid date range");
  }
  if (filter.revision_type_ids.size() > kMaxReportTypes) throw AppError::validation("too many types");
  if (window.offset < 0 || window.limit < 1 || window.limit > kMaxReportPage) {
    throw AppError::validation("invalid page");
  }
  std::vector<ReportRow> rows;
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t index) {
    if (index >= window.offset && index - window.offset < window.limit) rows.push_back(std::move(row));
  });
  report.rows = std::move(rows);
  report.offset = window.offset;
  return report;
}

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
    change["revision"] = session_edits::session_revision_to_json(c.revision);
    changes.push_back(std::move(change));
  }
  out["changes"] = std::move(changes);
  out["offset"] = report.offset;
  ordered_json differences = ordered_json::object();
  for (const auto& [code, cents] : report.adjusted.differences) differences[code] = cents;
  out["adjusted"] = {{"sessions", report.adjusted.sessions}, {"differences", std::move(differences)}};
  return out;
}

}  // namespace pendrel::reports
