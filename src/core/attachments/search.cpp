/*
 * Matches attachments in memory rather than in SQL: rows of the scope are loaded with
 * query_attachments(), and names and notes are folded before comparing. The word search keeps the
 * listing's order, and the clash search relies on that order to find the newest match.
 */
#include "core/attachments/search.h"

#include "core/attachments/annotations.h"
#include "core/attachments/records.h"
#include "core/search/fold.h"
#include "core/util/text.h"
#include "core/util/valid_utf8.h"

namespace pendrel::attachments {

std::vector<std::string> search_attachments(db::Db& db, std::string_view archive_id,
                                            const search::CaseFilter& filter, std::string_view query) {
  const std::vector<std::string> terms = search::search_query_terms(query);
  std::vector<std::string> ids;
  for (const Attachment& a : query_attachments(db, archive_id, filter)) {
    std::string text = a.filename;
    // The count covers live annotations, so a file without any is spared a query.
    if (a.annotation_count > 0) {
      for (const Annotation& n : query_annotations(db, a.id)) {
        // The line feed keeps the end of one part from running into the next. Terms are split at
        // white space, so none can match across two parts.
        text += '\n';
        text += n.body;
      }
    }
    const std::string folded = search::fold_for_search(text);
    // Stays true when there are no terms, which is how a blank query matches everything.
    bool all = true;
    for (const std::string& term : terms) {
      if (!search::text_contains(term, folded)) {
        all = false;
        break;
      }
    }
    if (all) ids.push_back(a.id);
  }
  return ids;
}

namespace {

std::string match_key(std::string_view name) { return search::fold_for_search(util::trim_white_space(name)); }

}  // namespace

std::vector<NameClash> attachment_name_clashes(db::Db& db, std::string_view archive_id,
                                               const std::optional<std::string>& case_id,
                                               const std::vector<std::string>& names) {
  const search::CaseFilter scope = case_id ? search::CaseFilter::of_case(*case_id) : search::CaseFilter::general();
  const std::vector<Attachment> existing = query_attachments(db, archive_id, scope);
  // keys[j] belongs to existing[j]; the loop below relies on the shared index.
  std::vector<std::string> keys;
  keys.reserve(existing.size());
  for (const Attachment& a : existing) keys.push_back(match_key(a.filename));

  std::vector<NameClash> clashes;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string key = match_key(names[i]);
    // The existing rows come newest first, so stopping at the first equal key gives the newest
    // match and at most one clash per given name. A name given twice is reported twice, under its
    // own index each time.
    for (std::size_t j = 0; j < keys.size(); ++j) {
      if (keys[j] == key) {
        clashes.push_back(NameClash{i, names[i], existing[j].id, existing[j].filename, existing[j].created_at});
        break;
      }
    }
  }
  return clashes;
}

nlohmann::ordered_json name_clashes_to_json(const std::vector<NameClash>& clashes) {
  // With no clashes the answer is an empty array, not null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const NameClash& c : clashes) {
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["index"] = c.index;
    item["name"] = util::valid_utf8_text(c.name);
    item["existing_id"] = util::valid_utf8_text(c.existing_id);
    item["existing_name"] = util::valid_utf8_text(c.existing_name);
    item["existing_created_at"] = util::valid_utf8_text(c.existing_created_at);
    out.push_back(std::move(item));
  }
  return out;
}

}  // namespace pendrel::attachments
