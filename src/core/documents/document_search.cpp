#include "core/documents/document_search.h"

#include <optional>

#include "core/documents/body_facts.h"
#include "core/search/fold.h"
#include "core/util/app_error.h"

namespace pendrel::documents {

std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query) {
  std::vector<std::string> terms = search::search_query_terms(query);
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "d");
  std::vector<std::string> out;
  // The searched text is the folded title, a line feed and the folded plain text. No term holds
  // white space, so a term is found in it exactly when it is found in one of the two.
  const auto matches = [&terms](std::string_view title, std::string_view folded_body) {
    const std::string folded_title = search::fold_for_search(title);
    for (const std::string& term : terms) {
      if (!search::text_contains(term, folded_title) && !search::text_contains(term, folded_body)) return false;
    }
    return true;
  };
  try {
    // The listing's rows and order with the stored folded text of each body (body_facts.h); a
    // body is read only for a document whose facts are missing.
    db::Stmt rows = db.prepare(
        std::string("SELECT d.id, d.title, ") +
        (terms.empty() ? "1, NULL FROM document d\n"
                       : "f.document_id IS NOT NULL AND t.document_id IS NOT NULL, t.folded_text FROM document d\n"
                         "  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = " +
                             std::to_string(kBodyFactsVersion) +
                             "\n  LEFT JOIN document_body_text t ON t.document_id = d.id\n") +
        "  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
        condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    // Documents without facts keep their place in the order until theirs are worked out.
    struct Pending {
      std::size_t at;
      std::string id;
      std::string title;
    };
    std::vector<std::optional<std::string>> found;
    std::vector<Pending> pending;
    while (rows.step()) {
      std::string id = rows.column_text(0);
      if (terms.empty()) {
        found.emplace_back(std::move(id));
      } else if (rows.column_int64(2) == 0) {
        pending.push_back({found.size(), std::move(id), rows.column_text(1)});
        found.emplace_back(std::nullopt);
      } else if (matches(rows.column_text_view(1), rows.column_text_view(3))) {
        found.emplace_back(std::move(id));
      }
    }
    rows.reset();
    if (!pending.empty()) {
      std::vector<std::string> ids;
      for (const Pending& p : pending) ids.push_back(p.id);
      std::vector<BodyFacts> facts = recover_body_facts(db, ids);
      for (std::size_t k = 0; k < pending.size(); ++k) {
        if (matches(pending[k].title, facts[k].folded_text)) found[pending[k].at] = std::move(pending[k].id);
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
