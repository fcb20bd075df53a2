// The cryptographic primitives of the program behind one interface: authenticated encryption
// (XChaCha20-Poly1305, IETF form), random bytes and SHA-256. Formats built on them (keys.json,
// sealed files) call only these; the library underneath is libsodium. (BLAKE3 has its own
// interface in hash.h; key derivation stays with its one user, the key file.)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/util/secret.h"

namespace pendrel::util {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 24;
// The tag is appended to the ciphertext: a sealed text is this much longer than its plaintext.
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKey = std::span<const std::uint8_t, kAeadKeySize>;
using AeadNonce = std::span<const std::uint8_t, kAeadNonceSize>;

// Seals `plaintext` with `associated_data` into `out`, which needs room for plaintext.size() +
// kAeadTagSize bytes; answers that length. AppError crypto when `out` is too small or the
// library cannot start. A nonce must never be used twice with one key.
std::size_t aead_seal_into(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out);

// The inverse into `out` (room for sealed.size() - kAeadTagSize bytes): the plaintext length, or
// nullopt when `sealed` is shorter than a tag or does not verify (a wrong key, changed bytes or
// other associated data). Nothing written to `out` may be used after nullopt.
std::optional<std::size_t> aead_open_into(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> sealed,
                                          std::span<const std::uint8_t> associated_data,
                                          std::span<std::uint8_t> out);

// The same in buffers of their own; the opened plaintext is a secret.
std::vector<std::uint8_t> aead_seal(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> plaintext,
                                    std::span<const std::uint8_t> associated_data);
std::optional<SecretBytes> aead_open(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> associated_data);

// Fills `out` from the system's random source. AppError crypto when the library cannot start.
void random_fill(std::span<std::uint8_t> out);

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

}  // namespace pendrel::util
