#include "core/documents/document_search.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

#include "core/documents/body_facts.h"
#include "core/search/fold.h"
#include "core/util/encoding.h"

namespace pendrel::documents {

bool term_uses_trigram_index(std::string_view term) {
  std::size_t chars = 0;
  for (std::size_t pos = 0, len = 0; pos < term.size(); pos += len) {
    const char32_t c = util::decode_utf8_at(term, pos, len);
    if (len == 0 || c == 0 || c == 0xFFFD || c == 0xFFFE || c == 0xFFFF) return false;
    ++chars;
  }
  return chars >= 3;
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
  // The terms the index answers for: every other is compared with the text.
  std::vector<bool> indexed(terms.size(), false);
  if (path == SearchPath::TrigramIndex) {
    for (std::size_t k = 0; k < terms.size(); ++k) indexed[k] = term_uses_trigram_index(terms[k]);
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
    // What is stored of each body: whether its facts are of the current rules, the rowid of its
    // folded text, and whether the index holds that text. Read in three passes over the tables
    // in their own order, which costs far less than looking each listed document up in them.
    struct Stored {
      bool facts = false;
      std::optional<std::int64_t> text_rowid;
    };
    std::unordered_map<std::string, Stored> stored;
    {
      db::Stmt facts = db.prepare("SELECT document_id FROM document_body_facts WHERE version = ?1");
      facts.bind(1, kBodyFactsVersion);
      while (facts.step()) stored[facts.column_text(0)].facts = true;
      db::Stmt texts = db.prepare("SELECT document_id, rowid FROM document_body_text");
      while (texts.step()) stored[texts.column_text(0)].text_rowid = texts.column_int64(1);
    }
    std::vector<std::int64_t> held;  // text rowids the index holds the current text of, ascending
    {
      db::Stmt entries = db.prepare("SELECT text_rowid FROM document_body_trigram_rows WHERE current = 1 ORDER BY text_rowid");
      while (entries.step()) held.push_back(entries.column_int64(0));
    }
    // Per indexed term, the text rowids the index finds it in, ascending.
    std::vector<std::vector<std::int64_t>> found_by_index(terms.size());
    {
      db::Stmt match = db.prepare(
          "SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?1 ORDER BY rowid");
      for (std::size_t k = 0; k < terms.size(); ++k) {
        if (!indexed[k]) continue;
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
      std::string id = rows.shown_text(0);
      const auto it = stored.find(id);
      if (it == stored.end() || !it->second.facts || !it->second.text_rowid) {
        pending.push_back({found.size(), std::move(id), rows.shown_text(1), std::nullopt});
        found.emplace_back(std::nullopt);
        continue;
      }
      // Each term is in the text by the index's word, or in the title; where the index holds
      // the text and the title does not have the term, the document is not a match; the rest
      // need the text.
      const std::int64_t text_rowid = *it->second.text_rowid;
      const bool in_index = holds(held, text_rowid);
      std::optional<std::string> folded_title;
      bool rejected = false;
      bool needs_text = false;
      for (std::size_t k = 0; k < terms.size() && !rejected; ++k) {
        const bool by_index = indexed[k] && in_index;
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
        pending.push_back({found.size(), std::move(id), rows.shown_text(1), text_rowid});
        found.emplace_back(std::nullopt);
      } else {
        found.emplace_back(std::move(id));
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
