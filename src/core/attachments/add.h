// Turning files already sealed into the vault (vault::vault_put_file) into attachments of one
// archive: one row and one attachment_added entry per file, all in one transaction, with
// de-duplication by BLAKE3 digest. Sealing happens before, without the state lock; these two
// steps run under it. The whole pipeline for callers outside the import command (pick, seal,
// add, clean up) is media::attach_file.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/attachments/records.h"
#include "core/cases/access.h"
#include "core/util/secret.h"
#include "core/vault/put_file.h"

namespace pendrel::attachments {

// The checked context of one import, captured under the state lock before sealing.
struct ImportContext {
  std::string archive_id;
  std::string session_id;  // the session open on the archive when the context was made
  std::filesystem::path vault_dir;
  std::optional<std::string> case_id;
  util::SecretBytes database_key;  // a copy; wiped when the context is dropped
};

// Checks that the work session is open on the archive (no_open_session) and that the case, if
// any, is a live case of it (not_found "case", validation "case belongs to another archive");
// locked while the data is locked. `database_key` is the open database's 32-byte key.
ImportContext prepare_attachment_import(const cases::Access& access, const std::filesystem::path& data_dir,
                                        std::span<const std::uint8_t> database_key, std::string_view archive_id,
                                        const std::optional<std::string>& case_id);

// Adds one row per file, in order, under the context: the session must still be the context's
// (no_open_session) and the case is checked again inside the transaction. A file whose digest
// is already recorded reuses that row's blob and wrapped key when the blob's sealed file is in
// this vault (its own new sealed file is removed after the commit); otherwise it keeps its own
// blob with a newly wrapped key. On any failure nothing is written and every sealed file of
// `files` is removed, so no blob is left without a row. Answers the new attachments.
// `before_commit`, when given, runs once the rows are written and before they are committed: an
// import makes its last files durable there, so that the rows are written while the disk
// finishes and are committed only once every file they name is durable under its name. A
// failure of it writes nothing, as any other.
std::vector<Attachment> add_attachment(const cases::Access& access, const ImportContext& context,
                                       std::vector<vault::StoredFile> files,
                                       const std::function<void()>& before_commit = {});

}  // namespace pendrel::attachments
