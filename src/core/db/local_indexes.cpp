#include "core/db/local_indexes.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "core/util/encoding.h"

namespace pendrel::db {

namespace {

// The first three cover what the archive list reads per archive, so its grouped passes run over
// the index alone, in archive order, without touching the table rows.
constexpr std::string_view kLocalIndexSql = R"sql(
CREATE INDEX IF NOT EXISTS local_session_archive_amount_idx
  ON session (archive_id, opened_at, amount_cents);
CREATE INDEX IF NOT EXISTS local_note_archive_live_idx
  ON note (archive_id, deleted_at);
CREATE INDEX IF NOT EXISTS local_case_archive_live_idx
  ON legal_case (archive_id, deleted_at, status);

-- What the billing report counts of each session of a period and of each line, in the
-- report's order and in each session's order, so that its totals are counted over the indexes
-- alone and a page of its rows is found from a row of the report on.
CREATE INDEX IF NOT EXISTS local_session_report_idx
  ON session (opened_at, id, closed_at, archive_id, case_id, duration_s, billed_minutes, amount_cents,
              rate_cents, currency, pricing, revision_type_id);
-- The sessions whose opened_at is not a readable time, which the billing report lists after the
-- rows of any period: found without reading every session. Its condition is exactly the
-- report's (work::stored_time_sql), or the report would not use it.
CREATE INDEX IF NOT EXISTS local_session_untimed_idx ON session (id)
  WHERE NOT (typeof(opened_at) = 'text' AND
             opened_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z');
CREATE INDEX IF NOT EXISTS local_session_line_report_idx
  ON session_line (session_id, position, revision_type_id, pricing, rate_cents, billed_minutes, amount_cents);

-- What the document list and search read of each body: the labels of its unfilled fields
-- (small rows, read by every listing) and its folded plain text (read by a search). Filled by
-- the program (documents::fill_body_facts), which holds the folding rules. Triggers drop both
-- whenever a document row comes, goes or its body or id changes, so a body written without them
-- (a merge, a restored row, an older program) is never answered with the facts of another.
-- Derived data only: no sync rule names these tables, so they never travel as data of their own.
CREATE TABLE IF NOT EXISTS document_body_facts (
  document_id TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  missing_fields TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS document_body_text (
  document_id TEXT PRIMARY KEY,
  folded_text TEXT NOT NULL
);
-- Which documents have facts of a given version, read by a search without the labels.
CREATE INDEX IF NOT EXISTS local_document_facts_version_idx ON document_body_facts (version);
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_insert AFTER INSERT ON document
BEGIN
  DELETE FROM document_body_facts WHERE document_id = NEW.id;
  DELETE FROM document_body_text WHERE document_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_change AFTER UPDATE OF id, body_json ON document
WHEN OLD.id IS NOT NEW.id OR OLD.body_json IS NOT NEW.body_json
BEGIN
  DELETE FROM document_body_facts WHERE document_id IN (OLD.id, NEW.id);
  DELETE FROM document_body_text WHERE document_id IN (OLD.id, NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_delete AFTER DELETE ON document
BEGIN
  DELETE FROM document_body_facts WHERE document_id = OLD.id;
  DELETE FROM document_body_text WHERE document_id = OLD.id;
END;
-- Every column the document list reads, so that listing does not walk the rows' long bodies.
CREATE INDEX IF NOT EXISTS local_document_list_idx
  ON document (archive_id, deleted_at, updated_at, id, case_id, title, template_ref, created_at);
-- The same for the listing of one case or of the archive's general part: the filter's column
-- next to the archive's, so that those rows too come in the list's order from the index alone
-- (otherwise the case column's own index is chosen, and every row's long body walked for it).
CREATE INDEX IF NOT EXISTS local_document_case_list_idx
  ON document (archive_id, case_id, deleted_at, updated_at, id, title, template_ref, created_at);

-- The trigram index of the folded texts (see local_indexes.h). Contentless: the text stays in
-- document_body_text alone; entries are removed by rowid. Case-sensitive, as the text is folded
-- by the program before it is indexed and the query terms likewise.
CREATE VIRTUAL TABLE IF NOT EXISTS document_body_trigrams USING fts5(
  folded_text, content='', contentless_delete=1, tokenize='trigram case_sensitive 1');
-- The index's trigrams, for the short terms (indexed_texts_holding_short_term).
CREATE VIRTUAL TABLE IF NOT EXISTS document_body_trigram_terms USING fts5vocab(document_body_trigrams, 'row');
CREATE TABLE IF NOT EXISTS document_body_trigram_rows (
  text_rowid INTEGER PRIMARY KEY,
  current INTEGER NOT NULL
);
CREATE TRIGGER IF NOT EXISTS local_document_text_on_insert AFTER INSERT ON document_body_text
BEGIN
  UPDATE document_body_trigram_rows SET current = 0 WHERE text_rowid = NEW.rowid;
END;
CREATE TRIGGER IF NOT EXISTS local_document_text_on_change AFTER UPDATE ON document_body_text
BEGIN
  UPDATE document_body_trigram_rows SET current = 0 WHERE text_rowid IN (OLD.rowid, NEW.rowid);
END;
CREATE TRIGGER IF NOT EXISTS local_document_text_on_delete AFTER DELETE ON document_body_text
BEGIN
  UPDATE document_body_trigram_rows SET current = 0 WHERE text_rowid = OLD.rowid;
END;
)sql";

// Runs `work` inside a transaction of its own unless the caller holds one.
template <class F>
auto in_transaction(Db& db, F&& work) {
  if (db.in_transaction()) return work();
  Tx tx(db);
  auto result = work();
  tx.commit();
  return result;
}

}  // namespace

void install_local_indexes(Db& db) {
  // The index and the table naming its rows only make sense together: one without the other
  // (a copy that lost one) is dropped and both are made again, the index filled below.
  const bool index_exists = table_exists(db, "document_body_trigrams");
  if (index_exists != table_exists(db, "document_body_trigram_rows")) {
    db.exec("DROP TABLE IF EXISTS document_body_trigrams; DROP TABLE IF EXISTS document_body_trigram_rows;");
  }
  db.exec(kLocalIndexSql);
}

std::size_t index_document_body_text(Db& db, std::int64_t text_rowid) {
  Stmt read = db.prepare("SELECT folded_text FROM document_body_text WHERE rowid = ?1");
  read.bind(1, text_rowid);
  const bool found = read.step();
  const bool too_long = found && read.column_text_view(0).size() > kLargestIndexedText;
  std::string text;
  // The trigram tokenizer reads characters as SQLite decodes them, which agrees with the bytes
  // of well-formed UTF-8 only, and it skips U+0000. So a text that is not UTF-8 is left out,
  // and U+0000 is indexed as U+FFFD, which no query term sent to the index holds, so that no
  // match runs across it. The end mark (two U+FFFD) follows the text.
  const bool indexable = found && !too_long && util::is_valid_utf8(read.column_text_view(0));
  if (indexable) {
    text.reserve(read.column_text_view(0).size() + 6);
    for (char c : read.column_text_view(0)) {
      if (c == '\0') {
        text += "\xEF\xBF\xBD";
      } else {
        text += c;
      }
    }
    text += "\xEF\xBF\xBD\xEF\xBF\xBD";
  }
  read.reset();
  in_transaction(db, [&] {
    Stmt entry = db.prepare("SELECT 1 FROM document_body_trigram_rows WHERE text_rowid = ?1");
    entry.bind(1, text_rowid);
    const bool held = entry.step();
    entry.reset();
    if (held) {
      db.prepare("DELETE FROM document_body_trigrams WHERE rowid = ?1").bind_all(text_rowid).run();
      db.prepare("DELETE FROM document_body_trigram_rows WHERE text_rowid = ?1").bind_all(text_rowid).run();
    }
    if (indexable) {
      db.prepare("INSERT INTO document_body_trigrams (rowid, folded_text) VALUES (?1, ?2)")
          .bind_all(text_rowid, text)
          .run();
    }
    if (indexable || too_long) {
      db.prepare("INSERT INTO document_body_trigram_rows (text_rowid, current) VALUES (?1, ?2)")
          .bind_all(text_rowid, indexable ? kTrigramEntryWithEndMark : kTrigramEntryLeftOut)
          .run();
    }
    return 0;
  });
  return text.size();
}

namespace {

struct OutOfStep {
  std::vector<std::int64_t> texts;  // rows without an entry as this program writes it
  std::vector<std::int64_t> gone;   // entries of rows that are gone
};

OutOfStep find_out_of_step(Db& db) {
  // The rowids of the texts, from the index of their document ids, so that no long text is read
  // (in rowid order SQLite walks the table itself, a page or more per text), then sorted.
  std::vector<std::int64_t> texts;
  Stmt rows = db.prepare("SELECT rowid FROM document_body_text ORDER BY document_id");
  while (rows.step()) texts.push_back(rows.column_int64(0));
  rows.reset();
  std::sort(texts.begin(), texts.end());
  std::vector<std::pair<std::int64_t, bool>> entries;  // text rowid, written as this program writes it
  Stmt held = db.prepare("SELECT text_rowid, current FROM document_body_trigram_rows ORDER BY text_rowid");
  while (held.step()) entries.emplace_back(held.column_int64(0), trigram_entry_in_step(held.column_int64(1)));
  held.reset();

  // Both lists ascending: one merge finds the texts without an entry of this program and the
  // entries of rows that are gone (a row replaced without its delete trigger).
  OutOfStep out;
  std::size_t t = 0;
  std::size_t e = 0;
  while (t < texts.size() || e < entries.size()) {
    if (e == entries.size() || (t < texts.size() && texts[t] < entries[e].first)) {
      out.texts.push_back(texts[t++]);
    } else if (t == texts.size() || entries[e].first < texts[t]) {
      out.gone.push_back(entries[e++].first);
    } else {
      if (!entries[e].second) out.texts.push_back(texts[t]);
      ++t;
      ++e;
    }
  }
  return out;
}

}  // namespace

std::vector<std::int64_t> document_texts_out_of_step(Db& db) {
  OutOfStep found = find_out_of_step(db);
  found.texts.insert(found.texts.end(), found.gone.begin(), found.gone.end());
  return std::move(found.texts);
}

std::size_t index_document_bodies(Db& db) {
  const OutOfStep found = find_out_of_step(db);
  if (found.texts.empty() && found.gone.empty()) return 0;
  return in_transaction(db, [&] {
    for (std::int64_t rowid : found.gone) index_document_body_text(db, rowid);
    for (std::int64_t rowid : found.texts) index_document_body_text(db, rowid);
    return found.texts.size();
  });
}

namespace {

// The connection's page cache: pages read into it so far, and the bytes it holds.
std::pair<int, int> page_cache_state(Db& db) {
  int misses = 0;
  int used = 0;
  int highest = 0;
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &highest, 0);
  sqlite3_db_status(db.handle(), SQLITE_DBSTATUS_CACHE_USED, &used, &highest, 0);
  return {misses, used};
}

}  // namespace

std::optional<std::int64_t> read_trigram_index_into_cache(Db& db, std::optional<std::int64_t> after,
                                                          std::chrono::steady_clock::time_point deadline) {
  if (!after) {
    // The lookup table of the segments' pages by term: a search looks every term up in it once
    // per segment. Small (an entry per leaf page of the index), so it is read whole.
    Stmt lookup = db.prepare("SELECT count(*) FROM document_body_trigrams_idx");
    lookup.step();
  }
  // The rows themselves: a leaf of a segment's doclists each (a page or two), so a part ends
  // close to its deadline.
  Stmt rows = db.prepare("SELECT id, block FROM document_body_trigrams_data WHERE id > ?1 ORDER BY id");
  rows.bind(1, after.value_or(std::numeric_limits<std::int64_t>::min()));
  std::optional<std::int64_t> last;
  do {
    const auto [misses, used] = page_cache_state(db);
    if (!rows.step()) return std::nullopt;
    // The step has read the block (a result column is read in whole), its pages with it.
    last = rows.column_int64(0);
    const auto [misses_after, used_after] = page_cache_state(db);
    // A full cache takes each page read in place of another (it grows by none), and what is
    // read then only pushes out what was read before it. Growing, it takes a page's bytes and
    // more for each (half the smallest page size tells the two apart).
    const std::int64_t read = misses_after - misses;
    if (read > 0 && static_cast<std::int64_t>(used_after) - used < read * 256) return std::nullopt;
  } while (std::chrono::steady_clock::now() < deadline);
  return last;
}

std::vector<std::int64_t> indexed_texts_holding_short_term(Db& db, std::string_view term) {
  // The trigrams that begin with the term: from the term on, up to the term followed by 0xFF,
  // a byte that no UTF-8 text holds.
  std::vector<std::string> trigrams;
  {
    Stmt terms = db.prepare("SELECT term FROM document_body_trigram_terms WHERE term >= ?1 AND term < ?2");
    terms.bind(1, term).bind(2, std::string(term) + '\xFF');
    while (terms.step()) {
      const std::string_view trigram = terms.column_text_view(0);
      if (trigram.substr(0, term.size()) == term) trigrams.emplace_back(trigram);
    }
  }
  std::vector<std::int64_t> out;
  if (trigrams.empty()) return out;
  // One query per group of trigrams, each a literal string of the full-text syntax.
  constexpr std::size_t kGroup = 64;
  Stmt match = db.prepare(
      "SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid");
  for (std::size_t at = 0; at < trigrams.size(); at += kGroup) {
    std::string expression;
    for (std::size_t k = at; k < std::min(trigrams.size(), at + kGroup); ++k) {
      if (!expression.empty()) expression += " OR ";
      expression += '"';
      for (char c : trigrams[k]) {
        if (c == '"') expression += '"';
        expression += c;
      }
      expression += '"';
    }
    match.reset();
    match.bind(1, expression);
    while (match.step()) out.push_back(match.column_int64(0));
  }
  match.reset();
  if (trigrams.size() > kGroup) {
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
  return out;
}

}  // namespace pendrel::db
