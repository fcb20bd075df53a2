// Indexes and derived tables that serve this computer's own reads (the archive list's counts and
// sums, the document list's and search's body facts) and that the versioned schema does not
// carry. They hold nothing that cannot be worked out again, so they are made at every open,
// beside the change-tracking triggers, without touching the schema version: change sets and
// older versions of the program never see a difference.
#pragma once

#include "core/db/db.h"

namespace pendrel::db {

// Creates each missing index (CREATE INDEX IF NOT EXISTS); a no-op when all exist. Needs the
// migrated schema. Throws AppError database.
void install_local_indexes(Db& db);

}  // namespace pendrel::db
