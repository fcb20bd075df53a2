// A file written out of the program (an export, a decrypted copy) and its activity-log entry,
// kept together: the file is at its target exactly when its entry is committed.
#pragma once

#include <filesystem>
#include <functional>

#include "core/db/db.h"
#include "core/util/files.h"

namespace pendrel::eventlog {

// Records what is about to be placed (note_file_placing, committed), then opens a transaction on
// `db`, runs `append` (which appends the file's entry, or its entries, through append_event),
// marks the record committed, puts `file` at its target and commits, then keeps the file and
// drops the record once the file it replaced is gone: an entry that cannot be appended leaves
// the target as it was, a file that cannot be placed rolls the entry back, a commit that fails
// takes the file back (util::ReplacementFile::place), and a process killed before the commit
// leaves the record by which the next run takes the file back, one killed after it the record
// by which the next run removes the replaced file (take_back_unlogged_placings). To be called
// outside a transaction, by a caller that holds the application state's lock; `file` is made
// with util::ReplacementFile::Leftovers::RemovedWhenPrepared (leftovers of its target are
// removed here, sparing the siblings that records of placings name), complete, and flushed
// (util::ReplacementFile::flush) before the lock was taken, so that the lock is held for the
// rename and the entry only. Throws what `append` throws, AppError io (placing) and database
// (db::Error of the record or the commit).
void place_with_entry(db::Db& db, util::ReplacementFile& file, const std::function<void()>& append);

// Runs `use` with the database, under the lock that guards it (each caller takes its own).
using WithDb = std::function<void(const std::function<void(db::Db& db)>& use)>;
// The note to make `target`'s util::ReplacementFile with, for place_with_entry: where the file
// system refuses unnamed files, the name of the sibling the file is written under is recorded
// (note_file_placing, through `with_db`) before the sibling exists, so that the next run's
// take-back removes what a kill leaves while the file is written; place_with_entry goes on with
// that record.
util::ReplacementFile::Note record_sibling(const std::filesystem::path& target, WithDb with_db);

// Tests only: `hook` is called where the file is placed and its entry not yet committed (empty:
// nothing is called).
void set_placed_probe_for_tests(std::function<void()> hook);
// Tests only: `hook` is called where the placing's entry is committed and the file it replaced is
// not yet removed (empty: nothing is called).
void set_committed_probe_for_tests(std::function<void()> hook);
// Tests only: `hook` is called where the placing's entry is committed and the file it replaced
// removed, before the record is dropped (empty: nothing is called).
void set_kept_probe_for_tests(std::function<void()> hook);

}  // namespace pendrel::eventlog
