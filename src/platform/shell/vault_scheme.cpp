/*
 * Answers requests for vault: addresses without blocking the main loop. A request is checked and
 * copied on the main thread, then answered by a detached thread that gets plain values and its own
 * copy of the lookup. The result returns through an idle source, which gives WebKit a stream and
 * drops the request reference. A count of running threads, guarded by a mutex and shared with
 * them, lets shut_down wait until none still holds the lookup. Refused requests, and those whose
 * thread cannot start, are finished at once on the main thread.
 */
#include "platform/shell/vault_scheme.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/app_error.h"
#include "platform/shell/app_scheme.h"
#include "platform/shell/ipc_scheme.h"
#include "platform/shell/vault_stream.h"

namespace pendrel::shell {
namespace {

// One request as read on the main thread: the worker touches no WebKit object.
struct VaultCall {
  std::string method;
  std::string path;
  std::vector<vault::HttpHeader> headers;
};

struct Finished {
  WebKitURISchemeRequest* request;  // one reference, dropped once finished
  vault::VaultResponse response;
};

// The body goes to WebKit as a stream that decrypts a segment per read on GIO's worker threads;
// WebKit holds it until the page has read it or gave up (closing or dropping it then closes the
// sealed file).
void finish(WebKitURISchemeRequest* request, vault::VaultResponse answer) {
  const auto length = static_cast<gint64>(answer.body_length());
  // A refusal has no body, but WebKit still needs a stream object, so it gets an empty one.
  GInputStream* stream =
      answer.body ? new_vault_body_stream(std::move(answer.body)) : g_memory_input_stream_new();
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) {
    // The answer's headers were checked to be sendable (handle_vault_request).
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Runs once per answer: returning G_SOURCE_REMOVE drops the source, so `data` is freed exactly
// once.
gboolean finish_on_main_loop(gpointer data) {
  auto* done = static_cast<Finished*>(data);
  finish(done->request, std::move(done->response));
  g_object_unref(done->request);
  delete done;
  return G_SOURCE_REMOVE;
}

VaultCall read_call(WebKitURISchemeRequest* request) {
  VaultCall call;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  call.method = method != nullptr ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  call.path = path != nullptr ? path : "/";
  // Each name and value pair is copied as it comes, so a header sent twice appears twice in the
  // call.
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    SoupMessageHeadersIter iter;
    soup_message_headers_iter_init(&iter, headers);
    const char* name = nullptr;
    const char* value = nullptr;
    while (soup_message_headers_iter_next(&iter, &name, &value)) call.headers.emplace_back(name, value);
  }
  return call;
}

void on_vault_request(WebKitURISchemeRequest* request, gpointer data) {
  static_cast<VaultScheme*>(data)->handle(request);
}

}  // namespace

bool vault_caller_allowed(bool own_view, std::string_view page_uri, std::optional<std::string_view> origin) {
  if (!own_view || !is_app_page(page_uri)) return false;
  return !origin || *origin == kAppOrigin;
}

vault::VaultResponse vault_refusal() { return vault::set_media_headers(403); }

vault::VaultResponse vault_failure() { return vault::set_media_headers(500); }

VaultScheme::VaultScheme() = default;

void VaultScheme::set_lookup(vault::BlobLookup lookup) { lookup_ = std::move(lookup); }

void VaultScheme::register_on(WebKitWebContext* context) {
  // The constant is a string_view, which promises no terminator; WebKit's C functions need one.
  const std::string scheme(kVaultScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_vault_request, this, nullptr);
}

void VaultScheme::handle(WebKitURISchemeRequest* request) {
  WebKitWebView* caller = webkit_uri_scheme_request_get_web_view(request);
  const char* page = caller != nullptr ? webkit_web_view_get_uri(caller) : nullptr;
  std::optional<std::string_view> origin;
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    // `origin` borrows characters owned by the request's headers, so it serves for the check below
    // and is not passed to the thread.
    if (const char* value = soup_message_headers_get_one(headers, "Origin")) origin = value;
  }
  // The null test matters when view_ is null: without it a request that has no web view would
  // count as our own.
  if (!vault_caller_allowed(caller != nullptr && caller == view_, page != nullptr ? page : "", origin)) {
    finish(request, vault_refusal());
    return;
  }

  VaultCall call = read_call(request);
  // With no lookup set, one that throws the locked error takes its place, so handle_vault_request
  // still shapes the answer.
  vault::BlobLookup lookup = lookup_ ? lookup_ : vault::BlobLookup([](std::string_view) -> vault::AttachmentBlobRef {
    throw AppError::locked();
  });

  {
    // Counted here and not inside the thread: otherwise shut_down could see zero while a new
    // thread has yet to run.
    std::lock_guard lock(workers_->mutex);
    ++workers_->running;
  }
  // This reference travels with the pointer; finish_on_main_loop drops it, or the catch block
  // below when no thread started.
  g_object_ref(request);
  try {
    // The thread shares ownership of the workers, so the mutex and condition stay valid until it
    // has let go of them, even if this object is destroyed right after shut_down returns.
    std::thread([request, call = std::move(call), lookup = std::move(lookup), workers = workers_]() mutable {
      vault::VaultResponse response;
      try {
        response = vault::handle_vault_request(call.method, call.path, call.headers, lookup);
      } catch (...) {
        // An exception leaving a thread's function would end the whole program, so it becomes a
        // 500.
        response = vault_failure();
      }
      g_idle_add_full(G_PRIORITY_DEFAULT, finish_on_main_loop, new Finished{request, std::move(response)}, nullptr);
      // The lookup holds the backend's state: let go of it before shutdown can see this thread
      // as done, so the state never ends on a thread that outlives the backend.
      lookup = nullptr;
      call = {};
      std::lock_guard lock(workers->mutex);
      --workers->running;
      workers->idle.notify_all();
    }).detach();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "pendrel: no thread for an attachment request: %s\n", e.what());
    {
      // The count goes back because no thread will lower it; shut_down would otherwise wait for
      // ever.
      std::lock_guard lock(workers_->mutex);
      --workers_->running;
    }
    finish(request, vault_failure());
    g_object_unref(request);
  }
}

void VaultScheme::shut_down() {
  {
    std::unique_lock lock(workers_->mutex);
    // The condition is tested under the mutex before and after each wait, so having no threads
    // returns at once and a spurious wake-up does no harm.
    workers_->idle.wait(lock, [&] { return workers_->running == 0; });
  }
  lookup_ = nullptr;  // the backend's state goes with the backend
}

}  // namespace pendrel::shell
