#include "platform/shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "ports/window_events.h"
#include "core/util/secret.h"
#include "platform/dialogs/dialog_language.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/gtk_host.h"
#include "platform/shell/ipc_scheme.h"
#include "platform/shell/page_language.h"
#include "platform/shell/program_icon.h"
#include "platform/shell/uri_list.h"
#include "platform/shell/vault_scheme.h"
#include "platform/http/http_client.h"
#include "platform/updater/updater.h"

namespace pendrel::shell {
namespace {

constexpr char kApplicationId[] = "com.pendrel.desktop";
constexpr char kProductName[] = "Pendrel";
constexpr char kMainWindow[] = "main";
constexpr char kStartPage[] = "app://main/index.html";
constexpr int kWidth = 1200, kHeight = 800, kMinWidth = 900, kMinHeight = 600;

// Runs before any script of every page: tells the interface it is inside the shell.
constexpr char kShellFlagScript[] = "window.__PENDREL_SHELL__ = true;";

// Hands the window's close request to the page. Answers whether the page took it; when it did
// not (no interface loaded), the shell closes the window itself.
constexpr char kCloseRequestScript[] =
    "if (typeof window.__pendrelEmit !== 'function') return false;"
    "window.__pendrelEmit(name, payload);"
    "return true;";

// A backend call that arrived while the backend was still starting: answered once it is up.
struct WaitingCall {
  WebKitURISchemeRequest* request;  // a reference is held
  std::string command;
  std::string args;
  std::stop_token page;  // of the page that sent it
};

// The backend's start, on a thread of its own beside the window. The thread leaves its result
// here and wakes the main loop, which takes it (`on_backend_started`).
struct Startup {
  std::mutex mutex;
  std::optional<Backend> backend;  // the started backend, until the main loop takes it
  std::string failure;             // why the start failed ("" while none did)
  guint wake = 0;                  // the main-loop source that takes the result, while pending
};

struct Shell {
  bool automation = false;
  char** argv = nullptr;
  bool restart = false;  // set by the page's restart call: run the program anew after the loop
  // The updater's checks and installs, on its own thread; stopped (and joined) at shutdown.
  std::unique_ptr<updater::UpdateRunner> updates = std::make_unique<updater::UpdateRunner>(
      updater::built_in_config(), updater::client_options(updater::built_in_config().current_version));
  StartBackend start_backend;
  Backend backend;
  bool started = false;
  // The backend starts while the window is being built and shown; calls that come before it is
  // up wait in `waiting`, in order. A failed start is kept in `start_failure`: the program
  // then tells the user and ends with status 1.
  std::thread starting;
  std::shared_ptr<Startup> startup = std::make_shared<Startup>();
  bool backend_ready = false;
  std::vector<WaitingCall> waiting;
  std::string start_failure;
  int exit_status = 0;
  ports::Pending pending;
  GtkHost host;
  AssetLookup assets = embedded_interface();
  std::string policy;
  VaultScheme vault;
  GtkWindow* window = nullptr;  // the window "main" while it exists
  WebKitWebView* view = nullptr;
  std::string language;  // the web view's preferred language, once the page has told it
  // The stop of the calls that the page shown now sends, requested once that page is gone
  // (page_gone); every page has a source of its own.
  std::stop_source page;
};

struct Header {
  const char* name;
  std::string value;
};

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& content_type, GBytes* body,
                    const std::vector<Header>& extra) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  // fetch() reads the type from the headers, so it goes there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  for (const Header& h : extra) soup_message_headers_append(headers, h.name, h.value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// ---- app: the embedded interface -------------------------------------------------------------

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  AssetResponse answer{404, "text/plain", {}, std::nullopt};
  if (is_app_page(webkit_uri_scheme_request_get_uri(request))) {
    answer = answer_app_path(webkit_uri_scheme_request_get_path(request), shell->assets, shell->policy);
  }
  std::vector<Header> extra;
  if (answer.csp) extra.push_back({"Content-Security-Policy", *answer.csp});
  GBytes* body = g_bytes_new_static(answer.body.data(), answer.body.size());
  finish_request(request, answer.status, answer.content_type, body, extra);
  g_bytes_unref(body);
}

