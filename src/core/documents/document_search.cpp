#include "core/documents/document_search.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <functional>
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
// read and the terms compared, or, without facts, its body worked out again.
struct Pending {
  std::size_t at;
  std::string id;
  std::string title;
  std::optional<std::int64_t> text_rowid;  // none: no facts
};

// Which documents have facts of the current rules and a stored text, with the text's rowid and
// how the index holds it: what every search ties the index's answer to the listed documents
// with. Worked out in passes over the tables' indexes (far less than looking each listed
// document up in them) and found by id through a table of open addressing over one buffer of
// the ids (no allocation per id).
struct StoredTexts {
  struct Text {
    std::size_t at;
    std::size_t size;
    std::int64_t text_rowid;
    std::int64_t entry;  // db::kTrigramEntryTextOnly, db::kTrigramEntryWithEndMark, or 0: not current
  };
  std::string ids;
  std::vector<Text> texts;
  std::vector<std::uint32_t> slots;  // 1 + index into `texts`; 0: empty
  std::size_t mask = 0;

  std::string_view id_of(const Text& t) const { return std::string_view(ids).substr(t.at, t.size); }

  const Text* find(std::string_view id) const {
    for (std::size_t slot = std::hash<std::string_view>()(id) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
      const Text& t = texts[slots[slot] - 1];
      if (id_of(t) == id) return &t;
    }
    return nullptr;
  }
};

