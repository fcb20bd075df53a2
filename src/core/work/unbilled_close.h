// The window closed without billing its session, kept where a full disk still takes it.
//
// A close without billing is offered when billing fails, most often because the disk is full;
// the database then takes no write, not even the time the lawyer stopped. So a small record
// file beside the database is written at its full size when a session opens, while the disk
// has room, and overwritten in place at such a close: rewriting bytes the file already holds
// needs no new space on the disk. The next start reads it to say that the session was left
// unbilled at the close, and to bill it up to the close rather than to its last recorded
// activity, which may lie minutes earlier.
//
// The record names one session (by id) and a time, nothing of the client.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pendrel::work {

// The record's name in the data folder.
inline constexpr std::string_view kUnbilledCloseFile = "unbilled-close";

// Writes the record of the session `session_id`, not left, at its full size (replacing any
// record of an earlier session). AppError io where it cannot be written.
void prepare_unbilled_close(const std::filesystem::path& data_dir, std::string_view session_id);

// Records that the session was left unbilled at `at`, overwriting the record in place (made
// anew where there is none): true once it is on the disk, false where the disk refused it.
bool record_unbilled_close(const std::filesystem::path& data_dir, std::string_view session_id,
                           std::string_view at);

// When the session was left unbilled, as recorded: none for another session's record, a
// session not left, or a record missing or unreadable.
std::optional<std::string> unbilled_close_of(const std::filesystem::path& data_dir,
                                             std::string_view session_id);

}  // namespace pendrel::work
