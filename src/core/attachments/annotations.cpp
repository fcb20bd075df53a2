/*
 * Creates, revises, reads and soft-deletes the annotations of attachments, with each written state
 * also kept as a revision row. A write first loads the attachment, because its archive decides
 * which session must be open, and finishes its checks before it changes a row. The row changes and
 * their event log entry then share one transaction. Anchors are checked strictly on the way in,
 * while stored text that cannot be read becomes a null anchor, so that one damaged row does not
 * make a whole list fail.
 */
#include "core/attachments/annotations.h"

#include "core/attachments/records.h"
#include "core/db/read_back.h"
#include "core/db/read_row.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/valid_utf8.h"

namespace pendrel::attachments {

namespace {

using json = nlohmann::json;

AppError invalid_anchor() { return AppError::validation("invalid annotation anchor"); }

// Both ends count as inside, so 0 and 1 pass. A missing member, a number written as a string and
// NaN, which fails both comparisons, are refused.
bool in_unit_interval(const json& object, const char* member) {
  auto it = object.find(member);
  if (it == object.end() || !it->is_number()) return false;
  const double v = it->get<double>();
  return v >= 0.0 && v <= 1.0;
}

bool region_in_unit_square(const json& object) {
  for (const char* member : {"x", "y", "w", "h"}) {
    if (!in_unit_interval(object, member)) return false;
  }
  return true;
}

// How deep a stored anchor may nest. Every anchor this program accepts is one flat object;
// a stored text comes from sync or a restore as well, and its value is copied, compared and
// written out recursively afterwards.
constexpr int kStoredAnchorMaxDepth = 16;

// Thrown from the parser callback to end a parse early. A type of its own keeps it apart from real
// errors, which pass through the catch below.
struct TooDeep {};

// The stored text read back; null when it is not one JSON document, is longer than an anchor
// can be or nests deeper than kStoredAnchorMaxDepth. The parser keeps its own stack; the
// deep value is refused as it opens.
json parse_stored_anchor(const std::string& text) {
  if (text.size() > kAnchorMaxBytes) return json();
  try {
    json value = json::parse(
        text,
        [](int depth, json::parse_event_t event, json&) {
          // The outermost value opens at depth 0, so sixteen nested levels pass and the
          // seventeenth throws.
          if ((event == json::parse_event_t::object_start || event == json::parse_event_t::array_start) &&
              depth >= kStoredAnchorMaxDepth) {
            // Returning false would only drop this value and let the parser read on through the
            // rest.
            throw TooDeep{};
          }
          return true;
        },
        /*allow_exceptions=*/false);
    // With exceptions off, malformed text gives a discarded value. It is turned into null because
    // a discarded value would be written out as text that is not JSON.
    return value.is_discarded() ? json() : value;
  } catch (const TooDeep&) {
    return json();
  }
}

// id, attachment_id, anchor_json, body, created_at, updated_at, revision count.
constexpr std::string_view kAnnotationColumns =
    "n.id, n.attachment_id, n.anchor_json, n.body, n.created_at, n.updated_at,\n"
    "    (SELECT count(*) FROM annotation_revision WHERE annotation_id = n.id)";

// The variables are filled by position, so their order must follow kAnnotationColumns.
Annotation map_annotation(const db::Stmt& row) {
  Annotation n;
  std::string anchor;
  // Read as the screen shows them: a value of another type (a damaged row) is shown as damaged.
  db::read_shown_row(row, n.id, n.attachment_id, anchor, n.body, n.created_at, n.updated_at, n.revision_count);
  n.anchor = parse_stored_anchor(anchor);
  return n;
}

constexpr std::string_view kInsertRevisionSql =
    "INSERT INTO annotation_revision (id, annotation_id, session_id, anchor_json, body, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

}  // namespace

// Answers the text to store, which is the whole anchor, including members that no check reads.
// Every refusal gives the same error, whichever member caused it.
std::string validate_annotation_anchor(const json& anchor) {
  // Invalid UTF-8 is replaced here, since dump() would otherwise throw its own exception. The size
  // limit then applies to the bytes that are stored.
  const std::string text = anchor.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kAnchorMaxBytes) throw invalid_anchor();
  if (!anchor.is_object()) throw invalid_anchor();
  auto type = anchor.find("type");
  if (type == anchor.end() || !type->is_string()) throw invalid_anchor();
  const std::string& kind = type->get_ref<const std::string&>();
  if (kind == "file") return text;
  if (kind == "time") {
    auto t = anchor.find("t");
    if (t == anchor.end() || !t->is_number()) throw invalid_anchor();
    // This test must come before the next one, because is_number_integer() is also true for
    // unsigned values: 12 returns here, while -3 goes on and is refused.
    if (t->is_number_unsigned()) return text;
    if (t->is_number_integer()) throw invalid_anchor();  // a negative integer
    if (t->get<double>() >= 0.0) return text;
    throw invalid_anchor();
  }
  if (kind == "region") {
    if (!region_in_unit_square(anchor)) throw invalid_anchor();
    return text;
  }
  if (kind == "pdf") {
    auto page = anchor.find("page");
    // Pages count from 1 and must be whole: 0, -1 and 2.0 are all refused, the last because it is
    // held as a fraction.
    if (page == anchor.end() || !page->is_number_unsigned() || page->get<std::uint64_t>() == 0) {
      throw invalid_anchor();
    }
    if (!region_in_unit_square(anchor)) throw invalid_anchor();
    return text;
  }
  throw invalid_anchor();
}

