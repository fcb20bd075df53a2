// The backend's Host in the desktop program: events into the page, native dialogs and opening
// addresses, all done on the GTK main thread. Callable from any thread; the dialog calls block
// their caller (a blocking job) until the user answers, and must not be made on the main
// thread.
#pragma once

#include <future>
#include <list>
#include <memory>
#include <mutex>

#include "ports/host.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace pendrel::shell {

class GtkHost final : public ports::Host {
 public:
  GtkHost();
  ~GtkHost() override;
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  // Main thread: the window and view that events and dialogs go to. Held weakly: once they are
  // destroyed, events are dropped and dialogs have no parent.
  void attach(GtkWindow* window, WebKitWebView* view);
  // Main thread, after the event loop has ended: answers every dialog still waiting as
  // cancelled, and every later one at once, so that no backend job waits for a loop that no
  // longer runs.
  void shut_down();

  void emit_event(std::string_view name, const nlohmann::json& payload) override;
  std::optional<std::filesystem::path> save_dialog(const std::string& suggested_name,
                                                   const std::vector<ports::FileFilter>& filters) override;
  std::optional<std::vector<std::filesystem::path>> open_dialog(
      bool multiple, const std::vector<ports::FileFilter>& filters) override;
  std::optional<std::filesystem::path> folder_dialog() override;
  void open_url(const std::string& url) override;

  struct Targets;  // the weak references, shared with work posted to the main loop
  struct Waiter;   // one dialog being waited for

 private:
  using Paths = std::vector<std::filesystem::path>;
  enum class DialogKind { Save, Open, OpenMany, Folder };
  std::optional<Paths> run_dialog(DialogKind kind, std::string name, std::vector<ports::FileFilter> filters);

  std::shared_ptr<Targets> targets_;
  std::mutex mutex_;
  bool shut_down_ = false;
  std::list<std::shared_ptr<Waiter>> waiting_;
};

}  // namespace pendrel::shell
