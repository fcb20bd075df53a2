// Writing a plain, decrypted copy of an attachment where the user chooses.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "app/running_exports.h"
#include "ports/host.h"

namespace pendrel::media {

// Asks for a destination in the save dialog (the stored file name suggested unchanged), then
// decrypts the attachment: into a temporary file that replaces the destination only after
// every segment authenticated and the digest matched, together with its attachment_exported
// entry (with the session open at that moment, if any; also when the attachment was deleted
// meanwhile), so that any failure leaves the destination as it was and nothing logged.
// Answers the destination, or nullopt when the dialog was cancelled (nothing written or
// logged). `listed`, when given, is told the destination, and its stop is heeded between the
// pieces of the decryption and last before the copy is put in place: a stop requested by then
// leaves the destination as it was (AppError cancelled).
//
// AppError not_found "attachment" (no live attachment, before any dialog), locked, database,
// crypto, io, validation "cannot save inside the data folder" (a destination in the program's
// own data folder, util::refuse_data_folder_target; the destination's folder is opened and
// checked once, and the copy made and placed through it: util::ChosenFileFolder). Blocks: call it from
// a blocking job, without the state lock.
std::optional<std::filesystem::path> save_attachment_copy(const app::AppState& state, ports::Host& host,
                                                          const std::string& id,
                                                          app::RunningExports::Export* listed = nullptr);

}  // namespace pendrel::media
