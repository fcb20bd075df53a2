#include "core/reports/report.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "core/reports/report_cache.h"
#include "core/util/app_error.h"
#include "core/util/page_arena.h"
#include "core/util/time_text.h"
#include "core/work/session.h"

namespace pendrel::reports {

namespace {

// The sessions of the report (sessions_sql: columns, filter, order). ?1, ?2: the period's bounds
// as stored-time texts (normalised_bound); ?3: archive id or NULL; ?4: case id, "general" or
// NULL; ?5: the type ids as a JSON array ("[]" for all types). Only closed sessions of live
// archives; a deleted case still names its sessions. The corrections are counted once per
// corrected session, not looked up for every session.
constexpr std::string_view kSessionsColumns =
    "SELECT s.id, s.archive_id, a.display_name, s.case_id, c.number, c.title, s.opened_at, s.duration_s,\n"
    "s.billed_minutes, s.revision_type_id, s.revision_type_name_es, s.revision_type_name_en, s.pricing,\n"
    "s.rate_cents, s.amount_cents, s.currency, s.summary, s.close_reason,\n"
    "coalesce(v.edits, 0)\n"
    "FROM session s\n"
    "JOIN archive a ON a.id = s.archive_id\n"
    "LEFT JOIN legal_case c ON c.id = s.case_id\n"
    "LEFT JOIN (SELECT session_id, count(*) AS edits FROM session_revision GROUP BY session_id) v\n"
    "ON v.session_id = s.id\n";
constexpr std::string_view kLiveArchive = "WHERE a.deleted_at IS NULL AND s.closed_at IS NOT NULL\n";
constexpr std::string_view kFilterRest =
    "AND (?3 IS NULL OR s.archive_id = ?3)\n"
    "AND (?4 IS NULL OR (?4 = 'general' AND s.case_id IS NULL) OR s.case_id = ?4)\n"
    "AND (?5 = '[]' OR EXISTS (SELECT 1 FROM session_line l WHERE l.session_id = s.id\n"
    "AND l.revision_type_id IN (SELECT value FROM json_each(?5))))\n";
constexpr std::string_view kReportOrder = "ORDER BY s.opened_at, s.id";

std::string joined(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view part : parts) out += part;
  return out;
}

const std::string& sessions_filter() {
  static const std::string sql = joined({kLiveArchive, kFilterRest});
  return sql;
}

// The sessions of the period: a readable time (work::is_stored_time) from ?1 to before ?2.
const std::string& period_sql() {
  static const std::string sql =
      "AND s.opened_at >= ?1 AND s.opened_at < ?2 AND " + work::stored_time_sql("s.opened_at") + "\n";
  return sql;
}

// The sessions of no period (their opened_at is not a readable time), in every report after
// those of its period, in id order (over the local index of those sessions). ?1 and ?2 are
// bound and not read.
const std::string& untimed_sql() {
  static const std::string sql = "AND NOT " + work::stored_time_sql("s.opened_at") + "\nORDER BY s.id";
  return sql;
}

const std::string& sessions_sql() {
  static const std::string sql = joined({kSessionsColumns, sessions_filter(), period_sql(), kReportOrder});
  return sql;
}

const std::string& untimed_sessions_sql() {
  static const std::string sql = joined({kSessionsColumns, sessions_filter(), untimed_sql()});
  return sql;
}

// A window of the sessions of no period: at most ?7 of them, less the first ?8.
const std::string& untimed_window_sql() {
  static const std::string sql = joined({kSessionsColumns, sessions_filter(), untimed_sql(), "\nLIMIT ?7 OFFSET ?8"});
  return sql;
}

// The rows of a window: those of sessions_sql from the row that begins at ?1 (its opened_at,
// bound in place of the period's start) and ?6 (its session id) on, less the first ?8, at most
// ?7 of them. The index on (opened_at, id) starts at that row.
const std::string& window_sql() {
  static const std::string sql = joined({kSessionsColumns, sessions_filter(), period_sql(),
                                         "AND (s.opened_at > ?1 OR s.id >= ?6)\n", kReportOrder,
                                         "\nLIMIT ?7 OFFSET ?8"});
  return sql;
}

// What the totals read of the same sessions, in the same order: columns that the local report
// index holds, so that the table's rows (with their descriptions) are not read. A session's
// archive is told live as it is read, among the live archives' ids (kLiveArchivesSql), rather
// than by the statement.
constexpr std::string_view kCountedColumns =
    "SELECT s.id, s.archive_id, s.opened_at, s.duration_s, s.billed_minutes, s.revision_type_id, s.pricing,\n"
    "s.rate_cents, s.amount_cents, s.currency, s.rowid\n"
    "FROM session s\n"
    "WHERE s.closed_at IS NOT NULL\n";

// The ids of the live archives: those a session of the report belongs to, by the ids' equality
// in SQL (a text equals a text of the same bytes, a blob a blob; the column holds no other).
constexpr std::string_view kLiveArchivesSql = "SELECT id FROM archive WHERE deleted_at IS NULL";

// The sessions of the period as counted: the bounds alone, each row's time then told readable
// (work::stored_time_sql) as it is read (readable_time), which costs less than asking SQLite.
const std::string& counted_sessions_sql() {
  static const std::string sql =
      joined({kCountedColumns, kFilterRest, "AND s.opened_at >= ?1 AND s.opened_at < ?2\n", kReportOrder});
  return sql;
}

const std::string& counted_untimed_sql() {
  static const std::string sql = joined({kCountedColumns, kFilterRest, untimed_sql()});
  return sql;
}

// The figures of every line, each session's together and in their order (over the local line
// index); for a report that holds a good part of all sessions.
constexpr std::string_view kAllLineFiguresSql =
    "SELECT session_id, rowid, revision_type_id, pricing, rate_cents, billed_minutes, amount_cents\n"
    "FROM session_line ORDER BY session_id, position";

// The figures of the lines of a chunk of sessions (?1 their ids as a JSON array), with the
// position of the session in the array, as kChunkLinesSql.
constexpr std::string_view kChunkLineFiguresSql =
    "SELECT j.key, l.rowid, l.revision_type_id, l.pricing, l.rate_cents, l.billed_minutes, l.amount_cents\n"
    "FROM json_each(?1) AS j CROSS JOIN session_line AS l ON l.session_id = j.value\n"
    "ORDER BY j.key, l.position";

// About how many lines are stored (the largest rowid): a report of a quarter as many sessions
// or more reads all lines in one pass rather than looking up those of each session.
constexpr std::string_view kLineCountSql = "SELECT coalesce(max(rowid), 0) FROM session_line";

constexpr std::string_view kCorrectedSessionsSql = "SELECT DISTINCT session_id FROM session_revision";
// The name of a session's client (?1 the session's rowid), found as the report's rows find it: by
// the equality of the ids in SQL, so that an id stored as bytes finds its archive.
constexpr std::string_view kArchiveNameSql =
    "SELECT a.display_name FROM session s JOIN archive a ON a.id = s.archive_id\n"
    "WHERE s.rowid = ?1 AND a.deleted_at IS NULL";
constexpr std::string_view kLineNamesSql =
    "SELECT revision_type_name_es, revision_type_name_en FROM session_line WHERE rowid = ?1";
constexpr std::string_view kSessionNamesSql =
    "SELECT revision_type_name_es, revision_type_name_en FROM session WHERE rowid = ?1";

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
  return row.shown_opt_text(column).value_or(std::string());
}