// ---- ipc: commands ---------------------------------------------------------------------------

void finish_ipc(WebKitURISchemeRequest* request, const IpcAnswer& answer) {
  GBytes* body = g_bytes_new(answer.body.data(), answer.body.size());
  finish_request(request, answer.status, answer.content_type, body,
                 {{"Access-Control-Allow-Origin", std::string(kAppOrigin)},
                  {"Access-Control-Expose-Headers", "Content-Type"},
                  {"Cache-Control", "no-store"}});
  g_bytes_unref(body);
}

// The request body: it may carry a password or the recovery key, so no copy of it is left
// behind (the read buffer is wiped, and so is the old storage whenever the text grows). The
// dispatcher wipes the text itself once it has read it.
std::string read_body(WebKitURISchemeRequest* request) {
  std::string body;
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);  // transfer full
  if (stream == nullptr) return body;
  char buffer[64 * 1024];
  for (;;) {
    gssize got = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    const std::size_t size = static_cast<std::size_t>(got);
    if (body.size() + size > body.capacity()) {
      std::string grown;
      grown.reserve(std::max(body.capacity() * 2, body.size() + size));
      grown.append(body);
      util::wipe(body.data(), body.size());
      body.swap(grown);
    }
    body.append(buffer, size);
  }
  util::wipe(buffer, sizeof buffer);
  g_object_unref(stream);
  return body;
}

// Only the interface in our own view, from the app origin, by POST, may call commands. The
// page's address is taken from the view itself, never from anything the page sends.
bool caller_allowed(Shell* shell, WebKitURISchemeRequest* request) {
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  if (caller == nullptr || caller != shell->view) return false;
  const char* page = webkit_web_view_get_uri(caller);
  if (page == nullptr || !is_app_page(page)) return false;
  if (g_strcmp0(webkit_uri_scheme_request_get_http_method(request), "POST") != 0) return false;
  // WebKit sets Origin itself (pages cannot): a frame of another origin inside the page, or a
  // sandboxed one ("null"), is refused as well.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    const char* origin = soup_message_headers_get_one(headers, "Origin");
    if (origin != nullptr && std::string_view(origin) != kAppOrigin) return false;
  }
  return true;
}

// Finishes an ipc request from any thread: the answer is delivered on the main loop.
void finish_ipc_later(WebKitURISchemeRequest* request, IpcAnswer answer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* pair = static_cast<std::pair<WebKitURISchemeRequest*, IpcAnswer*>*>(data);
        finish_ipc(pair->first, *pair->second);
        g_object_unref(pair->first);
        delete pair->second;
        delete pair;
        return G_SOURCE_REMOVE;
      },
      new std::pair<WebKitURISchemeRequest*, IpcAnswer*>(request, new IpcAnswer(std::move(answer))), nullptr);
}

// A check or an install runs on the updater's own thread (network and disk); its failure reaches
// the page as a plain-text refusal, without an error code.
void run_updater_call(Shell* shell, WebKitURISchemeRequest* request, bool install) {
  g_object_ref(request);
  shell->updates->start(install, [request, install](updater::UpdateRunner::Outcome outcome) {
    IpcAnswer answer{200, "application/json", outcome.body};
    if (!outcome.ok) {
      std::fprintf(stderr, "pendrel: update %s failed: %s\n", install ? "install" : "check", outcome.body.c_str());
      answer = {400, "text/plain; charset=utf-8", outcome.body};
    }
    finish_ipc_later(request, std::move(answer));
  });
}

gboolean destroy_window_later(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
  return G_SOURCE_REMOVE;
}

// The web view's own language follows the interface's: its preferred languages (which the
// date fields' calendar and number formats follow) are the chosen one; and so do GTK's own
// words in the file dialogs, from the next one on.
void follow_language(Shell* shell, const std::string& locale) {
  if (shell->view == nullptr || shell->language == locale) return;
  shell->language = locale;
  const char* languages[] = {locale.c_str(), nullptr};
  webkit_web_context_set_preferred_languages(webkit_web_view_get_context(shell->view), languages);
  dialogs::speak_language(locale);
}

