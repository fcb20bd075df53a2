// Annotations: notes pinned to one spot of an attachment (the whole file, a moment of a
// recording, a region of an image, a region of a PDF page). The spot is an anchor, a small JSON
// object stored as compact text with its members sorted; every saved state of an annotation is
// an append-only annotation_revision row. Writers need the work session open on the
// attachment's archive and log one entry in the same transaction as their change.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::attachments {

inline constexpr std::size_t kAnchorMaxBytes = 2000;
inline constexpr std::size_t kAnnotationBodyMaxChars = 20000;

struct Annotation {
  std::string id;
  std::string attachment_id;
  nlohmann::json anchor;  // null when the stored text is not one JSON document
  std::string body;
  std::string created_at;
  std::string updated_at;
  std::int64_t revision_count = 0;  // every revision row, the first state included
};

struct AnnotationRevision {
  std::string id;
  std::string session_id;
  nlohmann::json anchor;  // null when the stored text does not parse
  std::string body;
  std::string created_at;
};

// The compact stored text of an accepted anchor (members sorted by name at every depth), or
// AppError validation "invalid annotation anchor". Accepted: {"type":"file"}; {"type":"time",
// "t": number >= 0}; {"type":"region", x y w h numbers in [0, 1]}; {"type":"pdf", "page":
// unsigned integer >= 1 (2.0 is no page), x y w h as for a region}. Other members are kept. The
// compact text may hold at most 2000 bytes.
std::string validate_annotation_anchor(const nlohmann::json& anchor);

// The body trimmed of Unicode white space; validation "body is required" when nothing is left,
// "body is too long" above 20000 characters.
std::string check_annotation_body(std::string_view body);

// Equality of JSON values that keeps number kinds apart: 5, -5 and 5.0 are three kinds, so 5
// and 5.0 differ; objects compare member by member whatever the order.
bool json_strictly_equal(const nlohmann::json& a, const nlohmann::json& b);

// One live annotation with its revision count. AppError not_found "annotation", database.
Annotation read_annotation(db::Db& db, std::string_view id);

// The live annotations of an attachment (which is not looked up), oldest created_at first,
// equal times by id. AppError database.
std::vector<Annotation> query_annotations(db::Db& db, std::string_view attachment_id);

// Every revision of an annotation (live or deleted; none for an unknown id), oldest first.
std::vector<AnnotationRevision> annotation_revisions(db::Db& db, std::string_view annotation_id);

// Pins a new note to a live attachment: one annotation row, its first revision and the entry
// annotation_created {"attachment_id"}. Checks in order: attachment (not_found "attachment"),
// session (no_open_session), anchor, body.
Annotation create_annotation(const cases::Access& access, std::string_view attachment_id,
                             const nlohmann::json& anchor, std::string_view body);

// Saves a new state. When the trimmed body and the anchor (strictly, see json_strictly_equal)
// equal the stored ones nothing is written and the stored annotation is answered. Otherwise a
// revision row, the row's update and the entry annotation_revised {"revision_id"}.
Annotation update_annotation(const cases::Access& access, std::string_view id, const nlohmann::json& anchor,
                             std::string_view body);

// Soft-deletes a live annotation of a live attachment; entry annotation_deleted {}.
void delete_annotation(const cases::Access& access, std::string_view id);

// Sets deleted_at = `at` of the row `id` with `sql` ("UPDATE <table> SET deleted_at = ?2 WHERE
// id = ?1", a fixed text of the caller) inside the caller's transaction; answers the rows
// changed. A missing or already deleted row is not an error. AppError database.
std::int64_t soft_delete_row(db::Db& db, std::string_view sql, std::string_view id, std::string_view at);

// {id, attachment_id, anchor, body, created_at, updated_at, revision_count}.
nlohmann::ordered_json annotation_to_json(const Annotation& annotation);
// {id, session_id, anchor, body, created_at}.
nlohmann::ordered_json revision_to_json(const AnnotationRevision& revision);

}  // namespace pendrel::attachments
