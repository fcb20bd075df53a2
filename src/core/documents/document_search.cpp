#include "core/documents/document_search.h"

#include "core/documents/documents.h"
#include "core/search/fold.h"
#include "core/util/app_error.h"

namespace pendrel::documents {

std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query, BodyFactsCache* cache) {
  BodyFactsCache call_cache;
  BodyFactsCache& facts_cache = cache != nullptr ? *cache : call_cache;
  std::vector<std::string> terms = search::search_query_terms(query);
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "d");
  std::vector<std::string> out;
  try {
    // The listing's rows and order, with the bodies; a body is parsed and folded only when the
    // cache does not know its bytes yet.
    db::Stmt rows = db.prepare(
        std::string("SELECT d.id, d.title, ") + (terms.empty() ? "NULL" : "d.body_json") + " FROM document d "
        "WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
        condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    while (rows.step()) {
      std::string id = rows.column_text(0);
      if (terms.empty()) {
        out.push_back(std::move(id));
        continue;
      }
      // The searched text is the folded title, a line feed and the folded plain text. No term
      // holds white space, so a term is found in it exactly when it is found in one of the two.
      std::string title = search::fold_for_search(rows.column_text(1));
      const std::string_view body = rows.column_text_view(2);
      auto facts = facts_cache.get(id, body_version(body), [&] { return body_facts_of(body); });
      bool all = true;
      for (const std::string& term : terms) {
        if (!search::text_contains(term, title) && !search::text_contains(term, facts->folded_text)) {
          all = false;
          break;
        }
      }
      if (all) out.push_back(std::move(id));
    }
  } catch (const db::Error& e) {
    throw AppError::database(e.what());
  }
  return out;
}

}  // namespace pendrel::documents
