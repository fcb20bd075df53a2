#include "core/documents/document_search.h"

#include <optional>

#include "core/documents/body_facts.h"
#include "core/search/fold.h"
#include "core/util/app_error.h"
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
  bool any_indexed = false;
  if (path == SearchPath::TrigramIndex) {
    for (std::size_t k = 0; k < terms.size(); ++k) {
      indexed[k] = term_uses_trigram_index(terms[k]);
      any_indexed = any_indexed || indexed[k];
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
  try {
    // The listing's rows and order with, for each, whether its stored facts are there, and the
    // rowid of its stored folded text with whether the trigram index holds that text; then, per
    // indexed term, whether the index finds the term in it. The text itself is read below, only
    // for the rows the index cannot settle.
    std::string sql = "SELECT d.id, d.title";
    if (!terms.empty()) {
      sql += ", f.document_id IS NOT NULL AND t.document_id IS NOT NULL, t.rowid, x.text_rowid IS NOT NULL";
      for (std::size_t k = 0; k < terms.size(); ++k) {
        if (!indexed[k]) continue;
        sql += ",\n    t.rowid IN (SELECT rowid FROM document_body_trigrams WHERE document_body_trigrams MATCH ?" +
               std::to_string(3 + k) + ")";
      }
      sql += " FROM document d\n  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = " +
             std::to_string(kBodyFactsVersion) +
             "\n  LEFT JOIN document_body_text t ON t.document_id = d.id"
             "\n  LEFT JOIN document_body_trigram_rows x ON x.text_rowid = t.rowid AND x.current = 1\n";
    } else {
      sql += " FROM document d\n";
    }
    sql += "  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " + condition.sql +
           "\n    ORDER BY d.updated_at DESC, d.id DESC";
    db::Stmt rows = db.prepare(sql);
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    for (std::size_t k = 0; k < terms.size(); ++k) {
      if (indexed[k]) rows.bind(static_cast<int>(3 + k), trigram_match_text(terms[k]));
    }
    std::vector<std::optional<std::string>> found;
    std::vector<Pending> pending;
    while (rows.step()) {
      std::string id = rows.column_text(0);
      if (terms.empty()) {
        found.emplace_back(std::move(id));
        continue;
      }
      if (rows.column_int64(2) == 0) {
        pending.push_back({found.size(), std::move(id), rows.column_text(1), std::nullopt});
        found.emplace_back(std::nullopt);
        continue;
      }
      // Each term is found in the title, or the index says whether the text holds it; the rest
      // need the text.
      const bool in_index = rows.column_int64(4) != 0;
      const std::string folded_title = search::fold_for_search(rows.column_text_view(1));
      bool rejected = false;
      bool needs_text = false;
      for (std::size_t k = 0, column = 5; k < terms.size() && !rejected; ++k) {
        const bool by_index = indexed[k];
        const bool index_found = by_index && rows.column_int64(static_cast<int>(column)) != 0;
        if (by_index) ++column;
        if (search::text_contains(terms[k], folded_title)) continue;
        if (by_index && in_index) {
          rejected = !index_found;
        } else {
          needs_text = true;
        }
      }
      if (rejected) continue;
      if (needs_text) {
        pending.push_back({found.size(), std::move(id), rows.column_text(1), rows.column_int64(3)});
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
  } catch (const db::Error& e) {
    throw AppError::database(e.what());
  }
  return out;
}

}  // namespace pendrel::documents
