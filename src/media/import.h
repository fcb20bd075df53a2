// Adding files of the user's disk to the vault as attachments, from outside the state lock:
// the context is checked under the lock, the files are sealed without it (so other commands run
// while large files are encrypted), and the rows are added under it in one transaction.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "core/attachments/records.h"

namespace pendrel::media {

// Seals `paths` in order and adds them as attachments of `archive_id` (of `case_id`, or of the
// archive in general), answering the new attachments in the same order.
//
// Needs the work session open on the archive (no_open_session), a live case of that archive
// when one is named (not_found "case", validation "case belongs to another archive") and the
// data unlocked (locked); each path must name a regular file (validation "not a file"), stay
// the same length while read (validation "file changed while importing") and be readable (io).
// Identical content already in this vault is stored once. On any failure nothing is recorded
// and every file sealed by this call is removed from the vault. Blocks: call it from a
// blocking job, never while holding the state lock.
std::vector<attachments::Attachment> import_files(const app::AppState& state, const std::string& archive_id,
                                                  const std::optional<std::string>& case_id,
                                                  const std::vector<std::filesystem::path>& paths);

// The attachment made of one file (a downloaded PDF, for instance), with everything
// import_files says: the same checks, errors and cleanup. The file itself is left where it is;
// the caller removes its own temporary copy.
attachments::Attachment attach_file(const app::AppState& state, const std::string& archive_id,
                                    const std::optional<std::string>& case_id, const std::filesystem::path& path);

}  // namespace pendrel::media