// Trimming comes first, so a body of white space alone counts as empty and surrounding white space
// does not count towards the limit. Callers must store the returned text, not their argument.
std::string check_annotation_body(std::string_view body) {
  std::string_view trimmed = util::trim_white_space(body);
  if (trimmed.empty()) throw AppError::validation("body is required");
  if (util::count_chars(trimmed) > kAnnotationBodyMaxChars) throw AppError::validation("body is too long");
  return std::string(trimmed);
}

// The library's own == treats 1 and 1.0 as equal. Here they differ, so update_annotation sees a
// change from one to the other as an edit. The order of object members does not matter, as they
// are looked up by key.
bool json_strictly_equal(const json& a, const json& b) {
  if (a.type() != b.type()) return false;  // unsigned, negative and fraction are three types
  switch (a.type()) {
    case json::value_t::object: {
      // Keys are unique, so with equal sizes, finding each key of a in b also proves that b has no
      // further ones.
      if (a.size() != b.size()) return false;
      for (auto it = a.begin(); it != a.end(); ++it) {
        auto other = b.find(it.key());
        if (other == b.end() || !json_strictly_equal(it.value(), *other)) return false;
      }
      return true;
    }
    case json::value_t::array: {
      if (a.size() != b.size()) return false;
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (!json_strictly_equal(a[i], b[i])) return false;
      }
      return true;
    }
    default:
      return a == b;  // same type: plain value comparison
  }
}

// A deleted annotation counts as not found, so updating or deleting it again fails here before
// anything is written.
Annotation read_annotation(db::Db& db, std::string_view id) {
  const std::string sql =
      "SELECT " + std::string(kAnnotationColumns) + " FROM annotation n WHERE n.id = ?1 AND n.deleted_at IS NULL";
  db::Stmt row = db.prepare(sql);
  row.bind(1, id);
  if (!row.step()) throw AppError::not_found("annotation");
  return map_annotation(row);
}

// Annotations with the same created_at are ordered by id, which keeps the order stable between
// calls. An unknown attachment gives an empty list, not an error.
std::vector<Annotation> query_annotations(db::Db& db, std::string_view attachment_id) {
  const std::string sql = "SELECT " + std::string(kAnnotationColumns) +
                          " FROM annotation n WHERE n.attachment_id = ?1 AND n.deleted_at IS NULL"
                          " ORDER BY n.created_at, n.id";
  db::Stmt rows = db.prepare(sql);
  rows.bind(1, attachment_id);
  std::vector<Annotation> out;
  while (rows.step()) out.push_back(map_annotation(rows));
  return out;
}

// Oldest first. The annotation row itself is not consulted, so the revisions of a deleted
// annotation are still listed, and an unknown id gives an empty list.
std::vector<AnnotationRevision> annotation_revisions(db::Db& db, std::string_view annotation_id) {
  db::Stmt rows = db.prepare(
      "SELECT id, session_id, anchor_json, body, created_at FROM annotation_revision "
      "WHERE annotation_id = ?1 ORDER BY created_at, id");
  rows.bind(1, annotation_id);
  std::vector<AnnotationRevision> out;
  while (rows.step()) {
    out.push_back(AnnotationRevision{rows.shown_text(0), rows.shown_text(1),
                                     parse_stored_anchor(rows.shown_text(2)), rows.shown_text(3),
                                     rows.shown_text(4)});
  }
  return out;
}

Annotation create_annotation(const cases::Access& access, std::string_view attachment_id, const json& anchor,
                             std::string_view body) {
  db::Db& db = access.open();
  const Attachment attachment = read_attachment(db, attachment_id);
  const std::string session_id = access.require_session_on(attachment.archive_id);
  const std::string anchor_text = validate_annotation_anchor(anchor);
  const std::string trimmed = check_annotation_body(body);
  const std::string now = access.now();
  const std::string id = util::new_id();
  const std::string revision_id = util::new_id();
  {
    db::Tx tx(db);
    // ?5 is used twice, so created_at and updated_at start out equal.
    db.prepare(
          "INSERT INTO annotation (id, attachment_id, anchor_json, body, created_at, updated_at) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5)")
        .bind_all(id, attachment_id, anchor_text, trimmed, now)
        .run();
    // The first state is a revision too, so a new annotation has a revision count of 1.
    db.prepare(kInsertRevisionSql).bind_all(revision_id, id, session_id, anchor_text, trimmed, now).run();
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::annotation_created),
                             .archive_id = attachment.archive_id,
                             .session_id = session_id,
                             .ref_id = id,
                             .payload = {{"attachment_id", std::string(attachment_id)}}});
    tx.commit();
  }
  // The write is already committed here. If reading it back fails, the answer is built from the
  // values written, so the caller does not take a stored annotation for a failed one.
  return db::read_back_or([&] { return read_annotation(db, id); }, [&] {
    // The anchor is parsed from the stored text, not copied from the argument, so it shows any
    // replaced characters as a later read would.
    return Annotation{id, std::string(attachment_id), parse_stored_anchor(anchor_text), trimmed, now, now, 1};
  });
}

