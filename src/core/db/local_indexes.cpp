#include "core/db/local_indexes.h"

#include "core/util/app_error.h"

namespace pendrel::db {

namespace {

// The first three cover what the archive list reads per archive, so its grouped passes run over
// the index alone, in archive order, without touching the table rows.
constexpr std::string_view kLocalIndexSql = R"sql(
CREATE INDEX IF NOT EXISTS local_session_archive_amount_idx
  ON session (archive_id, opened_at, amount_cents);
CREATE INDEX IF NOT EXISTS local_note_archive_live_idx
  ON note (archive_id, deleted_at);
CREATE INDEX IF NOT EXISTS local_case_archive_live_idx
  ON legal_case (archive_id, deleted_at, status);

-- What the billing report counts of each session of a period and of each line, in the
-- report's order and in each session's order, so that its totals are counted over the indexes
-- alone and a page of its rows is found from a row of the report on.
CREATE INDEX IF NOT EXISTS local_session_report_idx
  ON session (opened_at, id, closed_at, archive_id, case_id, duration_s, billed_minutes, amount_cents,
              rate_cents, currency, pricing, revision_type_id);
CREATE INDEX IF NOT EXISTS local_session_line_report_idx
  ON session_line (session_id, position, revision_type_id, pricing, rate_cents, billed_minutes, amount_cents);

-- What the document list and search read of each body: the labels of its unfilled fields
-- (small rows, read by every listing) and its folded plain text (read by a search). Filled by
-- the program (documents::fill_body_facts), which holds the folding rules. Triggers drop both
-- whenever a document row comes, goes or its body or id changes, so a body written without them
-- (a merge, a restored row, an older program) is never answered with the facts of another.
-- Derived data only: no sync rule names these tables, so they never travel as data of their own.
CREATE TABLE IF NOT EXISTS document_body_facts (
  document_id TEXT PRIMARY KEY,
  version INTEGER NOT NULL,
  missing_fields TEXT NOT NULL
) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS document_body_text (
  document_id TEXT PRIMARY KEY,
  folded_text TEXT NOT NULL
);
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_insert AFTER INSERT ON document
BEGIN
  DELETE FROM document_body_facts WHERE document_id = NEW.id;
  DELETE FROM document_body_text WHERE document_id = NEW.id;
END;
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_change AFTER UPDATE OF id, body_json ON document
WHEN OLD.id IS NOT NEW.id OR OLD.body_json IS NOT NEW.body_json
BEGIN
  DELETE FROM document_body_facts WHERE document_id IN (OLD.id, NEW.id);
  DELETE FROM document_body_text WHERE document_id IN (OLD.id, NEW.id);
END;
CREATE TRIGGER IF NOT EXISTS local_document_facts_on_delete AFTER DELETE ON document
BEGIN
  DELETE FROM document_body_facts WHERE document_id = OLD.id;
  DELETE FROM document_body_text WHERE document_id = OLD.id;
END;
-- Every column the document list reads, so that listing does not walk the rows' long bodies.
CREATE INDEX IF NOT EXISTS local_document_list_idx
  ON document (archive_id, deleted_at, updated_at, id, case_id, title, template_ref, created_at);
)sql";

}  // namespace

void install_local_indexes(Db& db) {
  db.exec(kLocalIndexSql);
}

}  // namespace pendrel::db
