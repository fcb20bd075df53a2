// Copying, moving and deleting attachments. None of them touches a sealed file: a copy is a new
// row naming the source's blob and wrapped key, a move rewrites the row's case, a delete stamps
// it. Each needs the work session open on the attachment's archive and logs one entry in the
// same transaction; every check runs before the transaction opens.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/attachments/records.h"
#include "core/cases/access.h"

namespace pendrel::attachments {

// A new live row of the same file in `case_id` (none: the archive in general) of the source's
// archive, without annotations; entry attachment_copied {"source", "to"}. AppError not_found
// "attachment" / "case", validation "case belongs to another archive", no_open_session,
// locked, database.
Attachment copy_attachment(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id);

// The attachment in `case_id` of its archive; entry attachment_moved {"from", "to"}. Moving to
// the scope it already has answers it unchanged and writes nothing (the checks still apply).
Attachment move_attachment(const cases::Access& access, std::string_view id, const std::optional<std::string>& case_id);

// Soft-deletes a live attachment; entry attachment_deleted {}. Its annotations and its sealed
// file stay.
void delete_attachment(const cases::Access& access, std::string_view id);

}  // namespace pendrel::attachments
