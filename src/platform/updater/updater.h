// The program's updater. A release endpoint serves one JSON envelope:
//
//   {"manifest": "<manifest text>", "signature": "<base64 Ed25519 signature of that text>"}
//
// and the manifest text is itself JSON:
//
//   {"version": "1.2.0", "date": "2026-12-01T00:00:00Z", "notes": "...",
//    "url": "https://.../pendrel-1.2.0", "sha256": "<64 hex digits>", "size": 12345}
//
// The signature is checked with the public key built into the program before the manifest is
// read; the release file is downloaded into memory (never past the size the manifest gives) and
// its size and SHA-256 digest are checked before a byte of it is written. It is then written
// beside the running program as "pendrel-<version>" and the program's link ("pendrel") is
// switched to it with one rename, so a start of the program finds either the old release or the
// new one, whole.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "platform/http/http_client.h"

namespace pendrel::updater {

// Why a check or an install failed. Nothing was installed when one is thrown.
class UpdateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct UpdaterConfig {
  std::string endpoint;                   // address of the release envelope; empty: no updates
  std::array<unsigned char, 32> public_key{};
  bool has_public_key = false;
  std::string current_version;            // "1.1.1"
  std::filesystem::path program_link;     // the path through which the program is started
  std::uint64_t max_release_bytes = 1ull << 30;
};

// A release the manifest offers, its signature already checked.
struct Release {
  std::string version;
  std::string date;
  std::string notes;
  std::string url;
  std::array<unsigned char, 32> sha256{};
  std::uint64_t size = 0;
};

// The configuration built into the program: endpoint and key from the build configuration
// (in a build configured for tests, PENDREL_UPDATE_ENDPOINT / PENDREL_UPDATE_PUBLIC_KEY in the
// environment replace them), the running version, and the link beside the running program.
UpdaterConfig built_in_config();

// Reads a base64 Ed25519 public key; nullopt when it is not 32 bytes of base64.
std::optional<std::array<unsigned char, 32>> read_public_key(std::string_view base64);

// Checks the envelope's signature and reads the manifest. Throws UpdateError for a missing or
// bad signature and for a manifest that is not of the form above.
Release read_envelope(std::string_view envelope_json, const std::array<unsigned char, 32>& public_key);

// Numeric comparison of dotted versions ("1.10.0" > "1.9.3"); nullopt when one is not of the
// form digits(.digits){0,3}.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// The options of the updater's HTTP client: the rules of every file transfer of the program,
// whatever the size of the release: no total time limit, but a connect limit, a stall limit
// and the minimum rate over a window (http::MinRate), below which the transfer fails.
http::ClientOptions client_options(const std::string& version);

// Asked while a request runs (at least once a second): answering true stops it, and the call
// throws UpdateError "the update was cancelled" having installed nothing.
using Cancelled = std::function<bool()>;

// Asks the endpoint for its release. Answers it when it is newer than the running version,
// nullopt when it is not. Throws UpdateError when there is no endpoint or key, the endpoint
// cannot be reached or answers an error, or the envelope fails read_envelope.
std::optional<Release> check(const http::Client& client, const UpdaterConfig& config,
                             const Cancelled& cancelled = {});

// Downloads the release, checks its size and digest, writes it beside the program link and
// switches the link to it. Answers the installed file. Throws UpdateError before writing
// anything when the download fails or does not match the manifest.
std::filesystem::path download_and_install(const http::Client& client, const UpdaterConfig& config,
                                           const Release& release, const Cancelled& cancelled = {});

// The window's updater: one check or install at a time, each on a thread of its own that the
// runner owns, so that a cancel ends its transfer and stop() (at shutdown) ends and joins it.
class UpdateRunner {
 public:
  // How a call ended: `ok` with its JSON answer text (the release offered, {version, date,
  // body}, or null), or not with the failure's text.
  struct Outcome {
    bool ok = false;
    std::string body;
  };
  using Done = std::function<void(Outcome)>;

  UpdateRunner(UpdaterConfig config, http::ClientOptions options);
  ~UpdateRunner();  // stop()
  UpdateRunner(const UpdateRunner&) = delete;
  UpdateRunner& operator=(const UpdateRunner&) = delete;

  // Starts a check, or the install of the release the last check found; `done` is called once,
  // on the call's own thread, or at once on this one when another call is running or the
  // runner was stopped.
  void start(bool install, Done done);
  // Ends the running call's transfer: it fails with "the update was cancelled".
  void cancel();
  // Cancels the running call and waits for its thread; later calls are refused.
  void stop();

  // Read once no call runs (the restart after an install).
  const UpdaterConfig& config() const { return config_; }

 private:
  Outcome run(bool install);
  static void reap(std::thread thread);

  const UpdaterConfig config_;
  const http::ClientOptions options_;
  std::mutex mutex_;
  std::unique_ptr<http::Client> client_;  // made by the first call
  std::optional<Release> offered_;
  std::thread thread_;  // the last call's
  bool running_ = false;
  bool stopped_ = false;
  std::atomic<bool> cancel_{false};
};

// Replaces the running process with the program started through its link, with the same
// arguments. Answers only when that fails (throws UpdateError).
[[noreturn]] void restart(const UpdaterConfig& config, char** argv);

}  // namespace pendrel::updater