// A figure that may be NULL (a session of an older program): 0 then.
db::Figure figure_or_zero(const db::Stmt& row, int column) {
  return row.shown_opt_figure(column).value_or(db::Figure());
}

ReportRow map_row(const db::Stmt& row) {
  ReportRow r;
  r.session_id = row.shown_text(0);
  r.archive_id = row.shown_text(1);
  r.archive_name = row.shown_text(2);
  r.case_id = row.shown_opt_text(3);
  r.case_number = row.shown_opt_figure(4);
  r.case_title = row.shown_opt_text(5);
  r.opened_at = row.shown_text(6);
  r.duration_s = figure_or_zero(row, 7);
  r.billed_minutes = figure_or_zero(row, 8);
  r.revision_type_id = row.shown_opt_text(9);
  r.revision_type_name_es = text_or_empty(row, 10);
  r.revision_type_name_en = text_or_empty(row, 11);
  r.pricing = text_or_empty(row, 12);
  r.rate_cents = figure_or_zero(row, 13);
  r.amount_cents = figure_or_zero(row, 14);
  r.currency = row.shown_opt_text(15).value_or("USD");
  r.summary = row.shown_opt_text(16);
  r.recovered = row.shown_opt_text(17) == std::optional<std::string>("recovered");
  r.edit_count = row.column_int64(18);
  return r;
}

// A session's own figure into a line's place: its number, or its bit of `damaged`. A figure
// read from one column is a number or damaged, never an overflow.
void put_figure(SessionLine& line, const db::Figure& figure, std::int64_t& out, std::uint8_t bit) {
  if (const std::optional<std::int64_t> number = figure.number()) {
    out = *number;
  } else {
    line.damaged |= bit;
  }
}

// The line that stands for a session whose own lines are all left out (or that has none).
SessionLine line_of_session(const ReportRow& r) {
  SessionLine line;
  line.revision_type_id = r.revision_type_id;
  line.revision_type_name_es = r.revision_type_name_es;
  line.revision_type_name_en = r.revision_type_name_en;
  line.pricing = billing::stored_pricing(r.pricing);
  put_figure(line, r.rate_cents, line.rate_cents, billing::kDamagedRate);
  put_figure(line, r.billed_minutes, line.billed_minutes, billing::kDamagedMinutes);
  put_figure(line, r.amount_cents, line.amount_cents, billing::kDamagedAmount);
  return line;
}

db::Figure minutes_of(const SessionLine& line) { return work::line_figure(line, billing::kDamagedMinutes); }
db::Figure amount_of(const SessionLine& line) { return work::line_figure(line, billing::kDamagedAmount); }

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
    r.billed_minutes += minutes_of(line);
    r.amount_cents += amount_of(line);
    r.rate_amount_cents += line_rate_amount(line);
  }
  r.revision_type_id = lines.front().revision_type_id;
  r.revision_type_name_es = join_line_type_names(lines, Lang::Es);
  r.revision_type_name_en = join_line_type_names(lines, Lang::En);
  r.lines = std::move(lines);
}

void count_into(ReportGroup& group, const db::Figure& duration_s, const db::Figure& billed_minutes,
                const std::string& currency, const db::Figure& amount_cents) {
  group.sessions = add_saturating(group.sessions, 1);
  group.duration_s += duration_s;
  group.billed_minutes += billed_minutes;
  group.amounts[currency] += amount_cents;
}

ReportGroup& group_for(std::map<std::string, ReportGroup>& groups, const std::string& key,
                       const std::string& label_es, const std::string& label_en) {
  auto [it, added] = groups.try_emplace(key);
  if (added) it->second = ReportGroup{key, label_es, label_en, 0, 0, 0, {}};
  return it->second;
}

// The shares of a session's worked seconds per line: by billed minutes, or evenly when none
// are billed; the first line takes what the truncation left, so the shares add up to D.
// Written into `shares` (cleared first), so that a caller counting many rows reuses one.
// A damaged duration, or damaged minutes to split it by, give damaged shares.
void split_duration(const db::Figure& duration_figure, const std::vector<SessionLine>& lines,
                    std::vector<db::Figure>& shares) {
  shares.clear();
  bool damaged = !duration_figure.is_number();
  __int128 minutes = 0;
  for (const SessionLine& line : lines) {
    damaged = damaged || (line.damaged & billing::kDamagedMinutes) != 0;
    minutes += line.billed_minutes;
  }
  if (damaged) {
    shares.assign(lines.size(), db::Figure::damaged());
    return;
  }
  const __int128 duration = duration_figure.wide();
  __int128 given = 0;
  for (const SessionLine& line : lines) {
    const __int128 share = minutes > 0 ? static_cast<__int128>(line.billed_minutes) * duration / minutes
                                       : duration / static_cast<__int128>(lines.size());
    shares.push_back(db::Figure::of_wide(share));
    given += share;
  }
  if (!shares.empty()) shares.front() += db::Figure::of_wide(duration - given);
}

