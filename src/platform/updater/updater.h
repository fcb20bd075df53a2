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
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace pendrel::http {
class Client;
}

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

// Asks the endpoint for its release. Answers it when it is newer than the running version,
// nullopt when it is not. Throws UpdateError when there is no endpoint or key, the endpoint
// cannot be reached or answers an error, or the envelope fails read_envelope.
std::optional<Release> check(const http::Client& client, const UpdaterConfig& config);

// Downloads the release, checks its size and digest, writes it beside the program link and
// switches the link to it. Answers the installed file. Throws UpdateError before writing
// anything when the download fails or does not match the manifest.
std::filesystem::path download_and_install(const http::Client& client, const UpdaterConfig& config,
                                           const Release& release);

// Replaces the running process with the program started through its link, with the same
// arguments. Answers only when that fails (throws UpdateError).
[[noreturn]] void restart(const UpdaterConfig& config, char** argv);

}  // namespace pendrel::updater
