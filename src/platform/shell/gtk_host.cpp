/*
 * Carries backend requests from any thread to the GTK main loop and brings dialog answers back.
 * Events are posted and forgotten, while a dialog call posts its work and then blocks on a future
 * that the dialog's callback or shut_down() fulfils. Posted work shares the weak window and view
 * references and the waiter, not the host itself, so it can still run after the host is gone. The
 * mutex guards the shutdown flag and the list of waiting dialogs.
 */
#include "platform/shell/gtk_host.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "platform/dialogs/gtk_dialogs.h"
#include "platform/dialogs/save_name.h"

namespace pendrel::shell {

// A GWeakRef must be initialised before use, cleared before its memory goes, and kept at one
// address in between. Holding this struct by shared_ptr gives that, and keeps it alive for
// closures still queued.
struct GtkHost::Targets {
  GWeakRef window;
  GWeakRef view;
  Targets() {
    g_weak_ref_init(&window, nullptr);
    g_weak_ref_init(&view, nullptr);
  }
  ~Targets() {
    g_weak_ref_clear(&window);
    g_weak_ref_clear(&view);
  }
};

// Both the dialog's callback and shut_down() may answer the same waiter. The first answer wins;
// without the once flag the second set_value would throw.
struct GtkHost::Waiter {
  std::promise<std::optional<Paths>> promise;
  std::once_flag once;
  void answer(std::optional<Paths> paths) {
    std::call_once(once, [&] { promise.set_value(std::move(paths)); });
  }
};

namespace {

// Runs `fn` once on the main loop, from any thread.
void post_to_main(std::function<void()> fn) {
  // GLib passes its callback one pointer, so the function is boxed on the heap; the destroy notify
  // below deletes it when the source is removed.
  auto* boxed = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Ownership of the default context marks the thread that is running the main loop.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// The page-side receiver of events. The event's name and payload arrive as arguments and are
// never part of the script text. Answers false when the page has no receiver (still loading,
// or not the interface).
constexpr char kEmitScript[] =
    "if (typeof window.__pendrelEmit !== 'function') return false;"
    "window.__pendrelEmit(name, payload);"
    "return true;";

}  // namespace

GtkHost::GtkHost() : targets_(std::make_shared<Targets>()) {}

GtkHost::~GtkHost() { shut_down(); }

void GtkHost::attach(GtkWindow* window, WebKitWebView* view) {
  g_weak_ref_set(&targets_->window, window);
  g_weak_ref_set(&targets_->view, view);
}

void GtkHost::shut_down() {
  std::list<std::shared_ptr<Waiter>> waiting;
  {
    // The flag and the swap share one lock with run_dialog's check and push, so a waiter is either
    // in this list or refused, never missed. Answers are given after unlocking because the woken
    // threads take the same mutex.
    std::lock_guard lock(mutex_);
    shut_down_ = true;
    waiting.swap(waiting_);
  }
  for (auto& waiter : waiting) waiter->answer(std::nullopt);
}

void GtkHost::emit_event(std::string_view name, const nlohmann::json& payload) {
  std::string event(name);
  // Serialised on the caller's thread, so the payload need not outlive the call. Invalid UTF-8 is
  // replaced instead of making dump() throw.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  post_to_main([targets = targets_, event = std::move(event), text = std::move(text)] {
    // A strong reference that keeps the view alive through the call; it is dropped at the end.
    auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&targets->view));
    if (view == nullptr) return;  // the window is gone: nobody to tell
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    g_variant_dict_insert(&args, "name", "s", event.c_str());
    g_variant_dict_insert(&args, "payload", "s", text.c_str());
    // No completion callback is given, so the script's true or false is not read. The page
    // receives the payload as JSON text, not as an object.
    webkit_web_view_call_async_javascript_function(view, kEmitScript, -1, g_variant_dict_end(&args), nullptr,
                                                   nullptr, nullptr, nullptr, nullptr);
    g_object_unref(view);
  });
}

std::optional<GtkHost::Paths> GtkHost::run_dialog(DialogKind kind, std::string name,
                                                  std::vector<ports::FileFilter> filters) {
  // Blocking this thread would stop the very loop that has to show the dialog, and the wait would
  // never end.
  if (on_main_thread()) throw AppError::io("a file dialog was requested on the window thread");
  auto waiter = std::make_shared<Waiter>();
  std::future<std::optional<Paths>> answer = waiter->promise.get_future();
  {
    std::lock_guard lock(mutex_);
    if (shut_down_) return std::nullopt;
    waiting_.push_back(waiter);
  }
  post_to_main([targets = targets_, waiter, kind, name = std::move(name), filters = std::move(filters)] {
    auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&targets->window));
    // Holds its own reference to the waiter, so an answer arriving after shutdown still has
    // somewhere to go and is ignored.
    auto done = [waiter](std::optional<Paths> paths) { waiter->answer(std::move(paths)); };
    switch (kind) {
      case DialogKind::Save:
        dialogs::show_save_dialog(window, name, filters, done);
        break;
      case DialogKind::Open:
      case DialogKind::OpenMany:
        dialogs::show_open_dialog(window, kind == DialogKind::OpenMany, filters, done);
        break;
      case DialogKind::Folder:
        dialogs::show_folder_dialog(window, done);
        break;
    }
    if (window != nullptr) g_object_unref(window);
  });
  // Waits without the mutex, so that other dialogs can start and shut_down() can cancel this one.
  std::optional<Paths> paths = answer.get();
  std::lock_guard lock(mutex_);
  // Finds nothing when shut_down() has already emptied the list, which is harmless.
  waiting_.remove(waiter);
  return paths;
}

std::optional<std::filesystem::path> GtkHost::save_dialog(const std::string& suggested_name,
                                                          const std::vector<ports::FileFilter>& filters) {
  std::string extension;
  // The first extension of the first filter goes into the name clean-up; with no filters it stays
  // empty.
  if (!filters.empty() && !filters.front().extensions.empty()) extension = filters.front().extensions.front();
  auto paths = run_dialog(DialogKind::Save, dialogs::clean_save_name(suggested_name, extension), filters);
  if (!paths || paths->size() != 1) return std::nullopt;
  return paths->front();
}

std::optional<std::vector<std::filesystem::path>> GtkHost::open_dialog(bool multiple,
                                                                       const std::vector<ports::FileFilter>& filters) {
  return run_dialog(multiple ? DialogKind::OpenMany : DialogKind::Open, {}, filters);
}

std::optional<std::filesystem::path> GtkHost::folder_dialog() {
  auto paths = run_dialog(DialogKind::Folder, {}, {});
  if (!paths || paths->size() != 1) return std::nullopt;
  return paths->front();
}

void GtkHost::open_url(const std::string& url) {
  // Only web addresses: the handler for any other scheme (file:, a custom one) could run or
  // open local things.
  const char* scheme = g_uri_peek_scheme(url.c_str());  // interned: not freed
  bool web = scheme != nullptr && (g_strcmp0(scheme, "https") == 0 || g_strcmp0(scheme, "http") == 0);
  if (!web) throw AppError::validation("only web addresses can be opened");
  GError* error = nullptr;
  // Starts the default handler by its desktop entry (argument vector, no shell).
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    // Copied before the error that owns the text is freed.
    std::string message = error != nullptr ? error->message : "no handler";
    g_clear_error(&error);
    throw AppError::io("cannot open the address: " + message);
  }
}

}  // namespace pendrel::shell
