// The open-session guard: changes to an archive's own contents (its details and photo, notes,
// cases, documents, attachments, annotations, research kept in it) are allowed only while that
// archive's work session is the current one of this run, and are recorded against it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace pendrel::work {
// The current session's id when it is open on `archive_id`; throws AppError no_open_session /
// not_found("session") / database otherwise. Takes the state's current session id as given.
std::string require_open_session_on_archive(db::Db& db, const std::optional<std::string>& current_session_id,
                                            std::string_view archive_id);
}