// By the sum of all amounts, largest first, then by the Spanish label; ties keep key order.
std::vector<ReportGroup> ordered_groups(std::map<std::string, ReportGroup> groups) {
  std::vector<ReportGroup> out;
  out.reserve(groups.size());
  for (auto& [key, group] : groups) out.push_back(std::move(group));
  auto sum = [](const ReportGroup& g) {
    __int128 total = 0;
    for (const auto& [code, cents] : g.amounts) total += cents.wide();
    return total;
  };
  std::stable_sort(out.begin(), out.end(), [&](const ReportGroup& a, const ReportGroup& b) {
    const __int128 sa = sum(a), sb = sum(b);
    if (sa != sb) return sa > sb;
    return a.label_es < b.label_es;
  });
  return out;
}

}  // namespace

db::Figure line_rate_amount(const SessionLine& line) {
  const db::Figure rate = work::line_figure(line, billing::kDamagedRate);
  if (line.pricing == billing::Pricing::Flat) return rate;
  if ((line.damaged & billing::kDamagedMinutes) != 0) return db::Figure::damaged();
  if (line.billed_minutes < 1) return 0;
  if (!rate.is_number()) return rate;
  return db::Figure::of_wide((static_cast<__int128>(line.rate_cents) * line.billed_minutes + 30) / 60);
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

// Counts a row whose amount was set by hand (ReportRow::adjusted) into `adjusted`.
void note_adjusted(AdjustedRows& adjusted, const std::string& currency, const db::Figure& amount_cents,
                   const db::Figure& rate_amount_cents) {
  adjusted.sessions = add_saturating(adjusted.sessions, 1);
  auto it = std::find_if(adjusted.differences.begin(), adjusted.differences.end(),
                         [&](const auto& entry) { return entry.first == currency; });
  if (it == adjusted.differences.end()) it = adjusted.differences.insert(it, {currency, db::Figure()});
  it->second += amount_cents - rate_amount_cents;
}

// Every correction of the given rows (in report order), the newest first.
std::vector<ReportChange> corrections_of(db::Db& db, const std::vector<ReportChange>& corrected) {
  std::vector<ReportChange> changes;
  if (corrected.empty()) return changes;
  session_edits::RevisionReader revisions(db);
  for (const ReportChange& c : corrected) {
    for (session_edits::SessionRevision& revision : revisions.of(c.session_id)) {
      changes.push_back(ReportChange{c.session_id, c.archive_name, c.opened_at, c.currency, std::move(revision)});
    }
  }
  std::stable_sort(changes.begin(), changes.end(), [](const ReportChange& a, const ReportChange& b) {
    if (a.revision.edited_at != b.revision.edited_at) return a.revision.edited_at > b.revision.edited_at;
    return a.revision.id > b.revision.id;
  });
  return changes;
}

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
    split_duration(r.duration_s, r.lines, shares_);
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
      const SessionLine& line = r.lines[i];
      ReportGroup& group = group_for(by_type_, line.revision_type_id.value_or(std::string()),
                                     line.revision_type_name_es, line.revision_type_name_en);
      count_into(group, shares_[i], minutes_of(line), r.currency, amount_of(line));
    }
    if (r.adjusted()) note_adjusted(adjusted_, r.currency, r.amount_cents, r.rate_amount_cents);
    if (r.edit_count > 0) corrected_.push_back({r.session_id, r.archive_name, r.opened_at, r.currency, {}});
  }

  // The totals and groups in their order, and the corrections of the counted rows.
  ReportResult finish(db::Db& db) {
    ReportResult report;
    report.total = std::move(total_);
    report.by_archive = ordered_groups(std::move(by_archive_));
    report.by_type = ordered_groups(std::move(by_type_));
    report.adjusted = std::move(adjusted_);
    report.changes = corrections_of(db, corrected_);
    return report;
  }

 private:
  std::unordered_set<std::string> types_;
  ReportGroup total_{"total", "Total", "Total", 0, 0, 0, {}};
  std::map<std::string, ReportGroup> by_archive_;
  std::map<std::string, ReportGroup> by_type_;
  AdjustedRows adjusted_;
  std::vector<ReportChange> corrected_;  // the rows with corrections, without them yet
  std::vector<db::Figure> shares_;        // the last row's
};

// The filter as the statements take it: ?1, ?2 the bounds, ?5 the type list.
struct BoundFilter {
  std::string from;
  std::string to;
  std::string type_list;
};

// The checks of the filter, in their order, before the connection's.
BoundFilter checked_filter(const ReportFilter& filter) {
  std::optional<std::string> from = normalised_bound(filter.from);
  std::optional<std::string> to = from ? normalised_bound(filter.to) : std::nullopt;
  if (!from || !to) throw AppError::validation("invalid date range");
  if (filter.revision_type_ids.size() > kMaxReportTypes) throw AppError::validation("too many types");
  // The ids go to the database as one JSON array; a text that is not UTF-8 is written with
  // U+FFFD and then matches no stored id, as it could not anyway.
  std::string type_list = nlohmann::json(filter.revision_type_ids)
                              .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return BoundFilter{std::move(*from), std::move(*to), std::move(type_list)};
}

void bind_filter(db::Stmt& stmt, const BoundFilter& bound, const ReportFilter& filter) {
  stmt.bind_all(bound.from, bound.to, filter.archive_id, filter.case_id, bound.type_list);
}