// The page that sent a call is gone: its request is ended without the answer, which was meant
// for that page alone.
void drop_ipc(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CANCELLED, "the page that sent the call is gone");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// The page shown is gone (reloaded, navigated away from, its process ended, or the window
// closed): the calls it sent that still run are given up, so that a long export nobody waits
// for any more lets go of the one render thread, and their answers are dropped. The next page
// starts with a stop of its own.
void page_gone(Shell* shell) {
  shell->page.request_stop();
  shell->page = std::stop_source();
}

// Hands a call of the page whose stop is `page` to the started backend; the request is
// finished on the main loop when the answer comes, unless that page is gone by then.
void dispatch_call(Shell* shell, WebKitURISchemeRequest* request, const std::string& name, std::string args,
                   std::stop_token page) {
  // The arguments of the language choice (never of any other call) are kept to learn it.
  std::string locale_args = name == "set_locale" ? args : std::string();
  g_object_ref(request);
  auto done = [request, shell, command = name, locale_args = std::move(locale_args), page](ports::Reply reply) {
    // On a runtime thread: the request is finished on the main loop only.
    struct Finish {
      Shell* shell;
      WebKitURISchemeRequest* request;
      IpcAnswer answer;
      std::optional<std::string> locale;
      std::stop_token page;
    };
    auto* finish = new Finish{shell, request, answer_for(reply), chosen_locale(command, locale_args, reply), page};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          auto* finish = static_cast<Finish*>(data);
          // Read on the main loop, where pages go: a page gone by now never gets the answer.
          if (finish->page.stop_requested()) {
            drop_ipc(finish->request);
          } else {
            if (finish->locale) follow_language(finish->shell, *finish->locale);
            finish_ipc(finish->request, finish->answer);
          }
          g_object_unref(finish->request);
          delete finish;
          return G_SOURCE_REMOVE;
        },
        finish, nullptr);
  };
  try {
    shell->backend.dispatcher->dispatch_text(name, std::move(args), done, std::move(page));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pendrel: command %s could not start: %s\n", name.c_str(), e.what());
    finish_ipc(request, {500, "text/plain; charset=utf-8", "Command " + name + " failed"});
    g_object_unref(request);
  }
}

void on_ipc_request(WebKitURISchemeRequest* request, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::optional<std::string> name = command_from_ipc_uri(webkit_uri_scheme_request_get_uri(request));
  if (!name) {
    finish_ipc(request, {404, "text/plain; charset=utf-8", "Not found"});
    return;
  }
  if (!caller_allowed(shell, request)) {
    finish_ipc(request, refusal_not_allowed(*name));
    return;
  }
  const CallRoute route = route_call(*name);
  switch (route) {
    case CallRoute::Refused:
      finish_ipc(request, refusal_not_allowed(*name));
      return;
    case CallRoute::DestroyWindow:
      finish_ipc(request, {200, "application/json", "null"});
      g_idle_add(destroy_window_later, shell);
      return;
    case CallRoute::UpdaterCheck:
    case CallRoute::UpdaterInstall:
      run_updater_call(shell, request, route == CallRoute::UpdaterInstall);
      return;
    case CallRoute::Restart:
      // The window goes, the backend shuts down, and then the program starts anew (run()).
      shell->restart = true;
      finish_ipc(request, {200, "application/json", "null"});
      g_idle_add(destroy_window_later, shell);
      return;
    case CallRoute::Backend:
      break;
  }

  std::string args = read_body(request);
  if (!shell->start_failure.empty()) {
    finish_ipc(request, {503, "text/plain; charset=utf-8", shell->start_failure});
    util::wipe(args.data(), args.size());
    return;
  }
  if (!shell->backend_ready) {
    // The backend is still starting: the call waits for it (the page shows its loading line
    // meanwhile, as it does for any slow first answer).
    shell->waiting.push_back(
        {static_cast<WebKitURISchemeRequest*>(g_object_ref(request)), *name, std::move(args), shell->page.get_token()});
    return;
  }
  dispatch_call(shell, request, *name, std::move(args), shell->page.get_token());
}

