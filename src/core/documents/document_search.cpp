#include "core/documents/document_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <utility>

#include "core/db/local_indexes.h"
#include "core/documents/body_facts.h"
#include "core/search/fold.h"
#include "core/util/encoding.h"

namespace pendrel::documents {

namespace {

// The characters of a term the index can answer for, or none: a byte that is not UTF-8, U+0000
// (which the index skips) or U+FFFD to U+FFFF (which it reads alike, and of which the end mark
// is made).
std::optional<std::size_t> indexable_chars(std::string_view term) {
  std::size_t chars = 0;
  for (std::size_t pos = 0, len = 0; pos < term.size(); pos += len) {
    const char32_t c = util::decode_utf8_at(term, pos, len);
    if (len == 0 || c == 0 || c == 0xFFFD || c == 0xFFFE || c == 0xFFFF) return std::nullopt;
    ++chars;
  }
  return chars;
}

}  // namespace

bool term_uses_trigram_index(std::string_view term) {
  const std::optional<std::size_t> chars = indexable_chars(term);
  return chars && *chars >= 3;
}

bool term_uses_trigram_prefix(std::string_view term) {
  const std::optional<std::size_t> chars = indexable_chars(term);
  return chars && (*chars == 1 || *chars == 2);
}

std::string trigram_match_text(std::string_view term) {
  std::string out = "\"";
  for (char c : term) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

namespace {

// A listed document whose match the trigram index could not settle: its stored folded text is
// read and the terms compared, or, without facts, its body worked out again. Its id waits in
// the answer at `at`, dropped if it does not match.
struct Pending {
  std::size_t at;
  std::string title;
  std::optional<std::int64_t> text_rowid;  // none: no facts
};

// Which documents have facts of the current rules and a stored text, with the text's rowid and
// how the index holds it: what every search ties the index's answer to the listed documents
// with. Worked out in passes over the tables' indexes (far less than looking each listed
// document up in them). A listed document is found by its row's rowid, which the listing reads
// from the list's index with its other columns: in a table indexed by rowid when the rowids are
// dense enough (they are unless rows were written with chosen rowids), else by a binary search.
// The texts are in the order of their rowids, as the index answers them, so that the index's
// answer for a term is laid over them in one pass.
struct StoredTexts {
  // Per text, ascending by rowid: its rowid, and how the index holds it (db::kTrigramEntryTextOnly,
  // db::kTrigramEntryWithEndMark, or 0: not current). Apart, so that what each listed row needs
  // is small and close together.
  std::vector<std::int64_t> text_rowids;
  std::vector<std::uint8_t> entries;
  std::int64_t first_rowid = 0;
  std::vector<std::uint32_t> dense;                               // 1 + index of the text; 0: none
  std::vector<std::pair<std::int64_t, std::uint32_t>> by_rowid;  // when not dense: rowid, index; ascending

  // The index of the text of the document whose row has `rowid`, if it has a stored text.
  std::optional<std::size_t> find(std::int64_t rowid) const {
    if (!dense.empty() || by_rowid.empty()) {
      // Unsigned, so that a rowid below the first wraps past the end.
      const auto slot = static_cast<std::uint64_t>(rowid) - static_cast<std::uint64_t>(first_rowid);
      if (slot >= dense.size() || dense[slot] == 0) return std::nullopt;
      return dense[slot] - 1;
    }
    const auto it = std::lower_bound(by_rowid.begin(), by_rowid.end(), std::pair<std::int64_t, std::uint32_t>(rowid, 0));
    if (it == by_rowid.end() || it->first != rowid) return std::nullopt;
    return it->second;
  }

  // Which texts hold a term by the index's answer `found` (text rowids, ascending): one flag per
  // text, in the order of the texts.
  std::vector<char> held_by(const std::vector<std::int64_t>& found) const {
    std::vector<char> held(text_rowids.size(), 0);
    std::size_t f = 0;
    for (std::size_t t = 0; t < text_rowids.size() && f < found.size(); ++t) {
      while (f < found.size() && found[f] < text_rowids[t]) ++f;
      held[t] = f < found.size() && found[f] == text_rowids[t] ? 1 : 0;
    }
    return held;
  }
};

// The rowids of a table are dense enough for a table indexed by them when it is at most this
// many times the count of texts (and a little more, for small archives).
constexpr std::uint64_t kDenseRowidsFactor = 4;
constexpr std::uint64_t kDenseRowidsSlack = 1024;

std::shared_ptr<const StoredTexts> read_stored_texts(db::Db& db) {
  auto out = std::make_shared<StoredTexts>();
  // Document rowid and text rowid of each document with facts and a text, by one merge of three
  // passes in document id order.
  std::vector<std::pair<std::int64_t, std::int64_t>> pairs;  // text rowid, document rowid
  {
    db::Stmt facts = db.prepare("SELECT document_id FROM document_body_facts WHERE version = ?1 ORDER BY document_id");
    facts.bind(1, kBodyFactsVersion);
    db::Stmt texts = db.prepare("SELECT document_id, rowid FROM document_body_text ORDER BY document_id");
    // A row whose id is not a text (damaged, as merged from elsewhere) has no stored text.
    db::Stmt documents = db.prepare("SELECT id, rowid FROM document WHERE typeof(id) = 'text' ORDER BY id");
    bool more_facts = facts.step();
    bool more_texts = texts.step();
    bool more_documents = documents.step();
    while (more_facts && more_texts && more_documents) {
      const std::string_view with_facts = facts.column_text_view(0);
      const std::string_view with_text = texts.column_text_view(0);
      const std::string_view document = documents.column_text_view(0);
      const std::string_view last = std::max({with_facts, with_text, document});
      if (with_facts == last && with_text == last && document == last) {
        pairs.emplace_back(texts.column_int64(1), documents.column_int64(1));
        more_facts = facts.step();
        more_texts = texts.step();
        more_documents = documents.step();
        continue;
      }
      // Each behind the greatest moves on; the views are read again after a step.
      if (with_facts < last) more_facts = facts.step();
      if (with_text < last) more_texts = texts.step();
      if (document < last) more_documents = documents.step();
    }
  }
  std::sort(pairs.begin(), pairs.end());
  out->text_rowids.reserve(pairs.size());
  out->entries.reserve(pairs.size());
  {
    // How the index holds each text: both lists ascending by text rowid.
    db::Stmt entries =
        db.prepare("SELECT text_rowid, current FROM document_body_trigram_rows WHERE current > 0 ORDER BY text_rowid");
    bool more_entries = entries.step();
    for (const auto& [text_rowid, document_rowid] : pairs) {
      while (more_entries && entries.column_int64(0) < text_rowid) more_entries = entries.step();
      const std::int64_t entry = more_entries && entries.column_int64(0) == text_rowid ? entries.column_int64(1) : 0;
      out->text_rowids.push_back(text_rowid);
      // Any other value the table may hold answers nothing.
      out->entries.push_back(entry == db::kTrigramEntryTextOnly || entry == db::kTrigramEntryWithEndMark
                                 ? static_cast<std::uint8_t>(entry)
                                 : 0);
    }
  }
  if (pairs.empty()) return out;
  std::int64_t first = pairs.front().second;
  std::int64_t last = first;
  for (const auto& pair : pairs) {
    first = std::min(first, pair.second);
    last = std::max(last, pair.second);
  }
  const std::uint64_t span = static_cast<std::uint64_t>(last) - static_cast<std::uint64_t>(first);
  if (span < kDenseRowidsFactor * pairs.size() + kDenseRowidsSlack) {
    out->first_rowid = first;
    out->dense.assign(span + 1, 0);
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      out->dense[static_cast<std::uint64_t>(pairs[i].second) - static_cast<std::uint64_t>(first)] =
          static_cast<std::uint32_t>(i + 1);
    }
  } else {
    out->by_rowid.reserve(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) out->by_rowid.emplace_back(pairs[i].second, static_cast<std::uint32_t>(i));
    std::sort(out->by_rowid.begin(), out->by_rowid.end());
  }
  return out;
}

// The stored texts are kept on the connection between searches, as its client data (SQLite
// deletes them with the connection, so one opened later, even at the same address, has none),
// and served only while no row has changed since they were read: no row written through the
// connection (its count of changed rows, triggers' rows included) and no commit by another
// connection (the file's data version). Inside a transaction, whose writes may yet be undone,
// nothing is served or kept. A connection is used by one thread at a time, and so are they.
struct KeptTexts {
  std::int64_t changes = 0;
  std::int64_t version = 0;
  std::shared_ptr<const StoredTexts> texts;
};
constexpr const char* kKeptTextsName = "pendrel.document_stored_texts";

// The connection's state now (its count of changes, the file's data version); none inside a
// transaction.
std::optional<std::pair<std::int64_t, std::int64_t>> data_state(db::Db& db) {
  if (db.in_transaction()) return std::nullopt;
  db::Stmt version = db.prepare("PRAGMA data_version");
  if (!version.step()) return std::nullopt;
  return std::pair(sqlite3_total_changes64(db.handle()), version.column_int64(0));
}

// What is kept on the connection, when it is current.
std::shared_ptr<const StoredTexts> kept_texts(db::Db& db, const std::pair<std::int64_t, std::int64_t>& state) {
  const auto* kept = static_cast<const KeptTexts*>(sqlite3_get_clientdata(db.handle(), kKeptTextsName));
  if (kept != nullptr && kept->changes == state.first && kept->version == state.second) return kept->texts;
  return nullptr;
}

std::shared_ptr<const StoredTexts> stored_texts(db::Db& db) {
  const auto state = data_state(db);
  if (!state) return read_stored_texts(db);
  if (std::shared_ptr<const StoredTexts> texts = kept_texts(db, *state)) return texts;
  auto* kept = static_cast<KeptTexts*>(sqlite3_get_clientdata(db.handle(), kKeptTextsName));
  std::shared_ptr<const StoredTexts> texts = read_stored_texts(db);
  if (kept == nullptr) {
    kept = new KeptTexts;
    // On failure SQLite has deleted it already: nothing is kept then.
    if (sqlite3_set_clientdata(db.handle(), kKeptTextsName, kept, [](void* p) { delete static_cast<KeptTexts*>(p); }) !=
        SQLITE_OK) {
      return texts;
    }
  }
  *kept = KeptTexts{state->first, state->second, texts};
  return texts;
}

}  // namespace

void prepare_document_search(db::Db& db) {
  if (db.in_transaction()) return;
  stored_texts(db);
  // What every search reads besides: the listing's rows from the list's index (the whole index,
  // a few pages per hundred documents), and the index's own records (its settings and the
  // structure of its segments, read when a connection first queries it), here by a match that
  // finds nothing. Read once now, they are in the page cache for the first search.
  db::Stmt listing = db.prepare(
      "SELECT count(*), max(length(id)), max(length(title)) FROM document INDEXED BY local_document_list_idx");
  listing.step();
  db::Stmt match = db.prepare("SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1");
  match.bind(1, trigram_match_text("\x01\x01\x01"));
  while (match.step()) {
  }
}

void SearchCacheWarmup::run(db::Db& db, std::chrono::steady_clock::duration budget) {
  if (done_) return;
  try {
    read_to_ = db::read_trigram_index_into_cache(db, read_to_, std::chrono::steady_clock::now() + budget);
    done_ = !read_to_;
  } catch (const db::Error&) {
    // Only a help to what comes after it, which must not wait on it: a search that reads the
    // same rows meets the same fault and reports it.
    done_ = true;
  }
}

bool document_search_is_ready(db::Db& db) {
  const auto state = data_state(db);
  return state && kept_texts(db, *state) != nullptr;
}

namespace {

// The search, working out at most `body_bytes` of the bodies of listed documents without facts.
ReadySearch search_within(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                          std::string_view query, SearchPath path, std::size_t body_bytes) {
  ReadySearch answer;
  std::vector<std::string>& out = answer.ids;
  const std::vector<std::string> terms = search::search_query_terms(query);
  // How the index answers for each term, if at all: every other is compared with the text.
  enum class Use { Text, Trigrams, TrigramPrefix };
  std::vector<Use> use(terms.size(), Use::Text);
  if (path == SearchPath::TrigramIndex) {
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (term_uses_trigram_index(terms[k])) {
        use[k] = Use::Trigrams;
      } else if (term_uses_trigram_prefix(terms[k])) {
        use[k] = Use::TrigramPrefix;
      }
    }
  }
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "d");
  // The searched text is the folded title, a line feed and the folded plain text. No term holds
  // white space, so a term is found in it exactly when it is found in one of the two.
  const auto matches = [&terms](std::string_view title, std::string_view folded_body) {
    const std::string folded_title = search::fold_for_search(title);
    for (const std::string& term : terms) {
      if (!search::text_contains(term, folded_title) && !search::text_contains(term, folded_body)) return false;
    }
    return true;
  };
  // The listing's rows and order, with each row's rowid (in the list's index as in every index).
  db::Stmt rows =
      db.prepare("SELECT d.rowid, d.id, d.title FROM document d\n  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
                 condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
  rows.bind(1, archive_id);
  if (condition.value) rows.bind(2, *condition.value);
  if (terms.empty()) {
    // Room for the whole archive when what the search keeps tells its size (see below).
    if (const auto state = data_state(db)) {
      if (const std::shared_ptr<const StoredTexts> kept = kept_texts(db, *state)) out.reserve(kept->text_rowids.size());
    }
    while (rows.step()) out.push_back(rows.shown_text(1));
    return answer;
  }
  const std::shared_ptr<const StoredTexts> stored = stored_texts(db);
  // Per term the index answers for, which stored texts it finds the term in.
  std::vector<std::vector<char>> held(terms.size());
  {
    db::Stmt match =
        db.prepare("SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid");
    std::vector<std::int64_t> found;
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (use[k] == Use::Text) continue;
      found.clear();
      if (use[k] == Use::TrigramPrefix) {
        found = db::indexed_texts_holding_short_term(db, terms[k]);
      } else {
        match.reset();
        match.bind(1, trigram_match_text(terms[k]));
        while (match.step()) found.push_back(match.column_int64(0));
      }
      held[k] = stored->held_by(found);
    }
    match.reset();
  }
  // Room for every listed document with a stored text at once: grown step by step, the answer
  // of a search that finds most of a large archive would be copied several times, and each
  // larger buffer written afresh. Pages never written cost nothing.
  out.reserve(stored->text_rowids.size());
  std::vector<Pending> pending;
  std::string folded_title;
  while (rows.step()) {
    const std::optional<std::size_t> known = stored->find(rows.column_int64(0));
    if (!known) {
      pending.push_back({out.size(), rows.shown_text(2), std::nullopt});
      out.push_back(rows.column_text(1));
      continue;
    }
    // Each term is in the text by the index's word, or in the title; where the index answers
    // for the term in this text and the title does not have it, the document is not a match;
    // the rest need the text. An entry of an older program answers long terms only.
    const std::uint8_t entry = stored->entries[*known];
    bool title_folded = false;
    bool rejected = false;
    bool needs_text = false;
    for (std::size_t k = 0; k < terms.size() && !rejected; ++k) {
      const bool by_index = (use[k] == Use::Trigrams && entry != 0) ||
                            (use[k] == Use::TrigramPrefix && entry == db::kTrigramEntryWithEndMark);
      if (by_index && held[k][*known] != 0) continue;
      if (!title_folded) {
        folded_title = search::fold_for_search(rows.shown_text_view(2));
        title_folded = true;
      }
      if (search::text_contains(terms[k], folded_title)) continue;
      if (by_index) {
        rejected = true;
      } else {
        needs_text = true;
      }
    }
    if (rejected) continue;
    if (needs_text) pending.push_back({out.size(), rows.shown_text(2), stored->text_rowids[*known]});
    out.push_back(rows.column_text(1));
  }
  rows.reset();
  if (pending.empty()) return answer;
  // Texts by rowid first, then the bodies of the documents without facts.
  std::vector<char> dropped(out.size(), 0);
  {
    db::Stmt read = db.prepare("SELECT folded_text FROM document_body_text WHERE rowid = ?1");
    std::vector<std::size_t> without_facts;
    for (std::size_t p = 0; p < pending.size(); ++p) {
      if (!pending[p].text_rowid) {
        without_facts.push_back(p);
        continue;
      }
      read.reset();
      read.bind(1, *pending[p].text_rowid);
      dropped[pending[p].at] = read.step() && matches(pending[p].title, read.column_text_view(0)) ? 0 : 1;
    }
    read.reset();
    if (!without_facts.empty()) {
      std::vector<std::string> ids;
      for (std::size_t p : without_facts) ids.push_back(out[pending[p].at]);
      const std::vector<std::optional<BodyFacts>> facts = recover_body_facts_within(db, ids, body_bytes);
      for (std::size_t k = 0; k < without_facts.size(); ++k) {
        const Pending& p = pending[without_facts[k]];
        if (facts[k]) {
          dropped[p.at] = matches(p.title, facts[k]->folded_text) ? 0 : 1;
        } else {
          // Not worked out: a match by its title alone, else unknown yet.
          const bool by_title = matches(p.title, {});
          dropped[p.at] = by_title ? 0 : 1;
          if (!by_title) answer.complete = false;
        }
      }
    }
  }
  std::size_t kept = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (dropped[i] != 0) continue;
    if (kept != i) out[kept] = std::move(out[i]);
    ++kept;
  }
  out.resize(kept);
  return answer;
}

}  // namespace

std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query, SearchPath path) {
  return search_within(db, archive_id, filter, query, path, std::numeric_limits<std::size_t>::max()).ids;
}

ReadySearch search_ready_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                   std::string_view query, SearchPath path) {
  return search_within(db, archive_id, filter, query, path, kHeldBodyBytes);
}

}  // namespace pendrel::documents