// Reads the sessions that `stmt` gives (the columns of sessions_sql), their lines a chunk at a
// time, and hands each row with its lines to `each` in order: memory holds one chunk's rows and
// lines whatever the length of the report.
template <typename Each>
void read_rows(db::Db& db, db::Stmt& stmt, Each&& each) {
  std::vector<ReportRow> chunk;
  chunk.reserve(kReportChunk);
  std::vector<std::vector<SessionLine>> lines(kReportChunk);
  db::Stmt read_lines = db.prepare(kChunkLinesSql);
  auto flush = [&] {
    nlohmann::json ids = nlohmann::json::array();
    for (const ReportRow& r : chunk) ids.push_back(r.session_id);
    // Ids read back from the database are handed back to it: replace, never throw.
    read_lines.reset();
    read_lines.bind(1, ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    while (read_lines.step()) {
      const std::int64_t at = read_lines.column_int64(0);
      if (at < 0 || static_cast<std::size_t>(at) >= chunk.size()) continue;
      lines[static_cast<std::size_t>(at)].push_back(work::session_line_from_row(read_lines));
    }
    for (std::size_t i = 0; i < chunk.size(); ++i) {
      each(chunk[i], std::move(lines[i]));
      lines[i].clear();
    }
    chunk.clear();
  };
  while (stmt.step()) {
    chunk.push_back(map_row(stmt));
    if (chunk.size() == kReportChunk) flush();
  }
  if (!chunk.empty()) flush();
}

// Hashes texts and the views of texts alike, so that a view is looked up without a copy.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Texts met while counting, each kept once and named by its number.
class Names {
 public:
  std::int32_t id(std::string_view value) {
    if (last_ >= 0 && texts_[static_cast<std::size_t>(last_)] == value) return last_;  // values often repeat in a row
    if (texts_.size() <= kFew) {
      // A few (the currencies, the types of work) are told apart sooner by a look at each.
      for (std::size_t i = 0; i < texts_.size(); ++i) {
        if (texts_[i] == value) return last_ = static_cast<std::int32_t>(i);
      }
    } else if (auto it = ids_.find(value); it != ids_.end()) {
      return last_ = it->second;
    }
    const auto id = static_cast<std::int32_t>(texts_.size());
    texts_.emplace_back(value);
    ids_.emplace(std::string(value), id);
    return last_ = id;
  }
  // Valid until the next call of id().
  const std::string& text(std::int32_t id) const { return texts_[static_cast<std::size_t>(id)]; }
  std::size_t size() const { return texts_.size(); }

 private:
  std::unordered_map<std::string, std::int32_t, TextHash, std::equal_to<>> ids_;
  std::vector<std::string> texts_;
  std::int32_t last_ = -1;  // the one answered last
  static constexpr std::size_t kFew = 8;
};

// A sequence of plain records grown a block of kBlock elements at a time in an arena: nothing
// read so far is copied on the way (nor held twice at the peak), and few allocations are made.
template <typename T>
class Blocks {
 public:
  static constexpr std::size_t kBlock = 4096;
  explicit Blocks(util::PageArena& arena) : arena_(arena) {}
  void push_back(const T& value) {
    if (size_ % kBlock == 0) blocks_.push_back(arena_.take<T>(kBlock));
    blocks_.back()[size_ % kBlock] = value;
    ++size_;
  }
  T& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const T& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  T& back() { return (*this)[size_ - 1]; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  util::PageArena& arena_;
  std::vector<T*> blocks_;
  std::size_t size_ = 0;
};

// The positions of texts (the report's session ids) by text: one table of slots, probed in
// turn, instead of a node per text; the texts stay where `text` finds them.
template <typename TextOf>
class PositionTable {
 public:
  // `text(i)` gives the i-th of `count` distinct texts, valid while the table is used; the
  // table itself is taken from `arena`.
  PositionTable(std::size_t count, TextOf text, util::PageArena& arena) : text_(std::move(text)) {
    std::size_t slots = 16;
    while (slots < count * 2) slots *= 2;
    mask_ = slots - 1;
    slots_ = arena.take<std::uint32_t>(slots);  // zeroed: every slot free
    for (std::size_t i = 0; i < count; ++i) {
      std::size_t at = std::hash<std::string_view>{}(text_(i)) & mask_;
      while (slots_[at] != 0) at = (at + 1) & mask_;
      slots_[at] = static_cast<std::uint32_t>(i + 1);
    }
  }
  // The position of `text`, or nothing.
  std::optional<std::size_t> find(std::string_view text) const {
    std::size_t at = std::hash<std::string_view>{}(text) & mask_;
    while (slots_[at] != 0) {
      const std::size_t i = slots_[at] - 1;
      if (text_(i) == text) return i;
      at = (at + 1) & mask_;
    }
    return std::nullopt;
  }

 private:
  TextOf text_;
  std::uint32_t* slots_ = nullptr;  // mask_ + 1 of them: position + 1; 0 is free
  std::size_t mask_ = 0;
};

// The i-th of a list of texts, for a PositionTable over the list.
struct NthText {
  const std::vector<std::string>* texts;
  std::string_view operator()(std::size_t i) const { return (*texts)[i]; }
};

// What the totals need of a line, and where its names are (every member set when read).
struct CountedLine {
  std::int64_t rowid;
  std::int64_t rate_cents;
  std::int64_t billed_minutes;
  std::int64_t amount_cents;
  std::int32_t type;  // the type id, or "" for none (the key of its group)
  bool has_type;
  billing::Pricing pricing;
  std::uint8_t damaged;  // billing::kDamaged* bits of the figures above
};

// A session's duration was of another type (with billing::kDamaged* in CountedSession::damaged).
constexpr std::uint8_t kDamagedDuration = 8;

// A figure column into `out`, or its bit into `damaged`: read as figure_or_zero reads it (NULL
// is 0, a value of another type is damaged), with the storage class asked once.
void count_figure(const db::Stmt& stmt, int column, std::int64_t& out, std::uint8_t& damaged, std::uint8_t bit) {
  const db::Cell cell = stmt.cell(column);
  switch (cell.type()) {
    case db::Type::Integer: out = cell.int64(); return;
    case db::Type::Null: out = 0; return;
    default:
      out = 0;
      damaged |= bit;
  }
}

// Whether the column holds a readable time as work::stored_time_sql tells it: a text whose
// characters up to the first NUL (where SQLite's GLOB stops) have the stored form.
bool readable_time(const db::Stmt& stmt, int column) {
  const db::Cell cell = stmt.cell(column);
  if (cell.type() != db::Type::Text) return false;
  const std::string_view text = cell.text_view();
  return work::is_stored_time(text.substr(0, text.find('\0')));
}

// The column as db::Stmt::shown_opt_text reads it, as a view valid as column_text_view's, with
// the storage class asked once.
std::optional<std::string_view> shown_opt_view(const db::Stmt& stmt, int column) {
  const db::Cell cell = stmt.cell(column);
  if (cell.is_null()) return std::nullopt;
  return cell.shown_text_view();
}

// What the totals need of a session (every member set when read): its own snapshot for when no
// line is reported.
struct CountedSession {
  std::int64_t rowid;
  std::int64_t duration_s;
  std::int64_t billed_minutes;
  std::int64_t rate_cents;
  std::int64_t amount_cents;
  std::int32_t archive;
  std::int32_t currency;
  std::int32_t type;
  bool has_type;
  billing::Pricing pricing;
  std::uint8_t damaged;  // billing::kDamaged* and kDamagedDuration bits of the figures above
};

// The summary of a report without reading its rows whole: the sessions' figures over the local
// report index, then their lines' figures over the local line index (all lines in one pass, or
// those of each chunk of sessions for a short report), each row counted as soon as its lines
// are read and the lines then dropped: the figures Tally counts, counted as Tally counts them
// (the sums do not depend on the order of the rows; what does is settled by the rows'
// positions); names are read only for the groups.
class Summariser {
 public:
  Summariser(db::Db& db, const ReportFilter& filter, const BoundFilter& bound)
      : db_(db),
        filter_(filter),
        bound_(bound),
        types_(filter.revision_type_ids.begin(), filter.revision_type_ids.end()) {}

  ReportSummary run() {
    read_live_archives();
    read_corrected();
    read_sessions();
    read_lines();
    return count();
  }

 private:
  void read_live_archives() {
    db::Stmt stmt = db_.prepare(kLiveArchivesSql);
    while (stmt.step()) {
      const db::Type type = stmt.cell(0).type();
      if (type == db::Type::Null) continue;
      if (type == db::Type::Blob) {
        const std::vector<std::uint8_t> bytes = stmt.column_blob(0);
        live_blob_ids_.emplace(bytes.begin(), bytes.end());
      } else {
        live_text_ids_.emplace(stmt.shown_text_view(0));
      }
    }
  }

  // Whether the session the statement is on (columns as kCountedColumns) belongs to a live
  // archive. A text is looked up once per archive met; a blob (a damaged id) every time.
  bool live_archive(const db::Stmt& stmt) {
    switch (stmt.cell(1).type()) {
      case db::Type::Null: return false;
      case db::Type::Blob: {
        const std::vector<std::uint8_t> bytes = stmt.column_blob(1);
        return live_blob_ids_.contains(std::string(bytes.begin(), bytes.end()));
      }
      default: {
        const std::string_view id = stmt.shown_text_view(1);
        const auto number = static_cast<std::size_t>(archives_.id(id));
        if (live_by_archive_.size() <= number) live_by_archive_.resize(number + 1, -1);
        if (live_by_archive_[number] < 0) live_by_archive_[number] = live_text_ids_.contains(id) ? 1 : 0;
        return live_by_archive_[number] == 1;
      }
    }
  }

  void read_corrected() {
    db::Stmt stmt = db_.prepare(kCorrectedSessionsSql);
    while (stmt.step()) {
      if (stmt.column_type(0) == db::Type::Text) corrected_list_.push_back(stmt.column_text(0));
    }
    corrected_ids_.emplace(corrected_list_.size(), NthText{&corrected_list_}, arena_);
  }

  // The sessions of the period, anchored every so many rows, then those of no period.
  void read_sessions() {
    db::Stmt timed = db_.prepare(counted_sessions_sql());
    bind_filter(timed, bound_, filter_);
    while (timed.step()) {
      if (readable_time(timed, 2) && live_archive(timed)) read_session(timed, true);
    }
    timed_count_ = static_cast<std::int64_t>(sessions_.size());
    db::Stmt untimed = db_.prepare(counted_untimed_sql());
    bind_filter(untimed, bound_, filter_);
    while (untimed.step()) {
      if (live_archive(untimed)) read_session(untimed, false);
    }
  }

  void read_session(const db::Stmt& stmt, bool timed) {
    const std::int64_t index = static_cast<std::int64_t>(sessions_.size());
    const std::string_view id = stmt.shown_text_view(0);
    char* id_copy = arena_.take<char>(id.size());
    if (!id.empty()) std::memcpy(id_copy, id.data(), id.size());
    ids_.push_back(std::string_view(id_copy, id.size()));
    CountedSession s;
    s.damaged = 0;
    s.archive = archives_.id(stmt.shown_text_view(1));
    const std::string_view opened_at = stmt.shown_text_view(2);
    if (timed && index % kAnchorStep == 0) anchors_.push_back(RowAnchor{std::string(opened_at), std::string(id)});
    const bool corrected = corrected_ids_->find(id).has_value();
    std::string corrected_opened_at = corrected ? std::string(opened_at) : std::string();
    count_figure(stmt, 3, s.duration_s, s.damaged, kDamagedDuration);
    count_figure(stmt, 4, s.billed_minutes, s.damaged, billing::kDamagedMinutes);
    const std::optional<std::string_view> type = shown_opt_view(stmt, 5);
    s.has_type = type.has_value();
    s.type = types_seen_.id(type.value_or(std::string_view()));
    s.pricing = billing::stored_pricing(shown_opt_view(stmt, 6).value_or(std::string_view()));
    count_figure(stmt, 7, s.rate_cents, s.damaged, billing::kDamagedRate);
    count_figure(stmt, 8, s.amount_cents, s.damaged, billing::kDamagedAmount);
    s.currency = currencies_.id(shown_opt_view(stmt, 9).value_or("USD"));
    s.rowid = stmt.column_int64(10);
    note_archive(s.archive, s.rowid, stmt.cell(1).type() == db::Type::Blob);
    if (corrected) corrected_.push_back({index, std::move(corrected_opened_at)});
    sessions_.push_back(s);
  }

  // Keeps the first session of each archive met (the report names a client's group after its
  // first row) and whether any of its sessions gave the id as bytes: every such id reads alike,
  // so the clients of one group may differ.
  void note_archive(std::int32_t archive, std::int64_t rowid, bool bytes) {
    const auto a = static_cast<std::size_t>(archive);
    if (archive_rows_.size() <= a) archive_rows_.resize(a + 1);
    ArchiveRow& first = archive_rows_[a];
    if (!first.met) first = ArchiveRow{rowid, true, false};
    first.of_bytes = first.of_bytes || bytes;
  }

  std::string_view session_id(std::size_t index) const {
    return ids_[index];
  }

  // Adds the line the statement is on (columns as kAllLineFiguresSql from 1) to the run of the
  // session's lines. A session's lines come together, so the row is counted once the next
  // session's begin (or the lines end).
  void add_line(std::size_t index, const db::Stmt& stmt) {
    if (run_session_ != index) end_run();
    run_session_ = index;
    CountedLine line;
    line.rowid = stmt.cell(1).int64();  // a rowid: always an integer
    line.damaged = 0;
    const std::optional<std::string_view> type = shown_opt_view(stmt, 2);
    line.has_type = type.has_value();
    line.type = types_seen_.id(type.value_or(std::string_view()));
    line.pricing = billing::stored_pricing(shown_opt_view(stmt, 3).value_or(db::kDamagedValue));
    count_figure(stmt, 4, line.rate_cents, line.damaged, billing::kDamagedRate);
    count_figure(stmt, 5, line.billed_minutes, line.damaged, billing::kDamagedMinutes);
    count_figure(stmt, 6, line.amount_cents, line.damaged, billing::kDamagedAmount);
    run_.push_back(line);
  }

  // Counts the session whose lines were read last.
  void end_run() {
    if (!run_session_) return;
    count_row(*run_session_, run_);
    run_.clear();
    run_session_.reset();
  }

  // Counts every row with its lines, then those of sessions without any.
  void read_lines() {
    counted_ = arena_.take<char>(sessions_.size());
    if (!sessions_.empty()) read_stored_lines();
    end_run();
    for (std::size_t row = 0; row < sessions_.size(); ++row) {
      if (counted_[row] == 0) count_row(row, {});
    }
  }

  void read_stored_lines() {
    db::Stmt count = db_.prepare(kLineCountSql);
    const std::int64_t stored = count.step() ? count.column_int64(0) : 0;
    if (static_cast<std::int64_t>(sessions_.size()) * 4 >= stored) {
      read_all_lines();
    } else {
      read_chunked_lines();
    }
  }

  // Every stored line in one pass, those of the report's sessions kept. The lines of a session
  // come together, so its run is complete when the next session's begins.
  void read_all_lines() {
    const PositionTable index_of(sessions_.size(), [this](std::size_t i) { return session_id(i); }, arena_);
    db::Stmt stmt = db_.prepare(kAllLineFiguresSql);
    std::optional<std::size_t> at;  // the session of the line before
    while (stmt.step()) {
      const db::Cell cell = stmt.cell(0);
      if (cell.type() != db::Type::Text) continue;
      const std::string_view id = cell.text_view();
      // A session's lines come one after the other: its id is looked up once.
      if (!at || session_id(*at) != id) at = index_of.find(id);
      if (at) add_line(*at, stmt);
    }
  }

  void read_chunked_lines() {
    db::Stmt stmt = db_.prepare(kChunkLineFiguresSql);
    for (std::size_t start = 0; start < sessions_.size(); start += kReportChunk) {
      const std::size_t end = std::min(sessions_.size(), start + kReportChunk);
      nlohmann::json ids = nlohmann::json::array();
      for (std::size_t i = start; i < end; ++i) ids.push_back(session_id(i));
      stmt.reset();
      stmt.bind(1, ids.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
      while (stmt.step()) {
        const std::int64_t at = stmt.column_int64(0);
        if (at < 0 || static_cast<std::size_t>(at) >= end - start) continue;
        add_line(start + static_cast<std::size_t>(at), stmt);
      }
    }
  }

  // Where the names of a by-type group come from: the line (or the session, for a line that
  // stands for the session) that opened the group.
  struct NameSource {
    std::int64_t rowid = 0;
    bool of_line = true;
  };

  // Counts one row: its lines (`lines`, in their order) or, when none is reported, the line of
  // its own snapshot. Rows come in any order: what depends on the report's order (the names of
  // a by-type group, the order of the adjusted currencies) is settled by the row's position.
  void count_row(std::size_t row, const std::vector<CountedLine>& stored) {
    counted_[row] = 1;
    if (listed_.size() != types_seen_.size()) {
      for (std::size_t t = listed_.size(); t < types_seen_.size(); ++t) {
        listed_.push_back(types_.contains(types_seen_.text(static_cast<std::int32_t>(t))) ? 1 : 0);
      }
    }
    const CountedSession& s = sessions_[row];
    lines_.clear();
    keys_.clear();
    for (const CountedLine& l : stored) {
      if (!types_.empty() && !(l.has_type && listed_[static_cast<std::size_t>(l.type)])) continue;
      lines_.push_back(figures(l.pricing, l.rate_cents, l.billed_minutes, l.amount_cents, l.damaged));
      keys_.emplace_back(l.type, NameSource{l.rowid, true});
    }
    if (lines_.empty()) {
      lines_.push_back(figures(s.pricing, s.rate_cents, s.billed_minutes, s.amount_cents,
                               static_cast<std::uint8_t>(s.damaged & ~kDamagedDuration)));
      keys_.emplace_back(s.type, NameSource{s.rowid, false});
    }
    db::Figure billed_minutes, amount_cents, rate_amount_cents;
    for (const SessionLine& line : lines_) {
      billed_minutes += minutes_of(line);
      amount_cents += amount_of(line);
      rate_amount_cents += line_rate_amount(line);
    }
    const db::Figure duration =
        (s.damaged & kDamagedDuration) != 0 ? db::Figure::damaged() : db::Figure(s.duration_s);
    count_sums(total_, total_amounts_, duration, billed_minutes, s.currency, amount_cents);
    if (by_archive_.size() < archives_.size()) {
      by_archive_.resize(archives_.size());
      archive_amounts_.resize(archives_.size());
    }
    const auto archive = static_cast<std::size_t>(s.archive);
    std::optional<ReportGroup>& client = by_archive_[archive];
    if (!client) client = ReportGroup{archives_.text(s.archive), "", "", 0, 0, 0, {}};
    count_sums(*client, archive_amounts_[archive], duration, billed_minutes, s.currency, amount_cents);
    split_duration(duration, lines_, shares_);
    if (by_type_.size() < types_seen_.size()) {
      by_type_.resize(types_seen_.size());
      type_amounts_.resize(types_seen_.size());
      type_names_.resize(types_seen_.size());
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const auto [type, source] = keys_[i];
      std::optional<ReportGroup>& group = by_type_[static_cast<std::size_t>(type)];
      if (!group) group = ReportGroup{types_seen_.text(type), "", "", 0, 0, 0, {}};
      // The group is named after the first line of the report that falls in it.
      FirstLine& first = type_names_[static_cast<std::size_t>(type)];
      if (row < first.row) first = FirstLine{row, source};
      count_sums(*group, type_amounts_[static_cast<std::size_t>(type)], shares_[i], minutes_of(lines_[i]), s.currency,
                 amount_of(lines_[i]));
    }
    if (ReportRow::adjusted(amount_cents, rate_amount_cents)) {
      adjusted_sessions_ = add_saturating(adjusted_sessions_, 1);
      if (adjusted_by_currency_.size() < currencies_.size()) adjusted_by_currency_.resize(currencies_.size());
      Adjusted& a = adjusted_by_currency_[static_cast<std::size_t>(s.currency)];
      a.first_row = std::min(a.first_row, row);
      a.difference += amount_cents - rate_amount_cents;
    }
  }

  ReportSummary count() {
    AdjustedRows adjusted;
    adjusted.sessions = adjusted_sessions_;
    // The currencies in the order the report first meets them.
    std::vector<std::pair<std::size_t, std::int32_t>> met;
    for (std::size_t c = 0; c < adjusted_by_currency_.size(); ++c) {
      if (adjusted_by_currency_[c].first_row != kNoRow) met.emplace_back(adjusted_by_currency_[c].first_row, c);
    }
    std::sort(met.begin(), met.end());
    for (const auto& [row, c] : met) {
      adjusted.differences.emplace_back(currencies_.text(c), adjusted_by_currency_[static_cast<std::size_t>(c)].difference);
    }
    ReportSummary summary;
    settle_amounts(total_, total_amounts_);
    summary.totals.total = std::move(total_);
    summary.totals.adjusted = std::move(adjusted);
    std::map<std::string, ReportGroup> clients;
    db::Stmt archive_name = db_.prepare(kArchiveNameSql);
    for (std::size_t a = 0; a < by_archive_.size(); ++a) {
      std::optional<ReportGroup>& g = by_archive_[a];
      if (!g) continue;
      settle_amounts(*g, archive_amounts_[a]);
      g->label_es = client_name(archive_name, archive_rows_[a].rowid);
      g->label_en = g->label_es;
      std::string key = g->key;
      clients.emplace(std::move(key), std::move(*g));
    }
    std::map<std::string, ReportGroup> types;
    db::Stmt line_names = db_.prepare(kLineNamesSql);
    db::Stmt session_names = db_.prepare(kSessionNamesSql);
    for (std::size_t t = 0; t < by_type_.size(); ++t) {
      std::optional<ReportGroup>& g = by_type_[t];
      if (!g) continue;
      settle_amounts(*g, type_amounts_[t]);
      const NameSource& source = type_names_[t].source;
      db::Stmt& names = source.of_line ? line_names : session_names;
      names.reset();
      names.bind(1, source.rowid);
      if (names.step()) {
        g->label_es = text_or_empty(names, 0);
        g->label_en = text_or_empty(names, 1);
      }
      std::string key = g->key;
      types.emplace(std::move(key), std::move(*g));
    }
    std::vector<ReportChange> corrected;
    for (const auto& [index, opened_at] : corrected_) {
      const CountedSession& s = sessions_[static_cast<std::size_t>(index)];
      // A row names its own client; that is its group's name unless the group holds ids of bytes.
      std::string name = archive_rows_[static_cast<std::size_t>(s.archive)].of_bytes
                             ? client_name(archive_name, s.rowid)
                             : clients.at(archives_.text(s.archive)).label_es;
      corrected.push_back({std::string(session_id(static_cast<std::size_t>(index))), std::move(name), opened_at,
                           currencies_.text(s.currency), {}});
    }
    summary.totals.by_archive = ordered_groups(std::move(clients));
    summary.totals.by_type = ordered_groups(std::move(types));
    summary.totals.changes = corrections_of(db_, corrected);
    summary.anchors = std::move(anchors_);
    summary.timed_rows = timed_count_;
    return summary;
  }

  // A group's amounts by currency number, in the order first met: made the group's amounts
  // by currency text once counting ends (sums in 128 bits do not depend on their order).
  using CurrencySums = std::vector<std::pair<std::int32_t, db::Figure>>;

  // As count_into, the amount kept by currency number.
  static void count_sums(ReportGroup& group, CurrencySums& sums, const db::Figure& duration_s,
                         const db::Figure& billed_minutes, std::int32_t currency, const db::Figure& amount_cents) {
    group.sessions = add_saturating(group.sessions, 1);
    group.duration_s += duration_s;
    group.billed_minutes += billed_minutes;
    for (auto& [c, sum] : sums) {
      if (c == currency) {
        sum += amount_cents;
        return;
      }
    }
    sums.emplace_back(currency, amount_cents);
  }

  // The name of the client of the session of `rowid` (kArchiveNameSql on `stmt`).
  static std::string client_name(db::Stmt& stmt, std::int64_t rowid) {
    stmt.reset();
    stmt.bind(1, rowid);
    return stmt.step() ? stmt.shown_text(0) : std::string();
  }

  void settle_amounts(ReportGroup& group, const CurrencySums& sums) const {
    for (const auto& [c, sum] : sums) group.amounts[currencies_.text(c)] += sum;
  }

  static SessionLine figures(billing::Pricing pricing, std::int64_t rate_cents, std::int64_t billed_minutes,
                             std::int64_t amount_cents, std::uint8_t damaged) {
    SessionLine line;
    line.pricing = pricing;
    line.rate_cents = rate_cents;
    line.billed_minutes = billed_minutes;
    line.amount_cents = amount_cents;
    line.damaged = damaged;
    return line;
  }

  db::Db& db_;
  const ReportFilter& filter_;
  const BoundFilter& bound_;
  std::unordered_set<std::string> types_;
  // The tables of one entry per session, which a long report fills by the megabyte.
  util::PageArena arena_;
  std::unordered_set<std::string, TextHash, std::equal_to<>> live_text_ids_;  // kLiveArchivesSql's
  std::unordered_set<std::string, TextHash, std::equal_to<>> live_blob_ids_;
  std::vector<std::int8_t> live_by_archive_;  // by archive number: 1 live, 0 not, -1 not yet asked
  struct ArchiveRow {
    std::int64_t rowid = 0;  // of the archive's first session in the report
    bool met = false;
    bool of_bytes = false;
  };
  std::vector<ArchiveRow> archive_rows_;  // by archive number
  // The sessions that have corrections (distinct ids), and where each is among them.
  std::vector<std::string> corrected_list_;
  std::optional<PositionTable<NthText>> corrected_ids_;
  Names archives_;
  Names currencies_;
  Names types_seen_;
  Blocks<std::string_view> ids_{arena_};  // the sessions' ids, their bytes in the arena
  Blocks<CountedSession> sessions_{arena_};

  // What count_row adds up, and the lists it reuses from one row to the next.
  static constexpr std::size_t kNoRow = std::numeric_limits<std::size_t>::max();
  struct FirstLine {
    std::size_t row = kNoRow;
    NameSource source;
  };
  struct Adjusted {
    std::size_t first_row = kNoRow;
    db::Figure difference;
  };
  char* counted_ = nullptr;  // per session: its row is counted
  std::vector<char> listed_;   // per type met: in the filter's list
  std::optional<std::size_t> run_session_;
  std::vector<CountedLine> run_;  // the lines of run_session_ read so far
  ReportGroup total_{"total", "Total", "Total", 0, 0, 0, {}};
  std::vector<std::optional<ReportGroup>> by_archive_;  // by archive number
  std::vector<std::optional<ReportGroup>> by_type_;     // by type number
  CurrencySums total_amounts_;
  std::vector<CurrencySums> archive_amounts_;  // by archive number
  std::vector<CurrencySums> type_amounts_;     // by type number
  std::vector<FirstLine> type_names_;                   // by type number
  std::int64_t adjusted_sessions_ = 0;
  std::vector<Adjusted> adjusted_by_currency_;  // by currency number
  std::vector<SessionLine> lines_;  // the row's lines reported
  std::vector<std::pair<std::int32_t, NameSource>> keys_;  // the group of each of lines_
  std::vector<db::Figure> shares_;
  std::vector<RowAnchor> anchors_;
  std::int64_t timed_count_ = 0;  // the sessions of the period, before those of none
  std::vector<std::pair<std::int64_t, std::string>> corrected_;  // row and opened_at
};

// The cache's name for the report of a filter: what its statements are given.
std::string summary_key(const BoundFilter& bound, const ReportFilter& filter) {
  nlohmann::json key = nlohmann::json::array({bound.from, bound.to, nullptr, nullptr, bound.type_list});
  if (filter.archive_id) key[2] = *filter.archive_id;
  if (filter.case_id) key[3] = *filter.case_id;
  return key.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

ReportResult scan_report(db::Db* db, const ReportFilter& filter, const ReportRowVisitor& visit) {
  const BoundFilter bound = checked_filter(filter);
  if (db == nullptr) throw AppError::locked();

  Tally tally(filter.revision_type_ids);
  std::int64_t index = 0;
  const auto each = [&](ReportRow& row, std::vector<SessionLine> lines) {
    tally.count(row, std::move(lines));
    visit(row, index++);
  };
  for (const std::string* sql : {&sessions_sql(), &untimed_sessions_sql()}) {
    db::Stmt stmt = db->prepare(*sql);
    bind_filter(stmt, bound, filter);
    read_rows(*db, stmt, each);
  }
  return tally.finish(*db);
}

ReportResult query_report_sessions(db::Db* db, const ReportFilter& filter) {
  std::vector<ReportRow> rows;
  ReportResult report = scan_report(db, filter, [&](ReportRow& row, std::int64_t) { rows.push_back(std::move(row)); });
  report.rows = std::move(rows);
  return report;
}

ReportResult query_report_page(db::Db* db, const ReportFilter& filter, RowWindow window) {
  // The filter's own checks come first, as for the whole report.
  const BoundFilter bound = checked_filter(filter);
  if (window.offset < 0 || window.limit < 1 || window.limit > kMaxReportPage) {
    throw AppError::validation("invalid page");
  }
  if (db == nullptr) throw AppError::locked();

  // The state is taken before counting: a change made meanwhile leaves the summary unserved.
  const std::optional<DataState> state = data_state(*db);
  const std::string key = summary_key(bound, filter);
  std::shared_ptr<const ReportSummary> summary = state ? cached_summary(*db, key, *state) : nullptr;
  if (!summary) {
    summary = std::make_shared<const ReportSummary>(Summariser(*db, filter, bound).run());
    if (state) keep_summary(*db, key, *state, summary);
  }
  ReportResult report = summary->totals;
  report.offset = window.offset;
  if (window.offset >= report.total.sessions) return report;
  const std::unordered_set<std::string> types(filter.revision_type_ids.begin(), filter.revision_type_ids.end());
  const auto keep = [&](ReportRow& row, std::vector<SessionLine> lines) {
    settle_lines(row, std::move(lines), types);
    report.rows.push_back(std::move(row));
  };
  if (window.offset < summary->timed_rows) {
    // From the anchor at or before the window's first row.
    const RowAnchor& anchor = summary->anchors[static_cast<std::size_t>(window.offset / kAnchorStep)];
    db::Stmt stmt = db->prepare(window_sql());
    bind_filter(stmt, bound, filter);
    stmt.bind(1, anchor.opened_at).bind(6, anchor.session_id).bind(7, window.limit).bind(8, window.offset % kAnchorStep);
    read_rows(*db, stmt, keep);
  }
  // The rows of no period that the window reaches.
  const std::int64_t wanted = window.limit - static_cast<std::int64_t>(report.rows.size());
  if (wanted > 0 && window.offset + window.limit > summary->timed_rows) {
    db::Stmt stmt = db->prepare(untimed_window_sql());
    bind_filter(stmt, bound, filter);
    stmt.bind(7, wanted).bind(8, std::max<std::int64_t>(0, window.offset - summary->timed_rows));
    read_rows(*db, stmt, keep);
  }
  return report;
}

}  // namespace pendrel::reports