// ---- the web view ------------------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      std::string_view target = uri != nullptr ? uri : "";
      // The view shows the interface and nothing else.
      if (is_app_page(target) || target == "about:blank" || target == "about:srcdoc") {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
      // Nothing is downloaded through the view.
      if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    default:
      return FALSE;
  }
}

gboolean destroy_window_when_idle(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
  return G_SOURCE_REMOVE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  // The automation session that asked for the close still answers it from inside this signal:
  // destroying the view here would pull the view away under that answer.
  g_idle_add(destroy_window_when_idle, data);
}

gboolean on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  std::fprintf(stderr, "pendrel: the page's process ended (%d); reloading the interface\n", static_cast<int>(reason));
  page_gone(static_cast<Shell*>(data));
  webkit_web_view_load_uri(view, kStartPage);
  return TRUE;
}

// A new page has replaced the one shown (a reload, or a navigation within the interface's
// origin); moves within the page (its routes) load nothing and keep its calls. Until the commit
// the old page still runs and may still send calls: they are its own, and go with it.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) page_gone(static_cast<Shell*>(data));
}

// ---- window events ---------------------------------------------------------------------------

void on_close_request_delivered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  bool taken = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  if (value != nullptr) g_object_unref(value);
  g_clear_error(&error);
  if (!taken && shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->backend.window_closing) shell->backend.window_closing();
  if (shell->view == nullptr || !webkit_web_view_get_is_web_process_responsive(shell->view)) return FALSE;
  // The interface decides (documents to save, a work session to bill, a last sync) and then
  // destroys the window itself.
  GVariantDict args;
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "name", "s", std::string(kCloseRequestedEvent).c_str());
  g_variant_dict_insert(&args, "payload", "s", "null");
  webkit_web_view_call_async_javascript_function(shell->view, kCloseRequestScript, -1, g_variant_dict_end(&args),
                                                 nullptr, nullptr, nullptr, on_close_request_delivered, shell);
  return TRUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->backend.window_closing) shell->backend.window_closing();
  page_gone(shell);
  shell->window = nullptr;
  shell->view = nullptr;
  shell->vault.set_view(nullptr);
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* selection, guint, guint,
                           gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  gchar** uris = gtk_selection_data_get_uris(selection);
  std::vector<std::string> list;
  for (gchar** it = uris; it != nullptr && *it != nullptr; ++it) list.emplace_back(*it);
  g_strfreev(uris);
  ports::handle_files_dropped(paths_from_uris(list), shell->pending, shell->host);
}

// ---- automation (tests only) -----------------------------------------------------------------

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Shell*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "pendrel");
  webkit_application_info_set_version(info, 1, 1, 1);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), data);
}

// ---- the window --------------------------------------------------------------------------------

WebKitWebView* create_view(Shell* shell) {
  WebKitWebContext* context = webkit_web_context_new_ephemeral();  // nothing the page does reaches the disk
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ipc");
  webkit_web_context_register_uri_scheme(context, "app", on_app_request, shell, nullptr);
  webkit_web_context_register_uri_scheme(context, "ipc", on_ipc_request, shell, nullptr);
  shell->vault.register_on(context);
  if (shell->automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), shell);
  }

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* flag = webkit_user_script_new(kShellFlagScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, flag);
  webkit_user_script_unref(flag);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, shell->automation ? TRUE : FALSE);
  // The page is drawn without GPU compositing. Without a GPU (and under a virtual X server) the
  // engine composites through software GL: the first content came later and the web process
  // took about twice the memory (bench/window-startup.sh). The interface has no 3D or heavy
  // animation that would gain from it.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, "is-controlled-by-automation",
                                            shell->automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);  // the view keeps it

  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), shell);
  g_signal_connect(view, "close", G_CALLBACK(on_view_close), shell);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), shell);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), shell);
  return view;
}

