// A file written out of the program (an export, a decrypted copy) and its activity-log entry,
// kept together: the file is at its target exactly when its entry is committed.
#pragma once

#include <functional>

#include "core/db/db.h"
#include "core/util/files.h"

namespace pendrel::eventlog {

// Opens a transaction on `db`, runs `append` (which appends the file's entry, or its entries,
// through append_event), puts `file` at its target and commits, then keeps the file: an entry
// that cannot be appended leaves the target as it was, a file that cannot be placed rolls the
// entry back, and a commit that fails takes the file back (util::ReplacementFile::place). The
// caller holds the application state's lock; `file` is complete. Throws what `append` throws,
// AppError io (placing) and database (db::Error of the commit).
void place_with_entry(db::Db& db, util::ReplacementFile& file, const std::function<void()>& append);

}  // namespace pendrel::eventlog
