// Signing releases for the updater: the developer's side of what the program verifies
// (pendrel-release-sign). A signing key is kept as the base64 of its 32-byte Ed25519 seed, in a
// file that only its owner can read; the program is built with the matching public key
// (PENDREL_UPDATE_PUBLIC_KEY) and reads the envelope that sign_release makes from its release
// endpoint (PENDREL_UPDATE_ENDPOINT).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace pendrel::updater {

struct SigningKeys {
  std::string public_key;   // base64 of the 32-byte public key
  std::string secret_seed;  // base64 of the 32-byte seed: the secret, never printed or logged
};

// A new key pair from the system's random source.
SigningKeys generate_signing_keys();

// The public key of a secret seed. Throws UpdateError when the text is not 32 bytes of base64.
std::string public_key_of(std::string_view secret_seed);

// What a release manifest says besides the file's size and digest.
struct ReleaseToSign {
  std::string version;  // digits and dots, as the updater compares them
  std::string url;      // http(s) address of the release file
  std::string date;     // RFC 3339
  std::string notes;
};

// The envelope {"manifest", "signature"} that the updater reads, for `file` (the release's
// bytes) published as `release`, signed with the secret seed. The result is read back as the
// updater reads it before it is answered: a version or an address that the updater would refuse
// throws UpdateError, and so does a seed that is not 32 bytes of base64.
std::string sign_release(const ReleaseToSign& release, std::string_view file, std::string_view secret_seed);

// Writes the secret seed to a new file readable by its owner alone. Throws UpdateError, and
// leaves the file alone, when it exists already.
void write_secret_file(const std::filesystem::path& path, std::string_view secret_seed);

// The secret seed kept in `path` (one base64 line). Throws UpdateError when it cannot be read.
std::string read_secret_file(const std::filesystem::path& path);

}  // namespace pendrel::updater
