// Building this computer's outgoing change set and the bookkeeping after its upload.
//
// The cloud sync pass calls, under the application state's lock:
//   1. build_change_set_task: the queue of changed rows (or, for the first push, every synced
//      row) becomes the sealed file "changes.out" in the work folder, with the attachment files
//      the other computers will need;
//   2. (uploads the file and the attachment files, without the lock)
//   3. finish_change_set_upload with the answer's `upto`, once the service has confirmed it.
// A build that fails, or whose upload fails, leaves the queue as it was.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/db/db.h"
#include "core/sync/change_file.h"

namespace pendrel::sync {

inline constexpr std::string_view kChangesOutName = "changes.out";

struct BuiltChangeSet {
  std::filesystem::path path;      // <work folder>/changes.out
  std::vector<std::string> blobs;  // attachment files named by the records, ascending, once each
  std::uint64_t records = 0;
  std::int64_t upto = 0;           // the highest queue id the change set covers
  bool full = false;
  // (blob name, vault path) of each file to offer: one per blob, or for a full push one per
  // blob of every live attachment. Only names of exactly 32 hexadecimal digits appear.
  std::vector<std::pair<std::string, std::filesystem::path>> files;
};

struct BuildRequest {
  std::filesystem::path work_dir;  // created when missing
  std::filesystem::path data_dir;  // its vault gives the file paths
  std::string device;              // this computer's device id
  bool full = false;               // a full push: every synced row instead of the queue
  std::string app_version;
  std::string created_at;          // the state clock's time (format_rfc3339)
  std::int64_t base_seq = 0;       // this computer's sync cursor: the last change set it merged
};

struct BuildOutcome {
  enum class Kind { SessionOpen, NothingToSend, Built };
  Kind kind = Kind::NothingToSend;
  std::optional<BuiltChangeSet> built;  // with Kind::Built
};

// True while any work session is open (closed_at NULL, also one merged from elsewhere).
bool has_open_session(db::Db& db);

// True when the queue of changed rows holds any row: this computer has changes to send.
// AppError locked when `db` is null.
bool has_unsent_changes(db::Db* db);

// The sync pass's build job. `db` is the state's connection (null while locked: AppError
// locked) and `database_key` its key. A work session open: SessionOpen, nothing changed.
// No record to send: the queue up to its current end is cleared at once (NothingToSend).
// Otherwise the sealed file is written and its description answered. Throws AppError
// (database, io, crypto, serialization) or db::Error.
BuildOutcome build_change_set_task(db::Db* db, std::span<const std::uint8_t, 32> database_key,
                                   const BuildRequest& request);

// The core of the job without the open-session answer and the file list: AppError
// session_already_open when a session is open; nullopt when there was nothing to send.
std::optional<BuiltChangeSet> build_change_set(db::Db& db, std::span<const std::uint8_t, 32> database_key,
                                               const BuildRequest& request);

// After a confirmed upload: removes the queue up to `upto` and moves the bases forward (the
// sent row becomes the base of a row changed again meanwhile; other bases are dropped), in
// one transaction. Throws AppError locked when `db` is null, db::Error otherwise.
void finish_change_set_upload(db::Db* db, std::int64_t upto);

}  // namespace pendrel::sync
