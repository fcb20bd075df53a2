// The search of an archive's documents: which live documents within a case scope hold every
// word of a query in their title or in the plain text of their body, ignoring letter case and
// the accents of Western European languages (search/fold.h).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/search/case_filter.h"

namespace pendrel::documents {

// The ids of the matching documents, in the order of the document list (updated_at
// descending, then id descending). The searched text is the stored title, a line feed and
// blocks_to_plain_text of the body; a body that fails the body limits is searched by its title
// alone. A blank query matches every document in scope. The folded text of each body is read
// from its stored facts (body_facts.h), not worked out again. AppError database on failure.
std::vector<std::string> search_documents(db::Db& db, std::string_view archive_id, const search::CaseFilter& filter,
                                          std::string_view query);

}  // namespace pendrel::documents
