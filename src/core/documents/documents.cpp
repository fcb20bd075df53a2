/*
 * Keeps documents in SQLite and turns them into JSON answers. A write first finds the archive
 * concerned, requires the work session on it and checks its input, so a refused call has written
 * nothing. It then opens one transaction for the row change, its log entry and, where title or
 * body are written, a revision. Create, update, copy and move finish by reading the row back after
 * the commit, through the same query that ordinary reads use. One `now` is taken per write and
 * shared by the rows it stamps. The listing avoids bodies by relying on the facts that saves store
 * beside them.
 */
#include "core/documents/documents.h"

#include "core/cases/cases.h"
#include "core/cases/json_fields.h"
#include "core/db/read_back.h"
#include "core/db/read_row.h"
#include "core/documents/block_model.h"
#include "core/documents/field_memory.h"
#include "core/eventlog/event_log.h"
#include "core/util/text.h"
#include "core/util/app_error.h"
#include "core/util/ids.h"
#include "core/util/json_null.h"

namespace pendrel::documents {

namespace {

// The nine columns of a Document, in map_document_row's order.
constexpr std::string_view kDocumentColumns =
    "d.id, d.archive_id, d.title, d.template_ref, d.body_json, d.created_at, d.updated_at,\n"
    "    (SELECT count(*) FROM document_revision WHERE document_id = d.id), d.case_id";

// Read as the screen shows them: a value of another type (a damaged row) is shown as damaged.
Document map_document_row(const db::Stmt& row) {
  Document d;
  // Columns are matched by position, not by name. A column added to kDocumentColumns needs its
  // field at the same place here; case_id comes last in both, although it is the third member of
  // Document.
  db::read_shown_row(row, d.id, d.archive_id, d.title, d.template_ref, d.body_json, d.created_at, d.updated_at,
               d.revision_count, d.case_id);
  return d;
}

// ?1 revision id, ?2 document id, ?3 session id, ?4 title, ?5 body, ?6 time.
constexpr std::string_view kInsertRevisionSql =
    "INSERT INTO document_revision (id, document_id, session_id, title, body_json, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";

// ?1 id, ?2 archive, ?3 title, ?4 template reference, ?5 body, ?6 time (both times), ?7 case.
constexpr std::string_view kInsertDocumentSql =
    "INSERT INTO document (id, archive_id, title, template_ref, body_json, created_at, updated_at, case_id) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?6, ?7)";

// Opens no transaction of its own: callers run it inside theirs, so that a document's row and its
// revision are committed or undone together. They pass the `now` used for the document, which
// keeps the two times equal.
void insert_revision(db::Db& db, std::string_view revision_id, std::string_view document_id,
                     std::string_view session_id, std::string_view title, std::string_view body,
                     std::string_view now) {
  db.prepare(kInsertRevisionSql).bind_all(revision_id, document_id, session_id, title, body, now).run();
}

}  // namespace

std::string validate_title(std::string_view title) {
  std::string_view trimmed = util::trim_white_space(title);
  if (trimmed.empty()) throw AppError::validation("title is required");
  // Measured after trimming, so 200 letters between two spaces pass, although the caller sent 202
  // characters. The limit is on characters, not bytes: 200 times "ñ" takes 400 bytes in UTF-8.
  if (util::count_chars(trimmed) > kTitleCharLimit) throw AppError::validation("title is too long");
  return std::string(trimmed);
}

// Also the first step of update, delete, copy and move: the archive whose session they need is
// known only from the row. An unknown id is therefore reported before a missing session.
Document get_document_by_id(db::Db& db, std::string_view id) {
  db::Stmt row = db.prepare("SELECT " + std::string(kDocumentColumns) +
                            " FROM document d WHERE d.id = ?1 AND d.deleted_at IS NULL");
  row.bind(1, id);
  if (!row.step()) throw AppError::not_found("document");
  return map_document_row(row);
}

// Works in three steps: count the rows, read them with whatever facts are stored, then fill the
// gaps from a bounded amount of bodies. The first two steps must keep the same WHERE conditions,
// or the reserved size no longer fits the list.
std::vector<DocumentListItem> list_documents_query(db::Db& db, std::string_view archive_id,
                                                   const search::CaseFilter& filter) {
  // The condition is SQL text written for the alias "d", so both statements below must call the
  // document table d. Its value, when it has one, is ?2 in both; ?1 is the archive.
  search::CaseFilterCondition condition = search::case_filter_condition(filter, "d");
  std::vector<DocumentListItem> out;
  {
    // The rows counted first, so that the list is made in one piece rather than grown and
    // copied (with thousands of documents every copy is megabytes of fresh memory).
    db::Stmt counted = db.prepare("SELECT count(*) FROM document d WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
                                  condition.sql);
    counted.bind(1, archive_id);
    if (condition.value) counted.bind(2, *condition.value);
    if (counted.step()) out.reserve(static_cast<std::size_t>(counted.column_int64(0)));
    counted.reset();
    // The listing's rows and order from local_document_list_idx and the stored facts, without the
    // bodies: a body is read only for a document whose facts are missing.
    db::Stmt rows = db.prepare(
        "SELECT d.id, d.title, d.template_ref, d.updated_at,\n"
        "    (SELECT count(*) FROM document_revision WHERE document_id = d.id), d.created_at, d.case_id,\n"
        "    f.document_id IS NOT NULL, f.missing_fields\n"
        "  FROM document d\n"
        "  LEFT JOIN document_body_facts f ON f.document_id = d.id AND f.version = " +
        std::to_string(kBodyFactsVersion) + "\n  WHERE d.archive_id = ?1 AND d.deleted_at IS NULL AND " +
        condition.sql + "\n    ORDER BY d.updated_at DESC, d.id DESC");
    rows.bind(1, archive_id);
    if (condition.value) rows.bind(2, *condition.value);
    // Holds positions in `out` rather than pointers, which a growing vector could leave dangling.
    // If the second and fifth rows lack facts, it ends as {1, 4}.
    std::vector<std::size_t> without_facts;
    while (rows.step()) {
      DocumentListItem item;
      item.id = rows.shown_text(0);
      item.title = rows.shown_text(1);
      item.template_ref = rows.shown_opt_text(2);
      item.updated_at = rows.shown_text(3);
      item.revision_count = rows.column_int64(4);
      item.created_at = rows.shown_text(5);
      item.case_id = rows.shown_opt_text(6);
      // Column 7 is 1 when the join found facts of the current version, and 0 when there are none
      // or they were written by other rules. The version is tested in the join's ON clause; in the
      // WHERE clause it would drop such documents from the list.
      if (rows.column_int64(7) != 0) {
        item.missing_fields_text = rows.shown_text(8);
      } else {
        // Taken before the push_back below, so the size is the position this item is about to get.
        without_facts.push_back(out.size());
      }
      out.push_back(std::move(item));
    }
    // The listing is closed before the recovery starts, because the recovery can write to the
    // facts table that this query joins.
    rows.reset();
    if (!without_facts.empty()) {
      std::vector<std::string> ids;
      for (std::size_t i : without_facts) ids.push_back(out[i].id);
      // The answers line up with `ids`: with without_facts {1, 4}, facts[1] belongs to out[4]. The
      // ids are passed in list order, so the byte budget goes to the most recently changed
      // documents first.
      const std::vector<std::optional<BodyFacts>> facts = recover_body_facts_within(db, ids, kHeldBodyBytes);
      for (std::size_t k = 0; k < without_facts.size(); ++k) {
        DocumentListItem& item = out[without_facts[k]];
        if (facts[k]) {
          // Put into the same form as the stored column, for example "3:Uno" for the single label
          // "Uno", so missing_fields() decodes both sources alike.
          item.missing_fields_text = encode_field_labels(facts[k]->missing_fields);
        } else {
          // The text stays empty here, which on its own would decode to "no unfilled fields"; the
          // flag is what tells the two cases apart.
          item.fields_known = false;
        }
      }
    }
  }
  return out;
}

// Queries the revision table alone, without joining `document`, so neither a deletion mark nor a
// missing row hides the history.
std::vector<DocumentRevision> document_revisions(db::Db& db, std::string_view id) {
  std::vector<DocumentRevision> out;
  db::Stmt rows = db.prepare(
      "SELECT id, document_id, session_id, title, body_json, created_at FROM document_revision "
      "WHERE document_id = ?1 ORDER BY created_at, id");
  rows.bind(1, id);
  while (rows.step()) {
    // Filled by position: the SELECT's column order must stay the member order of
    // DocumentRevision.
    out.push_back({rows.shown_text(0), rows.shown_text(1), rows.shown_text(2), rows.shown_text(3),
                   rows.shown_text(4), rows.shown_text(5)});
  }
  return out;
}

// The first function tries the read, the second supplies `written` if that fails. Call it after
// the commit: used earlier, it could answer a change that is then undone.
Document read_back_or(db::Db& db, const Document& written) {
  return db::read_back_or([&] { return get_document_by_id(db, written.id); }, [&] { return written; });
}

// The order of the checks decides which error the caller sees: session, case, title, size, body.
// With no session and an empty title, the answer is the missing session.
Document create_document(const cases::Access& access, std::string_view archive_id,
                         const std::optional<std::string>& case_id, std::string_view title,
                         std::string_view body_json, const std::optional<std::string>& template_ref) {
  std::string session_id = access.require_session_on(archive_id);
  db::Db& db = access.open();
  cases::require_case_in_archive(db, archive_id, case_id);
  std::string clean_title = validate_title(title);
  // Tested before parsing, so an oversized text costs no parse. A body of exactly kBodyByteLimit
  // bytes passes.
  if (body_json.size() > kBodyByteLimit) throw AppError::validation("document is too large");
  // The blocks serve only the field memory below; what gets stored is the caller's own text, not a
  // rewritten form of the blocks.
  Blocks blocks = parse_document_body(body_json);
  std::string now = access.now();
  // The closing 1 is the revision inserted below. This record is the answer only if the read-back
  // fails, so it has to match what the transaction writes.
  Document written{util::new_id(), std::string(archive_id), case_id, clean_title, template_ref,
                   std::string(body_json), now, now, 1};
  std::string revision_id = util::new_id();
  {
    // An exception before commit() undoes everything in this block, so a failing field memory or
    // log entry leaves no document behind. The block ends the transaction before the read-back.
    db::Tx tx(db);
    db.prepare(kInsertDocumentSql)
        .bind_all(written.id, archive_id, clean_title, template_ref, body_json, now, case_id)
        .run();
    insert_revision(db, revision_id, written.id, session_id, clean_title, body_json, now);
    store_body_facts(db, written.id, body_facts_of(body_json));
    remember_field_values(db, archive_id, blocks, now);
    // An absent template or case is logged as an explicit null, not left out, so the payload has
    // the same three keys for each creation.
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::document_created),
                            .archive_id = std::string(archive_id),
                            .session_id = session_id,
                            .ref_id = written.id,
                            .payload = {{"revision_id", revision_id},
                                        {"template", util::json_or_null<nlohmann::json>(template_ref)},
                                        {"case_id", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  return read_back_or(db, written);
}

Document update_document(const cases::Access& access, std::string_view id, std::string_view title,
                         std::string_view body_json) {
  Document stored = get_document_by_id(access.open(), id);
  std::string session_id = access.require_session_on(stored.archive_id);
  std::string clean_title = validate_title(title);
  if (body_json.size() > kBodyByteLimit) throw AppError::validation("document is too large");
  Blocks blocks = parse_document_body(body_json);
  // Comes after the checks, so even a save that changes nothing needs the session and valid input.
  // Saving " Poder " over "Poder" with the same body adds no revision, while a body differing only
  // in JSON spacing does.
  if (clean_title == stored.title && body_json == stored.body_json) return stored;
  db::Db& db = access.open();
  std::string now = access.now();
  std::string revision_id = util::new_id();
  Document written = stored;
  written.title = clean_title;
  written.body_json = std::string(body_json);
  written.updated_at = now;
  written.revision_count = stored.revision_count + 1;
  {
    db::Tx tx(db);
    // The revision holds the new title and body, not those being replaced, so the latest revision
    // matches the current row.
    insert_revision(db, revision_id, stored.id, session_id, clean_title, body_json, now);
    db.prepare("UPDATE document SET title = ?2, body_json = ?3, updated_at = ?4 WHERE id = ?1")
        .bind_all(stored.id, clean_title, body_json, now)
        .run();
    // The facts derive from the body alone, so a new title leaves them valid. For a new body they
    // must be stored after the UPDATE: changing body_json drops the document's facts, and any
    // written earlier would go with them.
    if (body_json != stored.body_json) store_body_facts(db, stored.id, body_facts_of(body_json));
    remember_field_values(db, stored.archive_id, blocks, now);
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::document_revised),
                            .archive_id = stored.archive_id,
                            .session_id = session_id,
                            .ref_id = stored.id,
                            .payload = {{"revision_id", revision_id}}});
    tx.commit();
  }
  return read_back_or(db, written);
}

