// Bringing one downloaded change set of another of the lawyer's computers into this database.
//
// The cloud sync pass downloads each change set listed after this computer's cursor to
// "incoming.changes" in its work folder and runs import_change_set on it under the application
// state's lock, one at a time. The file is checked ("PNS1", header), its part key unwrapped
// under this computer's database key (a change set of data set up separately does not unwrap:
// sync_other_data, nothing written), its sealed body opened and checked against the header's
// digest, and its records merged (merge.h) in one transaction, once more with foreign keys off
// when only a foreign key stood in the way. The file is deleted in every outcome; the cursor
// in device.json advances only after a successful merge.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/db/schema.h"
#include "core/sync/merge.h"

namespace pendrel::sync {

inline constexpr std::string_view kIncomingName = "incoming.changes";

// The schema version this program writes and reads; a change set of a newer one is refused.
inline constexpr std::uint32_t kSupportedSchemaVersion = db::kLatestSchemaVersion;

struct ImportReport {
  // The sending computer's device id and build time, as its header says. Untrusted display
  // text: made valid UTF-8, control characters dropped, at most 200 bytes.
  std::string device;
  std::string created_at;
  std::uint64_t inserted = 0;
  std::uint64_t updated = 0;
  std::uint64_t deleted = 0;
  std::uint64_t skipped_records = 0;  // records of tables this program does not sync
  std::uint64_t dropped_fields = 0;   // fields of columns this program's tables do not have
  std::vector<DeletedArchiveWork> deleted_with_work;  // as MergeCounts
};

// Who sent a change set, when, and whether a newer program made it: filled as soon as the
// header reads, so that a caller can name a change set the import refused.
struct ChangeSetOrigin {
  bool read = false;       // the header read; the members below say what it holds
  std::string device;      // display text, as ImportReport's
  std::string created_at;  // display text, as ImportReport's
  bool newer = false;      // refused for a format or schema version above this program's
};

// What the import needs of the application state; the caller holds the state's lock for the
// whole call.
struct ImportContext {
  db::Db* db = nullptr;                           // null while locked
  std::span<const std::uint8_t> database_key;     // 32 bytes
  std::filesystem::path data_dir;                 // device.json and the vault
  std::string now;                                // the state clock's time (format_rfc3339)
  bool session_open = false;                      // a work session is open in this run
  InflateLimits limits = {};
  // Where this computer's activity log stood at its last merge before this sync pass
  // (last_merged_log_entry): what it logged after that is work done here since (merge.h).
  std::optional<std::int64_t> merged_until = std::nullopt;
  // The sending computer's name as the service lists it, for the warnings of work its deletions
  // hid here (merge_change_set); empty for a change set of this computer's own.
  std::string sender = {};
};

// Imports the change set at `path`, whose server sequence number is `seq`. Errors (AppError):
// session_already_open; locked; io (files); validation "not a change set" (short file, other
// magic, header longer than 1 MiB or unreadable) or "not a change set this version can read"
// (other format, version above 1); database_newer_than_app (schema above 12); sync_other_data;
// crypto (body does not open or its digest differs); the merge's errors (merge.h), a database
// failure as database; not_found "device" when device.json cannot be read after the merge
// (the merged rows stay; the cursor does not move, so the set is fetched again and merges to
// nothing new). `origin`, when given, is filled once the header reads, whatever follows.
ImportReport import_change_set(const std::filesystem::path& path, const ImportContext& context,
                               std::int64_t seq, ChangeSetOrigin* origin = nullptr);

}  // namespace pendrel::sync