std::shared_ptr<const StoredTexts> read_stored_texts(db::Db& db) {
  auto out = std::make_shared<StoredTexts>();
  {
    db::Stmt facts = db.prepare("SELECT document_id FROM document_body_facts WHERE version = ?1 ORDER BY document_id");
    facts.bind(1, kBodyFactsVersion);
    db::Stmt texts = db.prepare("SELECT document_id, rowid FROM document_body_text ORDER BY document_id");
    bool more_facts = facts.step();
    bool more_texts = texts.step();
    while (more_facts && more_texts) {
      const std::string_view with_facts = facts.column_text_view(0);
      const std::string_view with_text = texts.column_text_view(0);
      const int order = with_facts.compare(with_text);
      if (order == 0) {
        out->texts.push_back({out->ids.size(), with_text.size(), texts.column_int64(1), 0});
        out->ids += with_text;
      }
      if (order <= 0) more_facts = facts.step();
      if (order >= 0) more_texts = texts.step();
    }
  }
  {
    // The text rowids the index holds the current text of, ascending, with how it holds each.
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    db::Stmt entries =
        db.prepare("SELECT text_rowid, current FROM document_body_trigram_rows WHERE current > 0 ORDER BY text_rowid");
    while (entries.step()) held.emplace_back(entries.column_int64(0), entries.column_int64(1));
    for (StoredTexts::Text& t : out->texts) {
      const auto it = std::lower_bound(held.begin(), held.end(), std::pair<std::int64_t, std::int64_t>(t.text_rowid, 0));
      if (it != held.end() && it->first == t.text_rowid) t.entry = it->second;
    }
  }
  std::size_t size = 1;
  while (size < 2 * out->texts.size()) size <<= 1;
  out->slots.assign(size, 0);
  out->mask = size - 1;
  for (std::size_t i = 0; i < out->texts.size(); ++i) {
    std::size_t slot = std::hash<std::string_view>()(out->id_of(out->texts[i])) & out->mask;
    while (out->slots[slot] != 0) slot = (slot + 1) & out->mask;
    out->slots[slot] = static_cast<std::uint32_t>(i + 1);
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

bool document_search_is_ready(db::Db& db) {
  const auto state = data_state(db);
  return state && kept_texts(db, *state) != nullptr;
}

std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query, SearchPath path) {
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
  std::vector<std::string> out;
  {
    // The listing's rows and order.
    db::Stmt rows = db.prepare("SELECT d.id, d.title FROM document d\n  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
                               condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    if (terms.empty()) {
      while (rows.step()) out.push_back(rows.shown_text(0));
      return out;
    }
    const std::shared_ptr<const StoredTexts> stored = stored_texts(db);
    // Per term the index answers for, the text rowids it finds the term in, ascending.
    std::vector<std::vector<std::int64_t>> found_by_index(terms.size());
    {
      db::Stmt match = db.prepare(
          "SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid");
      for (std::size_t k = 0; k < terms.size(); ++k) {
        if (use[k] == Use::TrigramPrefix) found_by_index[k] = db::indexed_texts_holding_short_term(db, terms[k]);
        if (use[k] != Use::Trigrams) continue;
        match.reset();
        match.bind(1, trigram_match_text(terms[k]));
        while (match.step()) found_by_index[k].push_back(match.column_int64(0));
      }
      match.reset();
    }
    const auto holds = [](const std::vector<std::int64_t>& sorted, std::int64_t rowid) {
      return std::binary_search(sorted.begin(), sorted.end(), rowid);
    };
    std::vector<std::optional<std::string>> found;
    std::vector<Pending> pending;
    while (rows.step()) {
      const StoredTexts::Text* known = stored->find(rows.column_text_view(0));
      if (known == nullptr) {
        pending.push_back({found.size(), rows.column_text(0), rows.shown_text(1), std::nullopt});
        found.emplace_back(std::nullopt);
        continue;
      }
      // Each term is in the text by the index's word, or in the title; where the index answers
      // for the term in this text and the title does not have it, the document is not a match;
      // the rest need the text. An entry of an older program answers long terms only.
      const std::int64_t text_rowid = known->text_rowid;
      const std::int64_t entry = known->entry;
      std::optional<std::string> folded_title;
      bool rejected = false;
      bool needs_text = false;
      for (std::size_t k = 0; k < terms.size() && !rejected; ++k) {
        const bool by_index = (use[k] == Use::Trigrams && entry != 0) ||
                              (use[k] == Use::TrigramPrefix && entry == db::kTrigramEntryWithEndMark);
        if (by_index && holds(found_by_index[k], text_rowid)) continue;
        if (!folded_title) folded_title = search::fold_for_search(rows.shown_text_view(1));
        if (search::text_contains(terms[k], *folded_title)) continue;
        if (by_index) {
          rejected = true;
        } else {
          needs_text = true;
        }
      }
      if (rejected) continue;
      if (needs_text) {
        pending.push_back({found.size(), rows.column_text(0), rows.shown_text(1), text_rowid});
        found.emplace_back(std::nullopt);
      } else {
        found.emplace_back(rows.column_text(0));
      }
    }
    rows.reset();
    if (!pending.empty()) {
      // Texts by rowid first, then the bodies of the documents without facts.
      db::Stmt text = db.prepare("SELECT folded_text FROM document_body_text WHERE rowid = ?1");
      std::vector<std::size_t> without_facts;
      for (std::size_t p = 0; p < pending.size(); ++p) {
        if (!pending[p].text_rowid) {
          without_facts.push_back(p);
          continue;
        }
        text.reset();
        text.bind(1, *pending[p].text_rowid);
        if (text.step() && matches(pending[p].title, text.column_text_view(0))) {
          found[pending[p].at] = std::move(pending[p].id);
        }
      }
      text.reset();
      if (!without_facts.empty()) {
        std::vector<std::string> ids;
        for (std::size_t p : without_facts) ids.push_back(pending[p].id);
        std::vector<BodyFacts> facts = recover_body_facts(db, ids);
        for (std::size_t k = 0; k < without_facts.size(); ++k) {
          Pending& p = pending[without_facts[k]];
          if (matches(p.title, facts[k].folded_text)) found[p.at] = std::move(p.id);
        }
      }
    }
    for (auto& id : found) {
      if (id) out.push_back(std::move(*id));
    }
  }
  return out;
}

}  // namespace pendrel::documents