// Only sets deleted_at, which the reads filter on, so deleting the same document twice ends in
// not_found. There is nothing to answer, hence no read-back.
void delete_document(const cases::Access& access, std::string_view id) {
  db::Db& db = access.open();
  Document stored = get_document_by_id(db, id);
  std::string session_id = access.require_session_on(stored.archive_id);
  std::string now = access.now();
  db::Tx tx(db);
  db.prepare("UPDATE document SET deleted_at = ?2 WHERE id = ?1").bind_all(stored.id, now).run();
  eventlog::append_event(db, now,
                         {.kind = std::string(eventlog::kinds::document_deleted),
                          .archive_id = stored.archive_id,
                          .session_id = session_id,
                          .ref_id = stored.id});
  tx.commit();
}

// Always makes a new document, even in the case the source is already in. Title and body are taken
// as stored, without another check, and the source's earlier revisions are not carried over.
Document copy_document(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id) {
  db::Db& db = access.open();
  Document source = get_document_by_id(db, id);
  std::string session_id = access.require_session_on(source.archive_id);
  cases::require_case_in_archive(db, source.archive_id, case_id);
  std::string now = access.now();
  // Starting from the source keeps archive, title, template reference and body; the assignments
  // below replace what must differ in the copy.
  Document written = source;
  written.id = util::new_id();
  written.case_id = case_id;
  written.created_at = now;
  written.updated_at = now;
  written.revision_count = 1;
  std::string revision_id = util::new_id();
  {
    db::Tx tx(db);
    db.prepare(kInsertDocumentSql)
        .bind_all(written.id, source.archive_id, source.title, source.template_ref, source.body_json, now, case_id)
        .run();
    insert_revision(db, revision_id, written.id, session_id, source.title, source.body_json, now);
    // Facts are kept per document id, so the new row has none until they are stored here, although
    // its body equals the source's.
    store_body_facts(db, written.id, body_facts_of(source.body_json));
    // The entry refers to the new document; the payload's "source" names the original, and "from"
    // and "to" are the two cases, null for the general part.
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::document_copied),
                            .archive_id = source.archive_id,
                            .session_id = session_id,
                            .ref_id = written.id,
                            .payload = {{"from", util::json_or_null<nlohmann::json>(source.case_id)},
                                        {"source", source.id},
                                        {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  return read_back_or(db, written);
}

// Adds no revision, since title and body stay as they are, but sets updated_at, which brings the
// document to the top of the list.
Document move_document(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id) {
  db::Db& db = access.open();
  Document stored = get_document_by_id(db, id);
  std::string session_id = access.require_session_on(stored.archive_id);
  cases::require_case_in_archive(db, stored.archive_id, case_id);
  // Two empty optionals compare equal, so moving from the general part to the general part also
  // stops here, with no log entry and an unchanged time.
  if (stored.case_id == case_id) return stored;
  std::string now = access.now();
  Document written = stored;
  written.case_id = case_id;
  written.updated_at = now;
  {
    db::Tx tx(db);
    db.prepare("UPDATE document SET case_id = ?2, updated_at = ?3 WHERE id = ?1")
        .bind_all(stored.id, case_id, now)
        .run();
    eventlog::append_event(db, now,
                           {.kind = std::string(eventlog::kinds::document_moved),
                            .archive_id = stored.archive_id,
                            .session_id = session_id,
                            .ref_id = stored.id,
                            .payload = {{"from", util::json_or_null<nlohmann::json>(stored.case_id)}, {"to", util::json_or_null<nlohmann::json>(case_id)}}});
    tx.commit();
  }
  return read_back_or(db, written);
}

// ordered_json keeps keys in the order of assignment, so reordering these lines reorders the
// answer. The body goes out as a string holding JSON, not as a nested object.
nlohmann::ordered_json document_to_json(const Document& d) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = d.id;
  out["archive_id"] = d.archive_id;
  out["case_id"] = util::json_or_null(d.case_id);
  out["title"] = d.title;
  out["template_ref"] = util::json_or_null(d.template_ref);
  out["body_json"] = d.body_json;
  out["created_at"] = d.created_at;
  out["updated_at"] = d.updated_at;
  out["revision_count"] = d.revision_count;
  return out;
}

nlohmann::ordered_json document_list_item_to_json(const DocumentListItem& item) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = item.id;
  out["case_id"] = util::json_or_null(item.case_id);
  out["title"] = item.title;
  out["template_ref"] = util::json_or_null(item.template_ref);
  out["created_at"] = item.created_at;
  out["updated_at"] = item.updated_at;
  out["revision_count"] = item.revision_count;
  // Three answers are possible: ["Uno"] for an unfilled field, [] when none is unfilled, and null
  // when the body has not been worked out yet.
  if (item.fields_known) {
    out["missing_fields"] = item.missing_fields();
  } else {
    out["missing_fields"] = nullptr;
  }
  return out;
}

// Carries the whole body of the version, so an answer with many revisions grows with their bodies.
nlohmann::ordered_json document_revision_to_json(const DocumentRevision& r) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = r.id;
  out["document_id"] = r.document_id;
  out["session_id"] = r.session_id;
  out["title"] = r.title;
  out["body_json"] = r.body_json;
  out["created_at"] = r.created_at;
  return out;
}

}  // namespace pendrel::documents
