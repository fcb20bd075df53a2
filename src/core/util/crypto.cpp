/*
 * Wraps libsodium's XChaCha20-Poly1305, random bytes and SHA-256, starting the library before each
 * use. The two *_into functions do the sealing and opening in the caller's buffer after checking
 * its size; aead_seal and aead_open allocate a buffer of the right size and go through them.
 * Sealing reports failure by throwing, while opening answers nullopt for input that is too short
 * or does not verify.
 */
#include "core/util/crypto.h"

#include <sodium.h>

#include "core/util/app_error.h"

namespace pendrel::util {

// Ties the sizes in the header to the library's own, so a mismatch stops the build instead of
// letting the calls below overrun a buffer.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == kAeadKeySize);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == kAeadNonceSize);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == kAeadTagSize);
static_assert(crypto_hash_sha256_BYTES == std::tuple_size_v<Sha256Digest>);

namespace {

// sodium_init picks the fastest implementations and opens the random source; it is safe to call
// from several threads and answers at once after the first time.
void ensure_sodium() {
  // The static makes sodium_init run once, even with several threads arriving together. It returns
  // 1 when already initialised, so only a negative result is a failure.
  static const int ready = sodium_init();
  if (ready < 0) throw AppError::crypto();
}

}  // namespace

std::size_t aead_seal_into(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out) {
  ensure_sodium();
  // Compared by subtraction, after ruling out a negative result, so that no sum can overflow: 5
  // bytes of plaintext with room for 20 leaves 15, less than the tag's 16, and throws.
  if (out.size() < plaintext.size() || out.size() - plaintext.size() < kAeadTagSize) throw AppError::crypto();
  unsigned long long sealed_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &sealed_len, plaintext.data(), plaintext.size(),
                                                 associated_data.data(), associated_data.size(), nullptr,
                                                 nonce.data(), key.data()) != 0) {
    throw AppError::crypto();
  }
  return static_cast<std::size_t>(sealed_len);
}

std::optional<std::size_t> aead_open_into(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> sealed,
                                          std::span<const std::uint8_t> associated_data,
                                          std::span<std::uint8_t> out) {
  ensure_sodium();
  // The first test keeps the subtraction from wrapping round to a huge size when `sealed` is
  // shorter than a tag.
  if (sealed.size() < kAeadTagSize || out.size() < sealed.size() - kAeadTagSize) return std::nullopt;
  unsigned long long plain_len = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &plain_len, nullptr, sealed.data(), sealed.size(),
                                                 associated_data.data(), associated_data.size(), nonce.data(),
                                                 key.data()) != 0) {
    return std::nullopt;
  }
  return static_cast<std::size_t>(plain_len);
}

std::vector<std::uint8_t> aead_seal(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> plaintext,
                                    std::span<const std::uint8_t> associated_data) {
  std::vector<std::uint8_t> out(plaintext.size() + kAeadTagSize);
  out.resize(aead_seal_into(key, nonce, plaintext, associated_data, out));
  return out;
}

std::optional<SecretBytes> aead_open(AeadKey key, AeadNonce nonce, std::span<const std::uint8_t> sealed,
                                     std::span<const std::uint8_t> associated_data) {
  // Needed here as well as in aead_open_into, because the buffer's size is computed before that
  // call.
  if (sealed.size() < kAeadTagSize) return std::nullopt;
  SecretBytes plain(sealed.size() - kAeadTagSize);
  if (!aead_open_into(key, nonce, sealed, associated_data, plain.span())) return std::nullopt;
  return plain;
}

void random_fill(std::span<std::uint8_t> out) {
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  ensure_sodium();
  Sha256Digest digest{};
  crypto_hash_sha256(digest.data(), bytes.data(), bytes.size());
  return digest;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace pendrel::util