Annotation update_annotation(const cases::Access& access, std::string_view id, const json& anchor,
                             std::string_view body) {
  db::Db& db = access.open();
  const Annotation stored = read_annotation(db, id);
  const Attachment attachment = read_attachment(db, stored.attachment_id);
  const std::string session_id = access.require_session_on(attachment.archive_id);
  const std::string anchor_text = validate_annotation_anchor(anchor);
  const std::string trimmed = check_annotation_body(body);
  // Saving the same content adds no revision and no log entry, and leaves updated_at alone. The
  // session and the input are checked even so. An unreadable stored anchor is null and differs
  // from any valid one, so saving replaces it.
  if (trimmed == stored.body && json_strictly_equal(anchor, stored.anchor)) return stored;

  const std::string now = access.now();
  const std::string revision_id = util::new_id();
  {
    db::Tx tx(db);
    // The revision holds the new state, not the one being replaced, so the latest revision matches
    // the annotation row. After a first edit there are two: the original and the edit.
    db.prepare(kInsertRevisionSql).bind_all(revision_id, id, session_id, anchor_text, trimmed, now).run();
    db.prepare("UPDATE annotation SET anchor_json = ?2, body = ?3, updated_at = ?4 WHERE id = ?1")
        .bind_all(id, anchor_text, trimmed, now)
        .run();
    eventlog::log_event_now(&db, access.clock,
                            {.kind = std::string(eventlog::kinds::annotation_revised),
                             .archive_id = attachment.archive_id,
                             .session_id = session_id,
                             .ref_id = std::string(id),
                             .payload = {{"revision_id", revision_id}}});
    tx.commit();
  }
  return db::read_back_or([&] { return read_annotation(db, id); }, [&] {
    Annotation written = stored;
    written.anchor = parse_stored_anchor(anchor_text);
    written.body = trimmed;
    written.updated_at = now;
    // Counts the revision just inserted, since stored was read before it.
    written.revision_count = stored.revision_count + 1;
    return written;
  });
}

// Only deleted_at is set: the row and its revisions stay, updated_at is unchanged and no revision
// is added. The readers above leave the row out by testing deleted_at.
void delete_annotation(const cases::Access& access, std::string_view id) {
  db::Db& db = access.open();
  const Annotation stored = read_annotation(db, id);
  const Attachment attachment = read_attachment(db, stored.attachment_id);
  const std::string session_id = access.require_session_on(attachment.archive_id);
  db::Tx tx(db);
  const std::string now = access.now();
  // The count of changed rows is not needed, as read_annotation has already found the row.
  soft_delete_row(db, "UPDATE annotation SET deleted_at = ?2 WHERE id = ?1", id, now);
  eventlog::log_event_now(&db, access.clock,
                          {.kind = std::string(eventlog::kinds::annotation_deleted),
                           .archive_id = attachment.archive_id,
                           .session_id = session_id,
                           .ref_id = std::string(id)});
  tx.commit();
}

// The statement must take the id as ?1 and the time as ?2 and return no rows. It runs inside
// whatever transaction the caller holds. The answer is the number of rows changed, 0 when the id
// matches none.
std::int64_t soft_delete_row(db::Db& db, std::string_view sql, std::string_view id, std::string_view at) {
  db::Stmt stmt = db.prepare(sql);
  stmt.bind(1, id).bind(2, at);
  if (stmt.step()) throw AppError::database("soft delete statement returned rows");
  return db.changes();
}

// Stored text may hold invalid UTF-8, on which a plain dump() of the result would throw, so each
// text and the anchor are made valid first. The ordered type keeps the members in the order they
// are set here.
nlohmann::ordered_json annotation_to_json(const Annotation& n) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = util::valid_utf8_text(n.id);
  out["attachment_id"] = util::valid_utf8_text(n.attachment_id);
  out["anchor"] = util::with_valid_utf8(nlohmann::ordered_json(n.anchor));
  out["body"] = util::valid_utf8_text(n.body);
  out["created_at"] = util::valid_utf8_text(n.created_at);
  out["updated_at"] = util::valid_utf8_text(n.updated_at);
  out["revision_count"] = n.revision_count;
  return out;
}

// The annotation's id is not part of the result, so the caller must know which annotation the
// revision belongs to.
nlohmann::ordered_json revision_to_json(const AnnotationRevision& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = util::valid_utf8_text(r.id);
  out["session_id"] = util::valid_utf8_text(r.session_id);
  out["anchor"] = util::with_valid_utf8(nlohmann::ordered_json(r.anchor));
  out["body"] = util::valid_utf8_text(r.body);
  out["created_at"] = util::valid_utf8_text(r.created_at);
  return out;
}

}  // namespace pendrel::attachments
