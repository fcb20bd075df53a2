#include "core/cases/archive_list.h"

#include <algorithm>
#include <limits>

#include "core/cases/json_fields.h"
#include "core/search/like.h"
#include "core/util/app_error.h"
#include "core/util/json_text.h"
#include "core/work/session.h"
#include "core/util/json_null.h"

namespace pendrel::cases {

namespace {

// ?1 the kind or NULL. The archives listed, in id order, with what the list shows of each row
// itself; the figures come from the passes below.
// The columns are read as the screen shows them (db::read_shown_row): a value of another type (a
// damaged row, from sync or a restore before values were checked) is shown as damaged, and the
// list still shows the archive. An updated_at of another type orders by its own value.
constexpr std::string_view kArchiveColumnsSql = R"sql(SELECT a.id, a.kind, a.display_name, a.reference, a.updated_at,
a.photo IS NOT NULL,
typeof(a.updated_at), CASE typeof(a.updated_at) WHEN 'text' THEN NULL ELSE CAST(a.updated_at AS BLOB) END
FROM archive a
)sql";

// Every live archive: no details are joined, since nothing is matched against them.
constexpr std::string_view kEveryArchiveSql = R"sql(WHERE a.deleted_at IS NULL
AND (?1 IS NULL OR a.kind = ?1)
ORDER BY a.id)sql";

