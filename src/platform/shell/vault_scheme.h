// The vault: scheme of the window: the page shows attached images and PDFs at
// vault://localhost/<attachment id>, with Range requests. Each request is read on the main
// thread, answered on a thread of its own (vault::handle_vault_request: one database lookup under
// the state lock, the file opened and its first segment decrypted without it) and finished back
// on the main loop with a stream that decrypts the rest as WebKit reads it (vault_stream.h).
//
// Only our own view, showing a page of the app origin, gets answers; anything else is refused
// with a bare 403.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

#include "core/vault/scheme.h"

typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitWebView WebKitWebView;

namespace pendrel::shell {

// The scheme's name, as registered and as it appears in the page's content security policy.
inline constexpr std::string_view kVaultScheme = "vault";

// Whether a request may be answered. `own_view`: it comes from the window's view; `page_uri`:
// the address that view shows (taken from the view, never from the request); `origin`: the
// Origin header WebKit set, if any (pages cannot set it themselves).
bool vault_caller_allowed(bool own_view, std::string_view page_uri, std::optional<std::string_view> origin);

// The answer to a refused request: 403, empty body, the common headers.
vault::VaultResponse vault_refusal();

// The answer when a request's thread failed or could not start: 500, empty body, the common
// headers.
vault::VaultResponse vault_failure();

class VaultScheme {
 public:
  VaultScheme();
  VaultScheme(const VaultScheme&) = delete;
  VaultScheme& operator=(const VaultScheme&) = delete;

  // Main thread, once the backend has started. Without a lookup every attachment is unknown
  // (404).
  void set_lookup(vault::BlobLookup lookup);
  // Main thread: the view whose pages may read attachments (nullptr once it is gone).
  void set_view(WebKitWebView* view) { view_ = view; }

  // Registers the scheme on `context` (secure and CORS-enabled, so that the app page may fetch
  // from it). The scheme must outlive the context.
  void register_on(WebKitWebContext* context);

  // Main thread, after the event loop has ended: waits for the request threads still running,
  // so that none outlives the backend's state, and lets the lookup go. Their answers are
  // dropped.
  void shut_down();

  // Main thread: one request of the scheme (WebKit's callback).
  void handle(WebKitURISchemeRequest* request);

 private:
  struct Workers {
    std::mutex mutex;
    std::condition_variable idle;
    int running = 0;
  };

  vault::BlobLookup lookup_;
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<Workers> workers_ = std::make_shared<Workers>();
};

}  // namespace pendrel::shell
