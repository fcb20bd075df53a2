/*
 * Holds the SQL of the schema as a chain of batches and hands it out through migrations(); nothing
 * here runs it. Each batch builds on the tables the earlier ones left: 5 adds columns to tables of
 * 2 and 3, 8 rebuilds two tables of 7, 10 fills session_line from session, and 12 queues rows in
 * sync_dirty of 11. The compiler sees these texts only as strings, so an SQL mistake shows when
 * the batch is run. The *_revision tables and event_log carry triggers that abort UPDATE and
 * DELETE, so a change there has to be a new row.
 */
#include "core/db/schema.h"

namespace pendrel::db {

namespace {

// Migration 1: the lawyer's profile, application settings and the install trail.
constexpr std::string_view kV1 = R"sql(
CREATE TABLE profile (
  id TEXT PRIMARY KEY,
  full_name TEXT NOT NULL,
  email TEXT NOT NULL,
  firm_name TEXT NOT NULL,
  bar_number TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE app_setting (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
CREATE TABLE install_history (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  app_version TEXT NOT NULL,
  schema_version INTEGER NOT NULL,
  first_seen_at TEXT NOT NULL
);
)sql";

// Migration 2: archives with their details, types of work, billing settings, work sessions,
// notes with their revisions, and the activity log.
constexpr std::string_view kV2 = R"sql(
CREATE TABLE archive (
  id TEXT PRIMARY KEY,
  kind TEXT NOT NULL CHECK (kind IN ('person', 'entity')),
  display_name TEXT NOT NULL,
  reference TEXT,
  status TEXT NOT NULL DEFAULT 'active' CHECK (status IN ('active', 'closed')),
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX archive_name_idx ON archive (display_name COLLATE NOCASE);
CREATE TABLE person_details (
  archive_id TEXT PRIMARY KEY REFERENCES archive (id),
  first_name TEXT,
  last_name TEXT,
  id_number TEXT,
  date_of_birth TEXT,
  phone TEXT,
  email TEXT,
  address TEXT,
  occupation TEXT,
  notes TEXT
);
CREATE TABLE entity_details (
  archive_id TEXT PRIMARY KEY REFERENCES archive (id),
  legal_name TEXT,
  entity_type TEXT,
  registration_number TEXT,
  tax_id TEXT,
  representative_name TEXT,
  representative_title TEXT,
  phone TEXT,
  email TEXT,
  address TEXT,
  notes TEXT
);
CREATE TABLE revision_type (
  id TEXT PRIMARY KEY,
  name_es TEXT NOT NULL,
  name_en TEXT NOT NULL,
  pricing TEXT NOT NULL CHECK (pricing IN ('hourly', 'flat')),
  rate_cents INTEGER NOT NULL DEFAULT 0 CHECK (rate_cents >= 0),
  sort_order INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
INSERT INTO revision_type (id, name_es, name_en, pricing, sort_order, created_at, updated_at) VALUES
  ('consultation', 'Consulta', 'Consultation', 'hourly', 1, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('drafting', 'Redacción de documentos', 'Document drafting', 'hourly', 2, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('review', 'Revisión de documentos', 'Document review', 'hourly', 3, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('research', 'Investigación legal', 'Legal research', 'hourly', 4, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('meeting', 'Reunión o llamada', 'Meeting or call', 'hourly', 5, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('hearing', 'Audiencia / tribunal', 'Hearing / court', 'hourly', 6, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('admin', 'Gestión administrativa', 'Administrative task', 'flat', 7, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('no_charge', 'Sin cargo', 'No charge', 'flat', 8, strftime('%Y-%m-%dT%H:%M:%SZ', 'now'), strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));
INSERT INTO app_setting (key, value, updated_at) VALUES
  ('currency', 'USD', strftime('%Y-%m-%dT%H:%M:%SZ', 'now')),
  ('billing_increment_minutes', '6', strftime('%Y-%m-%dT%H:%M:%SZ', 'now'));
CREATE TABLE session (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  opened_at TEXT NOT NULL,
  last_heartbeat_at TEXT NOT NULL,
  closed_at TEXT,
  close_reason TEXT CHECK (close_reason IN ('user', 'recovered')),
  revision_type_id TEXT REFERENCES revision_type (id),
  revision_type_name_es TEXT,
  revision_type_name_en TEXT,
  pricing TEXT,
  rate_cents INTEGER,
  currency TEXT,
  duration_s INTEGER,
  billed_minutes INTEGER,
  amount_cents INTEGER,
  summary TEXT
);
CREATE INDEX session_archive_idx ON session (archive_id, opened_at);
CREATE INDEX session_open_idx ON session (closed_at) WHERE closed_at IS NULL;
CREATE TABLE note (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX note_archive_idx ON note (archive_id, created_at);
CREATE TABLE note_revision (
  id TEXT PRIMARY KEY,
  note_id TEXT NOT NULL REFERENCES note (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX note_revision_note_idx ON note_revision (note_id, created_at);
CREATE TRIGGER note_revision_no_update BEFORE UPDATE ON note_revision
BEGIN SELECT RAISE(ABORT, 'note_revision is append-only'); END;
CREATE TRIGGER note_revision_no_delete BEFORE DELETE ON note_revision
BEGIN SELECT RAISE(ABORT, 'note_revision is append-only'); END;
CREATE TABLE event_log (
  seq INTEGER PRIMARY KEY AUTOINCREMENT,
  at TEXT NOT NULL,
  kind TEXT NOT NULL,
  archive_id TEXT,
  session_id TEXT,
  ref_id TEXT,
  payload TEXT NOT NULL,
  prev_hash TEXT NOT NULL,
  hash TEXT NOT NULL
);
CREATE INDEX event_log_archive_idx ON event_log (archive_id, seq);
CREATE TRIGGER event_log_no_update BEFORE UPDATE ON event_log
BEGIN SELECT RAISE(ABORT, 'event_log is append-only'); END;
CREATE TRIGGER event_log_no_delete BEFORE DELETE ON event_log
BEGIN SELECT RAISE(ABORT, 'event_log is append-only'); END;
)sql";

// Migration 3: templates, documents and document revisions.
constexpr std::string_view kV3 = R"sql(
CREATE TABLE template (
  id TEXT PRIMARY KEY,
  category TEXT NOT NULL,
  locale TEXT NOT NULL CHECK (locale IN ('es', 'en')),
  name TEXT NOT NULL,
  description TEXT,
  body_json TEXT NOT NULL,
  based_on TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE TABLE document (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  title TEXT NOT NULL,
  template_ref TEXT,
  body_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX document_archive_idx ON document (archive_id, updated_at);
CREATE TABLE document_revision (
  id TEXT PRIMARY KEY,
  document_id TEXT NOT NULL REFERENCES document (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  title TEXT NOT NULL,
  body_json TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE INDEX document_revision_doc_idx ON document_revision (document_id, created_at);
CREATE TRIGGER document_revision_no_update BEFORE UPDATE ON document_revision
BEGIN SELECT RAISE(ABORT, 'document_revision is append-only'); END;
CREATE TRIGGER document_revision_no_delete BEFORE DELETE ON document_revision
BEGIN SELECT RAISE(ABORT, 'document_revision is append-only'); END;
)sql";

// Migration 4: field values remembered per client, and the lawyer's field defaults.
constexpr std::string_view kV4 = R"sql(
CREATE TABLE archive_field_value (
  archive_id TEXT NOT NULL REFERENCES archive (id),
  key TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  PRIMARY KEY (archive_id, key)
);
CREATE TABLE field_default (
  key TEXT PRIMARY KEY,
  label TEXT NOT NULL,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL
);
)sql";

// Migration 5: cases, and a case column on notes, sessions and documents.
constexpr std::string_view kV5 = R"sql(
CREATE TABLE legal_case (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  number INTEGER NOT NULL,
  title TEXT NOT NULL,
  reference TEXT,
  description TEXT,
  status TEXT NOT NULL DEFAULT 'open' CHECK (status IN ('open', 'pending', 'on_hold', 'closed')),
  opened_on TEXT NOT NULL,
  closed_on TEXT,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT,
  UNIQUE (archive_id, number)
);
ALTER TABLE note ADD COLUMN case_id TEXT REFERENCES legal_case (id);
CREATE INDEX note_case_idx ON note (case_id);
ALTER TABLE session ADD COLUMN case_id TEXT REFERENCES legal_case (id);
CREATE INDEX session_case_idx ON session (case_id);
ALTER TABLE document ADD COLUMN case_id TEXT REFERENCES legal_case (id);
CREATE INDEX document_case_idx ON document (case_id);
)sql";

// Migration 6: attachments, annotations and annotation revisions.
constexpr std::string_view kV6 = R"sql(
CREATE TABLE attachment (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  case_id TEXT REFERENCES legal_case (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  kind TEXT NOT NULL CHECK (kind IN ('pdf', 'image', 'video', 'audio', 'other')),
  filename TEXT NOT NULL,
  mime TEXT NOT NULL,
  size INTEGER NOT NULL,
  blake3 TEXT NOT NULL,
  blob TEXT NOT NULL,
  wrapped_key TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX attachment_archive_idx ON attachment (archive_id, created_at);
CREATE INDEX attachment_case_idx ON attachment (case_id);
CREATE INDEX attachment_hash_idx ON attachment (blake3);
CREATE TABLE annotation (
  id TEXT PRIMARY KEY,
  attachment_id TEXT NOT NULL REFERENCES attachment (id),
  anchor_json TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX annotation_attachment_idx ON annotation (attachment_id);
CREATE TABLE annotation_revision (
  id TEXT PRIMARY KEY,
  annotation_id TEXT NOT NULL REFERENCES annotation (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  anchor_json TEXT NOT NULL,
  body TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TRIGGER annotation_revision_no_update BEFORE UPDATE ON annotation_revision
BEGIN SELECT RAISE(ABORT, 'annotation_revision is append-only'); END;
CREATE TRIGGER annotation_revision_no_delete BEFORE DELETE ON annotation_revision
BEGIN SELECT RAISE(ABORT, 'annotation_revision is append-only'); END;
)sql";

// Migration 7: saved research items, their quotes and quote revisions.
constexpr std::string_view kV7 = R"sql(
CREATE TABLE research_item (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  case_id TEXT REFERENCES legal_case (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  kind TEXT NOT NULL CHECK (kind IN ('opinion', 'docket')),
  source TEXT NOT NULL,
  source_id TEXT NOT NULL,
  title TEXT NOT NULL,
  citation TEXT,
  court TEXT,
  court_id TEXT,
  date_filed TEXT,
  docket_number TEXT,
  url TEXT,
  content_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX research_item_archive_idx ON research_item (archive_id, created_at);
CREATE INDEX research_item_case_idx ON research_item (case_id);
CREATE TABLE research_quote (
  id TEXT PRIMARY KEY,
  item_id TEXT NOT NULL REFERENCES research_item (id),
  opinion_id TEXT,
  quote TEXT NOT NULL,
  note TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX research_quote_item_idx ON research_quote (item_id);
CREATE TABLE research_quote_revision (
  id TEXT PRIMARY KEY,
  quote_id TEXT NOT NULL REFERENCES research_quote (id),
  session_id TEXT NOT NULL REFERENCES session (id),
  note TEXT NOT NULL,
  created_at TEXT NOT NULL
);
CREATE TRIGGER research_quote_revision_no_update BEFORE UPDATE ON research_quote_revision
BEGIN SELECT RAISE(ABORT, 'research_quote_revision is append-only'); END;
CREATE TRIGGER research_quote_revision_no_delete BEFORE DELETE ON research_quote_revision
BEGIN SELECT RAISE(ABORT, 'research_quote_revision is append-only'); END;
)sql";

// Migration 8: research items and quote revisions rebuilt with an optional session (SQLite
// cannot drop NOT NULL in place). Foreign keys are off while migrations run.
constexpr std::string_view kV8 = R"sql(
CREATE TABLE research_item_v8 (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  case_id TEXT REFERENCES legal_case (id),
  session_id TEXT REFERENCES session (id),
  kind TEXT NOT NULL CHECK (kind IN ('opinion', 'docket')),
  source TEXT NOT NULL,
  source_id TEXT NOT NULL,
  title TEXT NOT NULL,
  citation TEXT,
  court TEXT,
  court_id TEXT,
  date_filed TEXT,
  docket_number TEXT,
  url TEXT,
  content_json TEXT NOT NULL,
  created_at TEXT NOT NULL,
  updated_at TEXT NOT NULL,
  deleted_at TEXT
);
INSERT INTO research_item_v8 (id, archive_id, case_id, session_id, kind, source, source_id,
    title, citation, court, court_id, date_filed, docket_number, url, content_json, created_at,
    updated_at, deleted_at)
  SELECT id, archive_id, case_id, session_id, kind, source, source_id, title, citation, court,
    court_id, date_filed, docket_number, url, content_json, created_at, updated_at, deleted_at
  FROM research_item;
DROP TABLE research_item;
ALTER TABLE research_item_v8 RENAME TO research_item;
CREATE INDEX research_item_archive_idx ON research_item (archive_id, created_at);
CREATE INDEX research_item_case_idx ON research_item (case_id);
CREATE TABLE research_quote_revision_v8 (
  id TEXT PRIMARY KEY,
  quote_id TEXT NOT NULL REFERENCES research_quote (id),
  session_id TEXT REFERENCES session (id),
  note TEXT NOT NULL,
  created_at TEXT NOT NULL
);
INSERT INTO research_quote_revision_v8 (id, quote_id, session_id, note, created_at)
  SELECT id, quote_id, session_id, note, created_at FROM research_quote_revision;
DROP TABLE research_quote_revision;
ALTER TABLE research_quote_revision_v8 RENAME TO research_quote_revision;
CREATE TRIGGER research_quote_revision_no_update BEFORE UPDATE ON research_quote_revision
BEGIN SELECT RAISE(ABORT, 'research_quote_revision is append-only'); END;
CREATE TRIGGER research_quote_revision_no_delete BEFORE DELETE ON research_quote_revision
BEGIN SELECT RAISE(ABORT, 'research_quote_revision is append-only'); END;
)sql";

// Migration 9: corrections of closed sessions, and the archive photo.
constexpr std::string_view kV9 = R"sql(
CREATE TABLE session_revision (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES session (id),
  edited_at TEXT NOT NULL,
  editing_session_id TEXT REFERENCES session (id),
  before_json TEXT NOT NULL,
  after_json TEXT NOT NULL,
  reason TEXT
);
CREATE INDEX session_revision_session_idx ON session_revision (session_id, edited_at);
CREATE TRIGGER session_revision_no_update BEFORE UPDATE ON session_revision
BEGIN SELECT RAISE(ABORT, 'session_revision is append-only'); END;
CREATE TRIGGER session_revision_no_delete BEFORE DELETE ON session_revision
BEGIN SELECT RAISE(ABORT, 'session_revision is append-only'); END;
ALTER TABLE archive ADD COLUMN photo BLOB;
)sql";

// Migration 10: lines of billed sessions, filled from the sessions closed so far (each had one
// type of work), and case summaries.
constexpr std::string_view kV10 = R"sql(
CREATE TABLE session_line (
  id TEXT PRIMARY KEY,
  session_id TEXT NOT NULL REFERENCES session (id),
  position INTEGER NOT NULL,
  revision_type_id TEXT REFERENCES revision_type (id),
  revision_type_name_es TEXT NOT NULL,
  revision_type_name_en TEXT NOT NULL,
  pricing TEXT NOT NULL CHECK (pricing IN ('hourly', 'flat')),
  rate_cents INTEGER NOT NULL,
  billed_minutes INTEGER NOT NULL,
  amount_cents INTEGER NOT NULL,
  UNIQUE (session_id, position)
);
CREATE INDEX session_line_type_idx ON session_line (revision_type_id);
INSERT INTO session_line (id, session_id, position, revision_type_id, revision_type_name_es,
    revision_type_name_en, pricing, rate_cents, billed_minutes, amount_cents)
  SELECT id || ':1', id, 1, revision_type_id, coalesce(revision_type_name_es, ''),
    coalesce(revision_type_name_en, ''), CASE WHEN pricing = 'flat' THEN 'flat' ELSE 'hourly' END,
    coalesce(rate_cents, 0), coalesce(billed_minutes, 0), coalesce(amount_cents, 0)
  FROM session WHERE closed_at IS NOT NULL;
CREATE TABLE case_summary (
  id TEXT PRIMARY KEY,
  archive_id TEXT NOT NULL REFERENCES archive (id),
  case_id TEXT NOT NULL REFERENCES legal_case (id),
  session_id TEXT REFERENCES session (id),
  created_at TEXT NOT NULL,
  lang TEXT NOT NULL,
  model TEXT NOT NULL,
  summary TEXT NOT NULL,
  key_points_json TEXT NOT NULL,
  suggestions_json TEXT NOT NULL,
  sources_json TEXT NOT NULL,
  deleted_at TEXT
);
CREATE INDEX case_summary_case_idx ON case_summary (archive_id, case_id, created_at);
)sql";

// Migration 11: sync bookkeeping (meta row, dirty rows, tombstones, event origins) and an index
// on the activity log's hashes.
constexpr std::string_view kV11 = R"sql(
CREATE TABLE sync_meta (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  applying INTEGER NOT NULL DEFAULT 0,
  triggers TEXT
);
INSERT INTO sync_meta (id) VALUES (1);
CREATE TABLE sync_dirty (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  tbl TEXT NOT NULL,
  pk TEXT NOT NULL,
  UNIQUE (tbl, pk)
);
CREATE TABLE sync_tombstone (
  tbl TEXT NOT NULL,
  pk TEXT NOT NULL,
  deleted_at TEXT NOT NULL,
  PRIMARY KEY (tbl, pk)
);
CREATE TABLE sync_event_origin (
  origin TEXT PRIMARY KEY,
  seq INTEGER NOT NULL
);
CREATE INDEX event_log_hash_idx ON event_log (hash);
)sql";

// Migration 12: sync bases and wanted blobs; client details now sync on their own, so those
// waiting to go up with their archive are queued themselves.
constexpr std::string_view kV12 = R"sql(
CREATE TABLE sync_base (
  tbl TEXT NOT NULL,
  pk TEXT NOT NULL,
  base TEXT,
  sent TEXT,
  PRIMARY KEY (tbl, pk)
);
CREATE TABLE sync_blob_wanted (
  blob TEXT PRIMARY KEY
);
INSERT OR IGNORE INTO sync_dirty (tbl, pk)
  SELECT k.tbl, d.pk
  FROM sync_dirty d
  CROSS JOIN (SELECT 'person_details' AS tbl, 1 AS ord UNION ALL
              SELECT 'entity_details', 2) k
  WHERE d.tbl = 'archive'
  ORDER BY d.id, k.ord;
)sql";

// Order matters, and so does the step order inside a batch. Migration 8 copies into a *_v8 table,
// drops the old one and then renames, so references to the old name find the new table; the drop
// also removes indexes and triggers, hence their second CREATE. Migration 10 turns a closed
// session 's1' without pricing or amounts into line 's1:1' at position 1, 'hourly', with zeros.
// Migration 12 turns a queued archive 'a1' into queued person_details 'a1' and entity_details
// 'a1', whatever its kind, and OR IGNORE passes over those already queued.
constexpr Migration kMigrations[] = {
    {1, kV1}, {2, kV2}, {3, kV3}, {4, kV4},   {5, kV5},   {6, kV6},
    {7, kV7}, {8, kV8}, {9, kV9}, {10, kV10}, {11, kV11}, {12, kV12}
};
// Stops the build when a batch is added without raising kLatestSchemaVersion, or the other way
// round: a thirteenth entry needs the constant at 13. It compares the count alone, so keeping the
// numbers gapless and ascending is up to whoever edits the table. Add a new batch at the end
// instead of editing an old one, since a database whose user_version is already past a batch has
// no reason to run it again and would keep the old shape.
static_assert(std::size(kMigrations) == kLatestSchemaVersion);

}  // namespace

// The span points at a constant array whose texts are string literals, so it stays valid for the
// whole run and nothing is copied or built on a call. As versions run from 1 without a gap, the
// entry at index i has version i + 1, and the batches a database still needs start at the index
// equal to its user_version: at 9 the first is index 9, version 10, followed by 11 and 12, while
// at 12 nothing is left.
std::span<const Migration> migrations() { return kMigrations; }

}  // namespace pendrel::db
