// The backend behind the window: the setup step, the application state and the command
// dispatcher, with no GTK. The desktop program and pendrel-headless both start it here.
//
//   backend::BackendOptions options;                  // defaults: the program's own setup
//   auto backend = backend::start_backend(host, std::move(options));   // throws on failure
//   backend->dispatcher().dispatch_text(name, body, done);   // the answer as text, to send on
//   backend->window_closing();                    // on close request and on destroy
//   backend.reset();                              // waits for running calls, then stops
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "app/app_state.h"
#include "ports/host.h"
#include "ports/pending.h"
#include "app/services.h"
#include "ports/dispatcher.h"
#include "core/keys/credential_store.h"
#include "core/vault/scheme.h"

namespace pendrel::backend {

struct BackendOptions {
  // Empty: find_data_dir().
  std::filesystem::path data_dir;
  // Makes the credential store for the data folder's account. Empty: the Secret Service.
  std::function<std::unique_ptr<keys::CredentialStore>(const std::string& account)> credential_store;
  // Empty: the system clock.
  app::Clock clock;
  app::KdfParams kdf;
  app::ServiceAddresses addresses = app::ServiceAddresses::defaults();
  // How long one second of the cloud waits and loops lasts; tests shorten it.
  std::chrono::nanoseconds cloud_second = std::chrono::seconds(1);
  // Whether the periodic cloud tasks run (scripted tests switch them off to stay in step).
  bool cloud_loops = true;
  // The window of the minimum rate of file transfers (cloud storage, research PDFs): slower
  // than 1 KiB/s over it, a transfer fails. Tests shorten it.
  std::chrono::milliseconds transfer_window{30'000};
  std::string version = PENDREL_VERSION;
  // The staged files that the window's drop handler fills; it must outlive the backend. Null:
  // the backend keeps its own (pendrel-headless, tests).
  ports::Pending* pending = nullptr;
  // When another process holds the data folder, or it cannot be taken for a reason the lawyer
  // can act on: false, the start fails (pendrel-headless: a script needs a plain failure); true,
  // the backend starts without the folder and waits for it (the window: it says so and offers to
  // try again), and makes nothing where the folder is away. See start_backend.
  bool wait_for_folder = false;
};

// Points the backend at loopback stand-ins of the outside services named in the environment:
// PENDREL_RESEARCH_BASE, PENDREL_RESEARCH_STORAGE_BASE and PENDREL_CLOUD_BASE replace the
// addresses, PENDREL_CLOUD_SECOND_MS shortens one second of the cloud waits and loops (so that
// scripts need not wait), PENDREL_CLOUD_LOOPS=0 leaves out the periodic cloud tasks (so that a
// script decides when each pass runs) and PENDREL_TRANSFER_WINDOW_MS shortens the window of the
// transfers' minimum rate. pendrel-headless always reads them; the program only in a build
// configured for tests.
void use_stand_in_services(app::ServiceAddresses& addresses, std::chrono::nanoseconds& cloud_second, bool& cloud_loops,
                           std::chrono::milliseconds& transfer_window);

// Holds every document export, once its file is written beside the target and before it is
// put in place, and every folder export of client archives, once all its files are written and
// before they are logged, until the file named by PENDREL_EXPORT_HOLD exists or the export is stopped (at
// most ten minutes): so that a script can close or end the program while an export runs,
// however fast the export would be. Nothing when the variable is not set. Only the program in a
// build configured for tests calls it.
void hold_exports_from_environment();

// The name of the event sent once the data folder was found opened on another computer (its
// holder as app_status names it): nothing more is saved in it from then on.
inline constexpr const char* kDataFolderTakenEvent = "data-folder-taken";

// Shorter times of the data folder's hold (app::set_hold_timing) from PENDREL_HOLD_RENEWAL_MS
// and PENDREL_HOLD_LAPSE_MS, so that scripts need not wait. pendrel-headless always reads them;
// the program only in a build configured for tests.
void hold_timing_from_environment();

class Backend {
 public:
  virtual ~Backend() = default;

