// What the backend does with files dropped on the main window. The shell calls it on the GTK
// main thread; nothing here touches GTK. (The close request and the window's destruction go
// to Backend::window_closing, which records the last activity time.)
#pragma once

#include <filesystem>
#include <vector>

namespace pendrel::ports {

class Host;
class Pending;

// Of `paths`, in order, those naming an existing regular file (a link counts as what it points
// to); folders, missing paths and paths that cannot be examined are left out.
std::vector<std::filesystem::path> keep_regular_files(const std::vector<std::filesystem::path>& paths);

// Files dropped on the window: keeps the regular files, stages them as the pending batch and
// emits "files-dropped" {token, names} through `host`. When no regular file remains nothing is
// staged or emitted and any earlier batch stays. Answers whether an event was emitted. Never
// throws: a failure to emit is ignored.
bool handle_files_dropped(const std::vector<std::filesystem::path>& paths, Pending& pending, Host& host);

}  // namespace pendrel::ports
