// The activity log: an append-only table in which every change of user data leaves one entry,
// written in the same transaction as the change. Each entry carries the hash of the entry
// before it and a hash of its own contents, so that an altered, removed or inserted entry is
// found by walking the chain from the first (verify.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/util/time_text.h"

namespace pendrel::eventlog {

// What a writer hands to the log. Absent ids are NULL in the table; an empty text is kept as
// the empty text. Writers with no details leave the payload as the empty object.
// Members left out of a braced initializer take their defaults: {.kind = k, .archive_id = id}.
struct NewEvent {
  std::string kind;
  std::optional<std::string> archive_id = std::nullopt;
  std::optional<std::string> session_id = std::nullopt;
  std::optional<std::string> ref_id = std::nullopt;  // the record the entry is about (note, case, ...)
  nlohmann::json payload = nlohmann::json::object();
};

// One stored entry as read back. `payload` is the stored text read as JSON; each reader says
// what stands in its place when the text does not read.
struct EventEntry {
  std::int64_t seq = 0;
  std::string at;
  std::string kind;
  std::optional<std::string> archive_id;
  std::optional<std::string> session_id;
  std::optional<std::string> ref_id;
  nlohmann::json payload;
};

// The prev_hash of the first entry and the start of every verification: 64 "0" characters.
// It never changes, since every stored chain begins with it.
inline constexpr std::string_view kGenesisHash =
    "0000000000000000000000000000000000000000000000000000000000000000";

// The hashed contents of one entry, with its payload already in canonical text.
struct HashedEntry {
  std::string_view kind;
  std::optional<std::string_view> archive_id;
  std::optional<std::string_view> session_id;
  std::optional<std::string_view> ref_id;
  std::string_view payload_text;
};

// BLAKE3 over the compact array [prev_hash, seq, at, kind, archive_id, session_id, ref_id,
// payload text], every text escaped as by util::append_json_escaped and absent ids as null; answered
// as 64 lower-case hexadecimal characters. Never fails.
std::string event_hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                       const HashedEntry& entry);
// The same with the payload written in canonical form first.
std::string event_hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                       const NewEvent& event);

// event_hash for entry after entry: the hashed text is written into one buffer kept between
// calls, so that a walk over the whole log allocates nothing per entry.
class EventHasher {
 public:
  // The same 64 characters as event_hash; the view holds until the next call.
  std::string_view hash(std::string_view prev_hash, std::int64_t seq, std::string_view at,
                        const HashedEntry& entry);

 private:
  std::string text_;
  char hex_[64] = {};
};

// Appends one entry stamped `at` (a time text of format_rfc3339) and answers its seq: one more
// than the newest entry's (1 for an empty log), chained to that entry's stored hash (the
// genesis hash for the first). The caller holds the application state's lock and has opened
// its own transaction on `db`; the entry commits or rolls back with the caller's change.
// Nothing else is read or checked: kind, ids and `at` are stored as given.
// Throws AppError::database when a statement fails.
std::int64_t append_event(db::Db& db, std::string_view at, const NewEvent& event);

// append_event for many entries in one transaction: each entry is still chained to the newest
// stored entry read at the time it is appended. Its statements are compiled once for the
// connection and kept with it.
class EventAppender {
 public:
  explicit EventAppender(db::Db& db);
  std::int64_t append(std::string_view at, const NewEvent& event);
  // Appends `events` in order, all stamped `at`, as append would one after the other, but many
  // entries to a statement (see db::insert_rows). Answers the first entry's seq (the others
  // follow it), 0 when there is none.
  std::int64_t append_all(std::string_view at, std::span<const NewEvent> events);

 private:
  struct Newest {
    std::int64_t seq;  // 0 for an empty log
    std::string hash;  // the genesis hash for an empty log
  };
  // The newest stored entry; throws when `entries` more would overflow its seq.
  Newest newest(std::size_t entries);

  db::Db& db_;
};

// The application state's clock.
using Clock = std::function<util::TimePoint()>;

// Appends through append_event with the time read from `clock` now (not the time the calling
// job stamped its own rows with). `db` is the state's open connection, null while the data is
// locked: then AppError::locked and nothing is written.
void log_event_now(db::Db* db, const Clock& clock, const NewEvent& event);

// The entry kinds that this program writes: the thing changed and what happened to it.
namespace kinds {
inline constexpr std::string_view archive_created = "archive_created";
inline constexpr std::string_view archive_updated = "archive_updated";
inline constexpr std::string_view archive_deleted = "archive_deleted";
inline constexpr std::string_view archive_photo_set = "archive_photo_set";
inline constexpr std::string_view archive_photo_removed = "archive_photo_removed";
inline constexpr std::string_view note_created = "note_created";
inline constexpr std::string_view note_revised = "note_revised";
inline constexpr std::string_view note_deleted = "note_deleted";
// The case's id goes in ref_id.
inline constexpr std::string_view case_created = "case_created";
inline constexpr std::string_view case_updated = "case_updated";
// Instead of case_updated when the status changes: ref_id the case's id, payload
// {"from": status, "to": status}.
inline constexpr std::string_view case_status_changed = "case_status_changed";
inline constexpr std::string_view case_deleted = "case_deleted";
inline constexpr std::string_view session_opened = "session_opened";
inline constexpr std::string_view session_closed = "session_closed";
inline constexpr std::string_view session_edited = "session_edited";
inline constexpr std::string_view revision_type_saved = "revision_type_saved";
inline constexpr std::string_view billing_settings_saved = "billing_settings_saved";
inline constexpr std::string_view document_created = "document_created";
inline constexpr std::string_view document_revised = "document_revised";
inline constexpr std::string_view document_deleted = "document_deleted";
inline constexpr std::string_view document_moved = "document_moved";
inline constexpr std::string_view document_copied = "document_copied";
inline constexpr std::string_view template_saved = "template_saved";
inline constexpr std::string_view template_deleted = "template_deleted";
inline constexpr std::string_view field_default_saved = "field_default_saved";
inline constexpr std::string_view attachment_added = "attachment_added";
inline constexpr std::string_view attachment_moved = "attachment_moved";        // log_event_now
inline constexpr std::string_view attachment_copied = "attachment_copied";      // log_event_now
inline constexpr std::string_view attachment_deleted = "attachment_deleted";    // log_event_now
inline constexpr std::string_view attachment_exported = "attachment_exported";
inline constexpr std::string_view annotation_created = "annotation_created";    // log_event_now
inline constexpr std::string_view annotation_revised = "annotation_revised";    // log_event_now
inline constexpr std::string_view annotation_deleted = "annotation_deleted";    // log_event_now
inline constexpr std::string_view document_exported = "document_exported";
inline constexpr std::string_view report_exported = "report_exported";
inline constexpr std::string_view research_saved = "research_saved";                  // log_event_now
inline constexpr std::string_view research_moved = "research_moved";                  // log_event_now
inline constexpr std::string_view research_copied = "research_copied";                // log_event_now
inline constexpr std::string_view research_deleted = "research_deleted";              // log_event_now
inline constexpr std::string_view research_quote_added = "research_quote_added";      // log_event_now
inline constexpr std::string_view research_quote_updated = "research_quote_updated";  // log_event_now
inline constexpr std::string_view research_quote_deleted = "research_quote_deleted";  // log_event_now
inline constexpr std::string_view archive_exported = "archive_exported";
}  // namespace kinds

}  // namespace pendrel::eventlog