  // Callable from any thread, for the whole life of the backend.
  virtual ports::Dispatcher& dispatcher() = 0;
  // The shared state (for the window handler and tests).
  virtual const app::AppState& state() const = 0;
  virtual const app::Services& services() const = 0;
  // Finds an attachment's sealed file and key for the `vault` scheme and the media server:
  // takes the state lock for the one lookup, throws AppError locked while the data is locked.
  // Callable from any thread; the function keeps the state alive while it is held.
  virtual vault::BlobLookup blob_lookup() const = 0;
  // The window is asked to close or is destroyed: records the last activity time. Waits for
  // the state lock (a poisoned lock is used all the same).
  virtual void window_closing() = 0;
  // Cancels the running cloud transfer and every check or restore of a backup, stops every
  // export to a chosen file (none places its file, none starts any more), and stops every
  // request on the network, running or later: they end with an error within about a second.
  // For an exit that cannot wait.
  virtual void stop_requests() = 0;
};

// The setup step: finds the data folder and holds it for this process (app::DataFolderHold),
// names the credential-store account, creates the locked state, starts the loopback media
// server (its address in Services::media_base), starts the activity recorder and builds the
// dispatcher with every command. Then, in the held folder only: finishes an interrupted
// restore, removes what interrupted runs left (staging folders, the cloud work folder "cloud",
// research downloads, a fetched backup) and starts the cloud loops.
//
// When another process holds the data folder, nothing in it is read or written before this
// process holds it. Without wait_for_folder the start fails with "this data folder is open in
// another Pendrel". With it the backend starts without the folder: app_status answers the
// stage "held" (with the data folder's language, else the system's, and `holder`: {computer,
// since, elsewhere, cannot_look, renews, lapsed, renewal_seen, lapses_in_ms, last_seen,
// same_name} as the lock file names it, or null), every other call that refusal. There,
// take_over_data_folder (no arguments: null) opens the folder here when the holder that the last
// status named cannot be looked at (of another computer, or of this one where its processes
// cannot be read) and has lapsed (no renewal of it seen for the bound): its identity is replaced
// by this process's. A holder of this computer that can be looked at is never taken over.
//
// Once the folder is found opened on another computer while it is open here (its lock file
// names that computer's holder), nothing more is written in it: the running work is stopped,
// the data locked, the event kDataFolderTakenEvent sent, app_status answers the stage "taken"
// naming the new holder, every other call is refused (also one the take-over found running,
// which the locked data would answer locked), saying whether another computer or another
// Pendrel of this computer opened it, and window_closing records nothing. A save refused
// because the data folder was moved or deleted while open keeps its code (database) and says
// which in its detail ("data_folder_moved", "data_folder_deleted"), with the values `folder`
// (where Pendrel opens its data) and `now` (where the folder is now, or null). Each call while
// held first tries the hold again: once the other process has ended, the next call takes the
// folder, does the work in it above, and is then answered as usual; a try that fails because
// the disk is full answers that failure (io, detail disk_full), and one that meets a folder at
// the lock file's name answers io with the detail "lock_name_taken" and the value `folder`.
// With wait_for_folder the backend starts in that state too where the first try fails so.
//
// With wait_for_folder, while nothing is at the data folder's place (moved or renamed away, or
// never made), nothing is made there until a call needs the folder: app_status answers the
// stage "needs_setup", try_auto_unlock false, and set_locale keeps the language for the status
// only; any other call (the setup, a restore) takes the folder, which makes it. Two starts on
// one place: the setup of the second finds the folder held by the first's, and is refused.
//
// Throws (AppError or std::exception) when the start must fail, among others when the media
// server cannot start; without wait_for_folder, where the data folder's disk has no room for
// the lock file, with "the disk that holds the data folder is full: free space on it, then
// start Pendrel again", and where a folder stands at the lock file's name, with words saying
// so and what to do. The host must outlive the backend.
std::unique_ptr<Backend> start_backend(ports::Host& host, BackendOptions options);

// The lookup over `state`: under the state lock (a poisoned one is used all the same), AppError
// locked while locked, else vault::lookup_attachment_blob with the data folder's vault.
vault::BlobLookup state_blob_lookup(app::AppState state);

}  // namespace pendrel::backend
