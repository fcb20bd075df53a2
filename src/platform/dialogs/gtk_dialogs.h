// Native file dialogs (GTK file choosers). Main thread only: each call shows a modal dialog
// over `parent` (may be null) and returns at once; `done` runs exactly once, on the main
// thread, with the chosen local paths, or nullopt when the user cancels or the dialog goes
// away with its window.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ports/host.h"

typedef struct _GtkWindow GtkWindow;

namespace pendrel::dialogs {

using Paths = std::vector<std::filesystem::path>;
using DialogDone = std::function<void(std::optional<Paths>)>;

// Save dialog preset with `file_name` (already cleaned, see clean_save_name), one filter per
// entry of `filters`; asks before replacing an existing file. Answers one path.
void show_save_dialog(GtkWindow* parent, const std::string& file_name,
                      const std::vector<ports::FileFilter>& filters, DialogDone done);

// Open dialog for one file, or several when `multiple`; no filter when `filters` is empty.
void show_open_dialog(GtkWindow* parent, bool multiple, const std::vector<ports::FileFilter>& filters,
                      DialogDone done);

// Folder picker. Answers one path.
void show_folder_dialog(GtkWindow* parent, DialogDone done);

}  // namespace pendrel::dialogs
