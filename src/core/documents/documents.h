// The documents of a client archive: a title and an editor body filed under one case of the
// archive or under its general part. The `document` row holds the current version; every saved
// version, the first included, is an append-only `document_revision` row stamped with the work
// session it was saved in. Documents are marked deleted, never removed, and keep their
// revisions. Every write needs the work session open on the document's archive, writes in one
// transaction with its activity-log entry, and answers the document read back after the commit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"
#include "core/documents/body_facts.h"
#include "core/search/case_filter.h"

namespace pendrel::documents {

struct Document {
  std::string id;
  std::string archive_id;
  std::optional<std::string> case_id;  // none: the archive's general part
  std::string title;
  std::optional<std::string> template_ref;  // as the caller gave it; never resolved
  std::string body_json;                    // the editor JSON, byte for byte as saved
  std::string created_at;
  std::string updated_at;
  std::int64_t revision_count = 0;
};

// One row of the document list: no body, and the labels of the unfilled fields.
struct DocumentListItem {
  std::string id;
  std::optional<std::string> case_id;
  std::string title;
  std::optional<std::string> template_ref;
  std::string created_at;
  std::string updated_at;
  std::int64_t revision_count = 0;
  // The labels of the unfilled fields as stored (encode_field_labels): one text rather than a
  // list, so that a list of thousands of documents is not thousands of small lists.
  std::string missing_fields_text;
  // False while the body's facts are not worked out (left to the upkeep): the unfilled fields
  // are then not known, and answered as null rather than as none.
  bool fields_known = true;

  std::vector<std::string> missing_fields() const { return decode_field_labels(missing_fields_text); }
};

struct DocumentRevision {
  std::string id;
  std::string document_id;
  std::string session_id;
  std::string title;
  std::string body_json;
  std::string created_at;
};

inline constexpr std::size_t kTitleCharLimit = 200;

// The title without Unicode white space at its ends; AppError validation "title is required"
// when nothing is left, "title is too long" beyond 200 characters (200 pass).
std::string validate_title(std::string_view title);

// ---- Reading ------------------------------------------------------------------------------

// One live document with its revision count; AppError not_found "document" for an unknown or
// deleted id, db::Error when a database call fails. Does not look at the archive or case.
Document get_document_by_id(db::Db& db, std::string_view id);

// The live documents of the archive within the filter, most recently changed first, equal
// times by greater id first. missing_fields comes from the stored body, read with the body
// limits (a body that fails them lists no fields), through its stored facts (body_facts.h). Of
// the listed documents without facts, the list works out at most kHeldBodyBytes of bodies in
// list order and leaves the others' fields unknown (fields_known) to the upkeep, so that a
// store out of step does not hold the data for seconds. An unknown archive or case lists
// nothing.
std::vector<DocumentListItem> list_documents_query(db::Db& db, std::string_view archive_id,
                                                   const search::CaseFilter& filter);

// Every saved version of a document, oldest first (equal times by id); also for a deleted
// document; none for an unknown id.
std::vector<DocumentRevision> document_revisions(db::Db& db, std::string_view id);

// ---- Writing (each needs the work session open on the document's archive) -----------------

// The case must be a live case of the archive (not_found "case", validation "case belongs to
// another archive"); title and body are checked (validate_title, validate_body_json).
Document create_document(const cases::Access& access, std::string_view archive_id,
                         const std::optional<std::string>& case_id, std::string_view title,
                         std::string_view body_json, const std::optional<std::string>& template_ref);

// A new version. When the trimmed title and the body (byte for byte) equal the stored ones,
// nothing is written and the stored document is answered.
Document update_document(const cases::Access& access, std::string_view id, std::string_view title,
                         std::string_view body_json);

// Marks the document deleted; its revisions stay.
void delete_document(const cases::Access& access, std::string_view id);

// A new document in `case_id` (none: the general part) of the same archive with the source's
// title, template reference and body, and one revision of its own.
Document copy_document(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id);

// Files the document under `case_id` (none: the general part). When it is already there,
// nothing is written and the document is answered as it is.
Document move_document(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id);

// What a write answers once it has committed: the document read back, or, should that read
// fail, `written` (the record built from the values just written). An error there would invite
// a retry that saves the change twice.
Document read_back_or(db::Db& db, const Document& written);

// ---- Answers ------------------------------------------------------------------------------

nlohmann::ordered_json document_to_json(const Document& document);
nlohmann::ordered_json document_list_item_to_json(const DocumentListItem& item);
nlohmann::ordered_json document_revision_to_json(const DocumentRevision& revision);

}  // namespace pendrel::documents