void create_main_window(Shell* shell, GtkApplication* application) {
  GtkWidget* window = gtk_application_window_new(application);
  gtk_widget_set_name(window, kMainWindow);
  gtk_window_set_title(GTK_WINDOW(window), kProductName);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  GdkGeometry geometry{};
  geometry.min_width = kMinWidth;
  geometry.min_height = kMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  // The program's logo, for the window and for the dialogs it opens.
  if (GdkPixbuf* icon = program_icon()) {
    gtk_window_set_icon(GTK_WINDOW(window), icon);
    gtk_window_set_default_icon(icon);
    g_object_unref(icon);
  }

  WebKitWebView* view = create_view(shell);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

  // Dropped files are the shell's, not the page's: the view stops being a drop target, so
  // drops fall through to the window, which takes lists of files.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  static const GtkTargetEntry kUriList[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
  gtk_drag_dest_set(window, GTK_DEST_DEFAULT_ALL, kUriList, 1, GDK_ACTION_COPY);
  g_signal_connect(window, "drag-data-received", G_CALLBACK(on_drag_data_received), shell);

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete_event), shell);
  g_signal_connect(window, "destroy", G_CALLBACK(on_window_destroy), shell);

  shell->window = GTK_WINDOW(window);
  shell->view = view;
  shell->vault.set_view(view);
  shell->host.attach(shell->window, view);
  webkit_web_view_load_uri(view, kStartPage);
  gtk_widget_show_all(window);
  gtk_window_present(GTK_WINDOW(window));
}

// A later start of the program passed its arguments here (they are not used): bring the window
// forward.
void on_second_instance(Shell* shell) {
  if (shell->window == nullptr) return;
  gtk_window_deiconify(shell->window);
  gtk_window_present(shell->window);
}

// ---- the backend's start ---------------------------------------------------------------------

// Answers every call still waiting for the backend with the start's failure.
void refuse_waiting(Shell* shell) {
  for (WaitingCall& call : shell->waiting) {
    finish_ipc(call.request, {503, "text/plain; charset=utf-8", shell->start_failure});
    util::wipe(call.args.data(), call.args.size());
    g_object_unref(call.request);
  }
  shell->waiting.clear();
}

void on_start_failure_answered(GtkDialog* dialog, gint, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (shell->window != nullptr) gtk_widget_destroy(GTK_WIDGET(shell->window));
}

// The backend could not start: the program cannot work, so it says why, in the window, and ends
// (with status 1) once the user has read it.
void report_start_failure(Shell* shell, const std::string& error) {
  shell->start_failure = "Failed to setup app: " + error;
  std::fprintf(stderr, "%s\n", shell->start_failure.c_str());
  shell->exit_status = 1;
  refuse_waiting(shell);
  if (shell->window == nullptr) return;
  const auto flags = static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT);
  GtkWidget* dialog = gtk_message_dialog_new(shell->window, flags, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE,
                                             "%s could not start", kProductName);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", shell->start_failure.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), kProductName);
  g_signal_connect(dialog, "response", G_CALLBACK(on_start_failure_answered), shell);
  gtk_widget_show_all(dialog);
}

// Main loop: the backend's thread has finished; its result is taken here.
gboolean on_backend_started(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  std::optional<Backend> backend;
  std::string failure;
  {
    std::lock_guard lock(shell->startup->mutex);
    shell->startup->wake = 0;
    backend.swap(shell->startup->backend);
    failure.swap(shell->startup->failure);
  }
  if (!backend) {
    report_start_failure(shell, failure);
    return G_SOURCE_REMOVE;
  }
  shell->backend = std::move(*backend);
  shell->vault.set_lookup(shell->backend.blob_lookup);
  shell->backend_ready = true;
  std::vector<WaitingCall> waiting;
  waiting.swap(shell->waiting);
  for (WaitingCall& call : waiting) {
    dispatch_call(shell, call.request, call.command, std::move(call.args), std::move(call.page));
    g_object_unref(call.request);
  }
  return G_SOURCE_REMOVE;
}

