// Indexes and derived tables that serve this computer's own reads (the archive list's counts and
// sums, the document list's and search's body facts, the trigram index of the bodies' text) and
// that the versioned schema does not carry. They hold nothing that cannot be worked out again,
// so they are made at every open, beside the change-tracking triggers, without touching the
// schema version: change sets and older versions of the program never see a difference.
#pragma once

#include <cstdint>

#include "core/db/db.h"

namespace pendrel::db {

// Creates each missing index and table (IF NOT EXISTS) and brings the trigram index of the
// bodies' folded text in step with document_body_text (index_document_bodies); cheap when all
// exist and are in step. Needs the migrated schema. Throws AppError database.
void install_local_indexes(Db& db);

// The trigram index of document_body_text, `document_body_trigrams`: a contentless full-text
// table keyed by the text row's rowid, with `document_body_trigram_rows` telling which rows it
// holds the current text of (current = 1). The triggers of document_body_text mark a row's
// entry stale (current = 0) whenever that row is inserted, changed or deleted, so that a text
// written by anything that does not index it (an older program, a row replaced in place) is
// never answered from the index: the search reads the text of a row without a current entry.
// Those triggers touch ordinary tables only, so a program built without full-text search can
// still write the text table.

// Indexes the text of the document_body_text row `text_rowid`, replacing what the index held
// for that rowid. A text that is not UTF-8 is left out (the search reads it instead). Throws
// db::Error.
void index_document_body_text(Db& db, std::int64_t text_rowid);

// Drops the stale entries and indexes every row without a current one, in one transaction
// when none is open; answers how many rows were indexed. Throws db::Error.
std::size_t index_document_bodies(Db& db);

}  // namespace pendrel::db
