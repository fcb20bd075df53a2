// Finding attachments: by the words of a query in their names and live notes, and by the names
// of files about to be imported.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/search/case_filter.h"

namespace pendrel::attachments {

// The ids, in listing order, of the live attachments of the scope whose folded file name and
// live annotation bodies (joined by line feeds) contain every folded term of `query`. A blank
// query matches all. AppError database.
std::vector<std::string> search_attachments(db::Db& db, std::string_view archive_id,
                                            const search::CaseFilter& filter, std::string_view query);

// A given name that matches a live attachment's name in the target scope.
struct NameClash {
  std::size_t index = 0;  // position in the given names
  std::string name;       // as given
  std::string existing_id;
  std::string existing_name;
  std::string existing_created_at;
};

// For each of `names` in order, the newest live attachment of the archive in the scope (no case
// id: the archive's attachments without a case; a case id: that case's, as given) whose name
// matches: both trimmed of white space and folded for search, then compared byte for byte.
std::vector<NameClash> attachment_name_clashes(db::Db& db, std::string_view archive_id,
                                               const std::optional<std::string>& case_id,
                                               const std::vector<std::string>& names);

// {index, name, existing_id, existing_name, existing_created_at} each.
nlohmann::ordered_json name_clashes_to_json(const std::vector<NameClash>& clashes);

}  // namespace pendrel::attachments
