// The desktop program: one GTK window ("main") with the web view that shows the embedded
// interface, its custom schemes, window events and the single-instance hand-over.
#pragma once

#include <functional>
#include <memory>

#include "ports/host.h"
#include "ports/pending.h"
#include "ports/dispatcher.h"
#include "core/vault/scheme.h"

namespace pendrel::shell {

// What the shell keeps of a started backend.
struct Backend {
  ports::Dispatcher* dispatcher = nullptr;  // must stay valid while `owner` is held
  std::shared_ptr<void> owner;                 // released after the event loop has ended
  // Called on the main thread when the window is asked to close (whether or not the interface
  // then lets it close) and again when it is destroyed: records the last activity time.
  std::function<void()> window_closing;
  // Finds attachments for the vault: scheme, from any thread (see vault::BlobLookup); it may
  // keep the backend's state alive while held. Empty: every attachment is unknown.
  vault::BlobLookup blob_lookup;
};

// Starts the backend once, on a thread of its own while the window is built and shown (it must
// not touch GTK or WebKit itself; `host` may be used, from any thread). Calls from the page wait
// until it has started. `host` and `pending` outlive the backend. Throwing ends the program:
// the window says "Failed to setup app: " with the error, and the exit status is 1.
using StartBackend = std::function<Backend(ports::Host& host, ports::Pending& pending)>;

// Runs the program until its window is gone and answers the exit status. A second start hands
// its arguments to the running one (which brings its window forward) and exits 0.
// "--automation" lets WebKitWebDriver drive the window (tests only; no single instance then).
int run(int argc, char** argv, StartBackend start_backend);

}  // namespace pendrel::shell
