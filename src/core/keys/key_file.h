// keys.json and the wrapping of the database key. The random 32-byte database key is stored
// twice, wrapped under the password and under the recovery secret: Argon2id derives a
// key-encryption key from the secret and XChaCha20-Poly1305 seals the database key with it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace pendrel::keys {

// Argon2id cost parameters.
struct KdfParams {
  std::uint32_t m_cost_kib = 65536;
  std::uint32_t t_cost = 3;
  std::uint32_t p_cost = 1;

  bool operator==(const KdfParams&) const = default;
};

// Upper bounds on parameters read from a key file: a tampered file (in a backup chosen for a
// restore, say) must not make each unlock attempt allocate a gigabyte or run for many
// seconds while it holds the state lock. This program writes 64 MiB, 3 passes, 1 lane; the
// bounds leave four times the memory and about twice the passes of that.
inline constexpr std::uint32_t kMaxMemoryKib = 1u << 18;  // 256 MiB
inline constexpr std::uint32_t kMaxPasses = 8;
inline constexpr std::uint32_t kMaxLanes = 8;

// One wrapped copy of the database key: base64 of a 16-byte salt, a 24-byte nonce and the
// 48-byte sealed key (32 bytes + 16-byte tag).
struct WrappedKey {
  std::string salt;
  std::string nonce;
  std::string wrapped_key;

  bool operator==(const WrappedKey&) const = default;
};

struct KeyFile {
  std::uint32_t version = 1;
  KdfParams kdf;
  WrappedKey password;
  WrappedKey recovery;

  bool operator==(const KeyFile&) const = default;
};

// Reads keys.json. Throws AppError io (unreadable), serialization (not the expected JSON:
// missing, duplicate or mistyped member, number out of range; the reader's message names the
// member) or key_file "unsupported version N". The base64 texts are not decoded here.
KeyFile read_key_file(const std::filesystem::path& path);

// The exact bytes of keys.json: indented by two spaces, members in their fixed order, no line
// end after the closing brace.
std::string render_key_file(const KeyFile& file);

// Writes keys.json through its temporary sibling (mode 0600). Throws AppError io.
void write_key_file(const KeyFile& file, const std::filesystem::path& path);

// Wraps the database key under `secret` with a fresh salt and nonce. Throws AppError crypto.
WrappedKey wrap_database_key(std::span<const std::uint8_t, 32> database_key,
                             std::span<const std::uint8_t> secret, const KdfParams& params);

// Unwraps a copy. Nullopt is the wrong-secret outcome (the tag did not verify); the caller
// decides which error it becomes. Throws AppError key_file ("invalid base64", "invalid nonce",
// "bad key length", "kdf parameters out of bounds") or crypto (Argon2 refused or failed).
std::optional<util::SecretBytes> unwrap_database_key(const WrappedKey& wrapped,
                                                     std::span<const std::uint8_t> secret,
                                                     const KdfParams& params);

// Unwraps the password copy of the file with the password's UTF-8 bytes as typed. A wrong
// password throws AppError invalid_password; other errors as unwrap_database_key.
util::SecretBytes unwrap_key_with_password(const KeyFile& file, std::string_view password);

}  // namespace pendrel::keys
