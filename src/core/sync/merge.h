// Merging another computer's change set into this database, field by field.
//
// One merge is one transaction with the change-tracking triggers quiet: rows new here are
// inserted, rows both computers have are merged field by field against the sender's base,
// rows deleted over there are deleted here (a deletion wins over a change that is not strictly
// later), revision rows are added once, and activity-log entries are appended to this
// computer's own chain once each. When both computers changed one field, the later row
// version wins; with equal versions the value whose compact JSON text sorts last, so both
// computers choose alike whichever merges first.
//
// Merged rows are not queued for upload, with three exceptions that keep the computers alike:
// a case renumbered because two cases of one archive had one number; a row whose local value
// of a field changed on both sides was kept (it goes up again, that field to be decided by
// the row versions on the other computer, unless it is waiting to go up anyway); and a row
// that a tombstone record did not delete because it changed here later (it goes up whole, so
// the computer that deleted it takes it back).
//
// A client archive the merge deletes (its deletion time taken, or a tombstone record) while it
// holds work of this computer (sessions, notes, documents) that is still in the upload queue
// or that this computer logged since its last merge is reported with that work, counted before
// the deletion is applied: the work stays under the deleted archive, and the lawyer is told
// what it was.
//
// Incoming names are checked before any SQL is built from them: a record of a table outside
// the sync rules is skipped and a field naming a column the local table does not have is
// dropped (a newer program's change sets still merge), both counted. Every value that is
// written is checked against its column's declared type and against the ranges the commands
// keep billing values in (value_rules.h) first; a value of another type or out of range
// refuses the whole change set (AppError validation) and nothing of it is written. Values are
// always bound. Records nest at most kMaxRecordDepth levels (change_file.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"
#include "core/sync/change_file.h"

namespace pendrel::sync {

// A client archive that the merge deleted (the other computer deleted it) while it held work of
// this computer that the other may not have had: what the deletion hides here, so that the
// lawyer can be told. Counted before the deletion is applied from this computer's own records:
// its upload queue (changed here, not sent yet) and its own activity-log entries after the
// last merged one (done here since the last merge, sent or not).
struct DeletedArchiveWork {
  std::string archive_id;
  std::string name;                 // the client's name as this computer had it
  std::uint64_t sessions = 0;       // work sessions
  std::int64_t billed_minutes = 0;  // billed by those sessions
  std::uint64_t notes = 0;          // notes not deleted here
  std::uint64_t documents = 0;      // documents not deleted here
};

struct MergeCounts {
  std::uint64_t inserted = 0;  // rows of versioned and append-only tables
  std::uint64_t updated = 0;   // existing rows with fields taken or child rows replaced
  std::uint64_t deleted = 0;   // local rows removed by tombstone records
  std::uint64_t skipped_records = 0;  // records of tables this program does not sync
  std::uint64_t dropped_fields = 0;   // fields naming a column the local table does not have
  // Archives deleted by the merge that held work of this computer (DeletedArchiveWork), in the
  // order the merge deleted them; an archive without such work is not listed.
  std::vector<DeletedArchiveWork> deleted_with_work;
};

// Merges the decrypted body (the raw DEFLATE record stream) in one transaction. `now` is the
// state clock's time (RFC 3339 UTC), used for log entries without a time and renumbered cases;
// `vault_dir` is where attachment files are looked for. Every failure rolls everything back
// (sync_meta.applying included) and is thrown: AppError io (damaged stream, a line not UTF-8),
// serialization (a line not one record, or nested too deeply), validation (a row without its
// key, a value of another type than its column or out of its range, a body past `limits`), or db::Error for a failing statement, including a foreign-key
// violation found at COMMIT (extended code 787), which the import retries.
// `merged_until` is the activity-log position of the last entry merged from elsewhere before
// this round of merges (last_merged_log_entry, read before the first change set of a sync
// pass): this computer's own entries after it are work done here since the last merge. None
// counts the upload queue alone.
// `sender`, where given, is the sending computer's name as the service lists it: the archives
// deleted with work of this computer are then kept as warnings under it (lost_work.h) in the
// merge's own transaction, so that a deletion is never merged without its warning.
MergeCounts merge_change_set(db::Db& db, std::span<const std::uint8_t> body, std::string_view now,
                             const std::filesystem::path& vault_dir, InflateLimits limits = {},
                             std::optional<std::int64_t> merged_until = std::nullopt,
                             std::string_view sender = {});

// The activity-log position of the last entry merged from another computer, or none when no
// entry ever was. Throws db::Error.
std::optional<std::int64_t> last_merged_log_entry(db::Db& db);

// Appends one activity-log record to this computer's chain unless its origin (the record's
// `origin`, else the row's hash) is known here already; records the origin with its new seq.
// Runs inside the caller's transaction. Throws AppError database or db::Error.
void merge_event_log_entries(db::Db& db, std::string_view now, const Json& row,
                             const std::optional<std::string>& origin);

}  // namespace pendrel::sync
