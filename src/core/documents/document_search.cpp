#include "core/documents/document_search.h"

#include "core/documents/block_model.h"
#include "core/search/fold.h"
#include "core/util/app_error.h"

namespace pendrel::documents {

std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query) {
  std::vector<std::string> terms = search::search_query_terms(query);
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "d");
  std::vector<std::string> out;
  try {
    // The listing's rows and order, with the bodies, in one statement under the caller's lock.
    db::Stmt rows = db.prepare(
        "SELECT d.id, d.title, d.body_json FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
        condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    while (rows.step()) {
      if (terms.empty()) {
        out.push_back(rows.column_text(0));
        continue;
      }
      std::string text = rows.column_text(1);
      text += '\n';
      if (std::optional<Blocks> blocks = read_stored_body(rows.column_text(2))) text += blocks_to_plain_text(*blocks);
      const std::string folded = search::fold_for_search(text);
      bool all = true;
      for (const std::string& term : terms) {
        if (!search::text_contains(term, folded)) {
          all = false;
          break;
        }
      }
      if (all) out.push_back(rows.column_text(0));
    }
  } catch (const db::Error& e) {
    throw AppError::database(e.what());
  }
  return out;
}

}  // namespace pendrel::documents