// Starts the backend on a thread of its own, so that the window shows while it starts.
void start_backend_beside(Shell* shell) {
  shell->starting = std::thread([start = shell->start_backend, startup = shell->startup, host = &shell->host,
                                 pending = &shell->pending, shell] {
    std::optional<Backend> backend;
    std::string failure;
    try {
      backend = start(*host, *pending);
      if (backend->dispatcher == nullptr) throw std::runtime_error("no command dispatcher");
    } catch (const std::exception& e) {
      backend.reset();
      failure = e.what();
    } catch (...) {
      backend.reset();
      failure = "unknown error";
    }
    std::lock_guard lock(startup->mutex);
    startup->backend = std::move(backend);
    startup->failure = std::move(failure);
    startup->wake = g_idle_add(on_backend_started, shell);
  });
}

// Main thread, after the event loop has ended: waits for the backend's start, takes a result
// that the loop never took (so that the backend is released in order), and lets waiting calls go.
void finish_backend_start(Shell* shell) {
  if (shell->starting.joinable()) shell->starting.join();
  std::lock_guard lock(shell->startup->mutex);
  if (shell->startup->wake != 0) {
    g_source_remove(shell->startup->wake);
    shell->startup->wake = 0;
    if (shell->startup->backend) shell->backend = std::move(*shell->startup->backend);
    shell->startup->backend.reset();
  }
  for (WaitingCall& call : shell->waiting) {
    util::wipe(call.args.data(), call.args.size());
    g_object_unref(call.request);
  }
  shell->waiting.clear();
}

// The system asks the program to end (SIGTERM, as at log-out or shutdown): the window goes as
// when the page destroys it, without asking anything, and the backend is then let go of in
// order, which stops what still writes a file the lawyer chose: nothing of it is left beside
// the file, as it would be when the process just ended.
gboolean on_terminate(gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->window != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(shell->window));
  } else if (GApplication* application = g_application_get_default()) {
    g_application_quit(application);
  }
  return G_SOURCE_CONTINUE;
}

int on_command_line(GApplication* application, GApplicationCommandLine*, gpointer data) {
  auto* shell = static_cast<Shell*>(data);
  if (shell->started) {
    on_second_instance(shell);
    return 0;
  }
  shell->started = true;
  // The window first: the backend starts beside it, and calls wait until it is up.
  create_main_window(shell, GTK_APPLICATION(application));
  try {
    start_backend_beside(shell);
  } catch (const std::exception& e) {  // no thread could be started
    report_start_failure(shell, e.what());
  }
  return 0;
}

}  // namespace

int run(int argc, char** argv, StartBackend start_backend) {
  Shell shell;
  shell.argv = argv;
  shell.start_backend = std::move(start_backend);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) shell.automation = true;
  }
  shell.policy = content_security_policy(embedded_interface_scripts());

  g_set_prgname("pendrel");
  g_set_application_name(kProductName);
  auto flags = static_cast<GApplicationFlags>(G_APPLICATION_HANDLES_COMMAND_LINE |
                                              (shell.automation ? G_APPLICATION_NON_UNIQUE : 0));
  GtkApplication* application = gtk_application_new(kApplicationId, flags);
  g_signal_connect(application, "command-line", G_CALLBACK(on_command_line), &shell);
  const guint terminate = g_unix_signal_add(SIGTERM, on_terminate, &shell);
  int status = g_application_run(G_APPLICATION(application), argc, argv);
  g_source_remove(terminate);
  g_object_unref(application);
  shell.updates->stop();  // a running download is cancelled, its thread joined
  finish_backend_start(&shell);
  if (status == 0) status = shell.exit_status;

  shell.host.shut_down();
  shell.vault.shut_down();
  shell.backend.blob_lookup = nullptr;
  shell.backend.owner.reset();
  if (shell.restart) {
    try {
      updater::restart(shell.updates->config(), shell.argv);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "pendrel: %s\n", e.what());
      return 1;
    }
  }
  return status;
}

}  // namespace pendrel::shell
