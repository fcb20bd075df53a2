// An archive's activity: the newest entries of the activity log that belong to one archive,
// for the history tab of the open archive.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/eventlog/event_log.h"

namespace pendrel::eventlog {

// At most this many entries are answered; there is no paging.
inline constexpr std::int64_t kArchiveActivityLimit = 200;

// The archive's entries by `at`, newest first, entries of the same `at` by descending seq,
// at most kArchiveActivityLimit of them. Entries merged from other computers carry their own
// times, so this is not the order of seq. The archive's existence is not checked (an unknown
// or deleted archive's id lists what the log holds for it). A payload text that does not read
// as JSON gives a null payload. The caller holds the application state's lock. Throws
// AppError::database when the statement fails or a column holds another storage class.
std::vector<EventEntry> list_archive_activity(db::Db& db, std::string_view archive_id);

// {"seq", "at", "kind", "archive_id", "session_id", "ref_id", "payload"}, in that order,
// absent ids as null, payload keys in canonical order. Texts that are not valid UTF-8 are shown
// with U+FFFD in place of each invalid sequence, so the answer can always be written as JSON.
nlohmann::ordered_json event_entry_json(const EventEntry& entry);
nlohmann::ordered_json event_entries_json(const std::vector<EventEntry>& entries);

// Adds "ref_name" to each entry of `entries` (as event_entries_json gives them): for an entry of
// an attachment the file's name, found by its ref_id (the attachment row keeps its name after a
// delete, so a deleted file is still named); null for other entries and for a row not found.
// The caller holds the application state's lock. Throws AppError::database.
void name_attachment_entries(db::Db& db, nlohmann::ordered_json& entries);

}  // namespace pendrel::eventlog
