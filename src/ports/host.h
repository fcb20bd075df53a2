// What the backend needs from whatever hosts it: the desktop shell (GTK window) in the program,
// fakes in pendrel-headless and in tests. Implementations must be callable from any thread;
// the dialog calls block and are only made from blocking jobs, never from a runtime thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace pendrel::ports {

// One filter of an open or save dialog: a label and its extensions without the dot.
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

class Host {
 public:
  virtual ~Host() = default;

  // Delivers a backend event (`cloud-backup`, `sync-merged`, `files-dropped`) to the page.
  virtual void emit_event(std::string_view name, const nlohmann::json& payload) = 0;

  // Native dialogs. nullopt when the user cancels.
  virtual std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name,
                                                           const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::vector<std::filesystem::path>> open_dialog(
      bool multiple, const std::vector<FileFilter>& filters) = 0;
  virtual std::optional<std::filesystem::path> folder_dialog() = 0;

  // Opens an address with the system's default handler. Throws AppError on failure.
  virtual void open_url(const std::string& url) = 0;
};

}  // namespace pendrel::ports
