#include "core/documents/document_search.h"

#include <algorithm>
#include <cstdint>
#include <functional>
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

}  // namespace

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
    // The documents whose facts are of the current rules and whose text is stored, with the
    // rowid of that text: read in two passes over the tables' indexes in id order and merged,
    // which costs far less than looking each listed document up in them, then found by id
    // through a table of open addressing over one buffer of the ids (no allocation per id).
    struct Stored {
      std::size_t at;
      std::size_t size;
      std::int64_t text_rowid;
    };
    std::string stored_ids;
    std::vector<Stored> stored;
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
          stored.push_back({stored_ids.size(), with_text.size(), texts.column_int64(1)});
          stored_ids += with_text;
        }
        if (order <= 0) more_facts = facts.step();
        if (order >= 0) more_texts = texts.step();
      }
    }
    const auto id_of = [&](const Stored& s) { return std::string_view(stored_ids).substr(s.at, s.size); };
    std::size_t mask = 1;
    while (mask < 2 * stored.size()) mask <<= 1;
    std::vector<std::uint32_t> slots(mask, 0);  // 1 + index into `stored`; 0: empty
    --mask;
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < stored.size(); ++i) {
      std::size_t slot = hash(id_of(stored[i])) & mask;
      while (slots[slot] != 0) slot = (slot + 1) & mask;
      slots[slot] = static_cast<std::uint32_t>(i + 1);
    }
    const auto stored_of = [&](std::string_view id) -> const Stored* {
      for (std::size_t slot = hash(id) & mask; slots[slot] != 0; slot = (slot + 1) & mask) {
        const Stored& s = stored[slots[slot] - 1];
        if (id_of(s) == id) return &s;
      }
      return nullptr;
    };
    // The text rowids the index holds the current text of, ascending, with how it holds each
    // (db::kTrigramEntryTextOnly or db::kTrigramEntryWithEndMark).
    std::vector<std::pair<std::int64_t, std::int64_t>> held;
    {
      db::Stmt entries = db.prepare(
          "SELECT text_rowid, current FROM document_body_trigram_rows WHERE current > 0 ORDER BY text_rowid");
      while (entries.step()) held.emplace_back(entries.column_int64(0), entries.column_int64(1));
    }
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
    // How the index holds a text: 0 when it does not hold its current text.
    const auto entry_of = [&held](std::int64_t rowid) -> std::int64_t {
      const auto it = std::lower_bound(held.begin(), held.end(), std::pair<std::int64_t, std::int64_t>(rowid, 0));
      return it != held.end() && it->first == rowid ? it->second : 0;
    };
    std::vector<std::optional<std::string>> found;
    std::vector<Pending> pending;
    while (rows.step()) {
      const Stored* known = stored_of(rows.column_text_view(0));
      if (known == nullptr) {
        pending.push_back({found.size(), rows.column_text(0), rows.shown_text(1), std::nullopt});
        found.emplace_back(std::nullopt);
        continue;
      }
      // Each term is in the text by the index's word, or in the title; where the index answers
      // for the term in this text and the title does not have it, the document is not a match;
      // the rest need the text. An entry of an older program answers long terms only.
      const std::int64_t text_rowid = known->text_rowid;
      const std::int64_t entry = entry_of(text_rowid);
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