// The archives that match ?2, a LIKE pattern, in their own fields, their details or the title
// or reference of a live case.
constexpr std::string_view kMatchingArchivesSql = R"sql(LEFT JOIN person_details p ON p.archive_id = a.id
LEFT JOIN entity_details e ON e.archive_id = a.id
WHERE a.deleted_at IS NULL
AND (?1 IS NULL OR a.kind = ?1)
AND (a.display_name LIKE ?2 ESCAPE '\' OR a.reference LIKE ?2 ESCAPE '\'
OR p.first_name LIKE ?2 ESCAPE '\' OR p.last_name LIKE ?2 ESCAPE '\'
OR p.id_number LIKE ?2 ESCAPE '\' OR p.email LIKE ?2 ESCAPE '\' OR p.phone LIKE ?2 ESCAPE '\'
OR e.legal_name LIKE ?2 ESCAPE '\' OR e.tax_id LIKE ?2 ESCAPE '\'
OR e.registration_number LIKE ?2 ESCAPE '\' OR e.representative_name LIKE ?2 ESCAPE '\'
OR e.email LIKE ?2 ESCAPE '\' OR e.phone LIKE ?2 ESCAPE '\'
OR EXISTS (SELECT 1 FROM legal_case c WHERE c.archive_id = a.id AND c.deleted_at IS NULL
AND (c.title LIKE ?2 ESCAPE '\' OR c.reference LIKE ?2 ESCAPE '\')))
ORDER BY a.id)sql";

const std::string& archives_sql(bool matching) {
  static const std::string every = std::string(kArchiveColumnsSql) + std::string(kEveryArchiveSql);
  static const std::string matches = std::string(kArchiveColumnsSql) + std::string(kMatchingArchivesSql);
  return matching ? matches : every;
}

// The figures of every archive, one ordered pass per table over its covering index (see
// core/db/local_indexes): each row is read once, grouped by archive in archive id order.
// Sessions are read row by row, each archive's newest first (the index read backwards), and
// added up here (see add_session): SQLite's aggregates cost a third of the pass, and its sum
// fails the whole list when amounts overflow.
constexpr std::string_view kSessionRowsSql =
    "SELECT archive_id, opened_at, amount_cents FROM session ORDER BY archive_id DESC, opened_at DESC";
// Notes and cases are likewise read row by row and counted here: SQLite's grouping copies each
// row's archive id to compare it with the last, which costs more than the row's read.
constexpr std::string_view kNoteRowsSql = "SELECT archive_id FROM note WHERE deleted_at IS NULL ORDER BY archive_id";
constexpr std::string_view kCaseRowsSql =
    "SELECT archive_id FROM legal_case WHERE deleted_at IS NULL AND status != 'closed' ORDER BY archive_id";

// The same figures of one archive (?1), each one seek into the same indexes: for a search that
// matched few archives, cheaper than passes over every row.
constexpr std::string_view kSessionSeekSql =
    "SELECT archive_id, opened_at, amount_cents FROM session WHERE archive_id = ?1 ORDER BY opened_at DESC";
constexpr std::string_view kNoteSeekSql =
    "SELECT archive_id, count(*) FROM note WHERE archive_id = ?1 AND deleted_at IS NULL";
constexpr std::string_view kCaseSeekSql =
    "SELECT archive_id, count(*) FROM legal_case WHERE archive_id = ?1 AND deleted_at IS NULL AND status != 'closed'";

// A search that matches fewer than one archive in this many reads its figures by seeks.
constexpr std::size_t kSeekBelowOneIn = 8;

// The value the list is ordered by, coalesce(last_opened, updated_at), in SQLite's order of
// values: NULL first, then numbers, texts and blobs, each compared by its bytes.
struct OrderKey {
  int rank = 0;
  std::string bytes;
};

int type_rank(std::string_view type) {
  if (type == "null") return 0;
  if (type == "integer" || type == "real") return 1;
  if (type == "text") return 2;
  return 3;
}

bool later_first(const OrderKey& a, const OrderKey& b) {
  if (a.rank != b.rank) return a.rank > b.rank;
  return b.bytes < a.bytes;
}

// Walks the rows of `rows` (archive id in column 0, ascending; non-text ids, which match no
// archive, skipped) alongside `listed` (ascending ids), counting each row into its archive's
// `count`.
void count_rows(db::Stmt& rows, std::vector<ArchiveSummary>& listed, std::int64_t ArchiveSummary::*count) {
  std::size_t at = 0;
  ArchiveSummary* current = nullptr;  // the listed archive of the last row, if any
  while (rows.step()) {
    const db::Cell id = rows.cell(0);
    if (id.type() != db::Type::Text) continue;
    const std::string_view archive_id = id.text_view();
    if (current != nullptr && archive_id == current->id) {
      ++(current->*count);
      continue;
    }
    while (at < listed.size() && std::string_view(listed[at].id) < archive_id) ++at;
    if (at == listed.size()) break;
    current = listed[at].id == archive_id ? &listed[at] : nullptr;
    if (current != nullptr) ++(current->*count);
  }
  rows.reset();
}

// Counts one session row (opened_at in column 1, amount_cents in 2) into its archive's
// figures, rows newest first: the first with a readable time is the last opening. A session
// without one is counted and billed as any other, as the billing report counts it (see
// work::is_stored_time), but gives no time. The billed sum is a figure: an overflow or a
// damaged amount is shown as one, never as a wrong number.
void add_session(ArchiveSummary& s, const db::Stmt& row) {
  ++s.session_count;
  if (!s.last_opened_at) {
    const db::Cell opened = row.cell(1);
    if (opened.type() == db::Type::Text) {
      const std::string_view opened_at = opened.text_view();
      if (work::is_stored_time(opened_at)) s.last_opened_at = std::string(opened_at);
    }
  }
  if (const std::optional<db::Figure> amount = row.cell(2).shown_opt_figure()) s.billed_cents += *amount;
}

// Walks kSessionRowsSql (archive ids descending; non-text ids, which match no archive,
// skipped) alongside `listed` (ascending ids) from its end, counting each row into its archive.
void merge_session_rows(db::Stmt& rows, std::vector<ArchiveSummary>& listed) {
  std::size_t at = listed.size();
  ArchiveSummary* current = nullptr;  // the listed archive of the rows being read, if any
  std::string current_id;
  bool started = false;
  while (at > 0 && rows.step()) {
    const db::Cell id = rows.cell(0);
    if (id.type() != db::Type::Text) continue;
    const std::string_view archive_id = id.text_view();
    if (!started || archive_id != current_id) {
      started = true;
      current_id.assign(archive_id);
      while (at > 0 && archive_id < std::string_view(listed[at - 1].id)) --at;
      current = at > 0 && listed[at - 1].id == archive_id ? &listed[at - 1] : nullptr;
    }
    if (current != nullptr) add_session(*current, rows);
  }
  rows.reset();
}

void take_notes(ArchiveSummary& s, const db::Stmt& row) { s.note_count = row.cell(1).int64(); }
void take_cases(ArchiveSummary& s, const db::Stmt& row) { s.active_cases = row.cell(1).int64(); }

// Runs a one-archive statement and hands its row over; a table without rows of the archive
// gives a row of NULL and zeros, as its aggregate does.
template <class Take>
void seek(db::Stmt& stmt, ArchiveSummary& s, Take&& take) {
  stmt.bind(1, s.id);
  if (stmt.step()) take(s, stmt);
  stmt.reset();
}

}  // namespace

std::vector<std::string> archive_list_sqls() { return {archives_sql(false), archives_sql(true)}; }

std::vector<std::string> archive_figure_pass_sqls() {
  return {std::string(kSessionRowsSql), std::string(kNoteRowsSql), std::string(kCaseRowsSql)};
}

std::vector<ArchiveSummary> list_archives(db::Db& db, const std::optional<std::string>& query,
                                          std::optional<ArchiveKind> kind) {
  std::optional<std::string> pattern = search::contains_pattern(query);
  std::optional<std::string> kind_text;
  if (kind) kind_text = std::string(archive_kind_text(*kind));
  // How many archives there are: the list is sized once, and a search that matched few of
  // them reads their figures by seeks.
  std::size_t archive_count = 0;
  {
    db::Stmt all = db.prepare("SELECT count(*) FROM archive");
    if (all.step()) archive_count = static_cast<std::size_t>(all.column_int64(0));
  }
  std::vector<ArchiveSummary> listed;
  listed.reserve(pattern ? 0 : archive_count);
  // The order key of each archive whose updated_at is not a text (a damaged row), by index.
  std::vector<std::pair<std::size_t, OrderKey>> odd_keys;
  {
    db::Stmt rows = db.prepare(archives_sql(pattern.has_value()));
    rows.bind(1, kind_text);
    if (pattern) rows.bind(2, *pattern);
    // Read by cells, as db::read_shown_row would read the row's columns.
    while (rows.step()) {
      ArchiveSummary& s = listed.emplace_back();
      s.id = rows.cell(0).shown_text_view();
      s.kind = rows.cell(1).shown_text_view() == "entity" ? ArchiveKind::Entity : ArchiveKind::Person;
      s.display_name = rows.cell(2).shown_text_view();
      s.reference = rows.cell(3).shown_opt_text();
      s.updated_at = rows.cell(4).shown_text_view();
      s.has_photo = rows.cell(5).int64() != 0;
      if (!rows.cell(7).is_null()) {
        std::vector<std::uint8_t> bytes = rows.column_blob(7);
        odd_keys.emplace_back(listed.size() - 1,
                              OrderKey{type_rank(rows.cell(6).text_view()), std::string(bytes.begin(), bytes.end())});
      } else if (rows.cell(6).text_view() == "null") {
        odd_keys.emplace_back(listed.size() - 1, OrderKey{0, {}});
      }
    }
  }
  if (!listed.empty()) {
    if (!pattern || listed.size() * kSeekBelowOneIn >= archive_count) {
      db::Stmt sessions = db.prepare(kSessionRowsSql);
      merge_session_rows(sessions, listed);
      db::Stmt notes = db.prepare(kNoteRowsSql);
      count_rows(notes, listed, &ArchiveSummary::note_count);
      db::Stmt cases = db.prepare(kCaseRowsSql);
      count_rows(cases, listed, &ArchiveSummary::active_cases);
    } else {
      db::Stmt sessions = db.prepare(kSessionSeekSql);
      db::Stmt notes = db.prepare(kNoteSeekSql);
      db::Stmt cases = db.prepare(kCaseSeekSql);
      for (ArchiveSummary& s : listed) {
        sessions.bind(1, s.id);
        while (sessions.step()) add_session(s, sessions);
        sessions.reset();
        seek(notes, s, take_notes);
        seek(cases, s, take_cases);
      }
    }
  }
  // Most recently opened first, a never-opened archive by its updated_at; equal ones in id
  // order. The key is read in place: the last opening, else the updated_at text, else (a
  // damaged row) the key kept above.
  std::size_t next_odd = 0;
  std::vector<const OrderKey*> odd_of(odd_keys.empty() ? 0 : listed.size(), nullptr);
  for (; next_odd < odd_keys.size(); ++next_odd) odd_of[odd_keys[next_odd].first] = &odd_keys[next_odd].second;
  const auto key_of = [&](std::size_t i, OrderKey& scratch) -> const OrderKey& {
    const ArchiveSummary& s = listed[i];
    if (s.last_opened_at) {
      scratch.rank = 2;
      scratch.bytes = *s.last_opened_at;
      return scratch;
    }
    if (!odd_of.empty() && odd_of[i] != nullptr) return *odd_of[i];
    scratch.rank = 2;
    scratch.bytes = s.updated_at;
    return scratch;
  };
  std::vector<std::uint32_t> order(listed.size());
  if (odd_of.empty()) {
    // Every key is a text: sorted as views side by side, without reaching into the records
    // for each comparison; equal keys by their place, which is id order.
    struct Keyed {
      std::string_view key;
      std::uint32_t at;
    };
    std::vector<Keyed> keyed(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const ArchiveSummary& s = listed[i];
      keyed[i] = {s.last_opened_at ? std::string_view(*s.last_opened_at) : std::string_view(s.updated_at),
                  static_cast<std::uint32_t>(i)};
    }
    std::sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      const int by_key = a.key.compare(b.key);
      return by_key != 0 ? by_key > 0 : a.at < b.at;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].at;
  } else {
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      OrderKey sa, sb;
      return later_first(key_of(a, sa), key_of(b, sb));
    });
  }
  // Into that order in place, one cycle of the permutation at a time.
  for (std::size_t i = 0; i < order.size(); ++i) {
    if (order[i] == i) continue;
    ArchiveSummary held = std::move(listed[i]);
    std::size_t at = i;
    while (order[at] != i) {
      const std::size_t from = order[at];
      listed[at] = std::move(listed[from]);
      order[at] = static_cast<std::uint32_t>(at);
      at = from;
    }
    listed[at] = std::move(held);
    order[at] = static_cast<std::uint32_t>(at);
  }
  return listed;
}

