// Deleting archives after the user has confirmed with the password that unlocks the data.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cases/access.h"

namespace pendrel::cases {

inline constexpr std::size_t kMaxArchivesPerDelete = 1000;

// Soft-deletes the named archives (deleted_at only; everything filed in them stays) and logs
// one "archive_deleted" per archive, all with one time, in one transaction: all or nothing.
// In order: the password must open keys.json's password record (the unwrapped key is wiped
// at once; key-file errors and invalid_password as they come); 1 to 1000 ids (validation
// "nothing to delete"); locked; every id must name a live archive (not_found "archive") with
// no open work session, current or orphaned (session_already_open). An id given twice counts
// once. Answers the number of archives deleted.
std::int64_t delete_archives(const Access& access, const std::filesystem::path& key_file,
                             const std::vector<std::string>& ids, std::string_view password);

}  // namespace pendrel::cases