nlohmann::ordered_json archive_summary_to_json(const ArchiveSummary& s) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = s.id;
  out["kind"] = std::string(archive_kind_text(s.kind));
  out["display_name"] = s.display_name;
  out["reference"] = util::json_or_null(s.reference);
  out["updated_at"] = s.updated_at;
  out["last_opened_at"] = util::json_or_null(s.last_opened_at);
  out["note_count"] = s.note_count;
  out["session_count"] = s.session_count;
  out["billed_cents"] = work::figure_json(s.billed_cents);
  out["active_cases"] = s.active_cases;
  out["has_photo"] = s.has_photo;
  return out;
}

std::string archive_summaries_json_text(const std::vector<ArchiveSummary>& list) {
  using util::append_json_int;
  using util::append_json_optional_string;
  using util::append_json_string;
  std::string out;
  // About 250 bytes a row: one allocation for most lists.
  out.reserve(2 + list.size() * 256);
  out += '[';
  for (const ArchiveSummary& s : list) {
    if (out.size() > 1) out += ',';
    out += "{\"id\":";
    append_json_string(out, s.id);
    out += ",\"kind\":";
    append_json_string(out, archive_kind_text(s.kind));
    out += ",\"display_name\":";
    append_json_string(out, s.display_name);
    out += ",\"reference\":";
    append_json_optional_string(out, s.reference);
    out += ",\"updated_at\":";
    append_json_string(out, s.updated_at);
    out += ",\"last_opened_at\":";
    append_json_optional_string(out, s.last_opened_at);
    out += ",\"note_count\":";
    append_json_int(out, s.note_count);
    out += ",\"session_count\":";
    append_json_int(out, s.session_count);
    out += ",\"billed_cents\":";
    if (const std::optional<std::string_view> mark = s.billed_cents.mark()) {
      append_json_string(out, *mark);
    } else {
      append_json_int(out, *s.billed_cents.number());
    }
    out += ",\"active_cases\":";
    append_json_int(out, s.active_cases);
    out += ",\"has_photo\":";
    util::append_json_bool(out, s.has_photo);
    out += '}';
  }
  out += ']';
  return out;
}

}  // namespace pendrel::cases
