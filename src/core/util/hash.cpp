/*
 * Wraps the C BLAKE3 hasher so that input can be fed in chained pieces. The mode is fixed when the
 * object is made, update() absorbs bytes in call order, and both finalize() forms read output
 * without changing the state, so more input may follow.
 */
#include "core/util/hash.h"

#include <string>

namespace pendrel::util {

Blake3::Blake3() { blake3_hasher_init(&hasher_); }

Blake3 Blake3::keyed(std::span<const std::uint8_t, 32> key) {
  Blake3 h;
  // Replaces the plain state set by the constructor; the span's fixed extent guarantees the 32 key
  // bytes read here.
  blake3_hasher_init_keyed(&h.hasher_, key.data());
  return h;
}

Blake3 Blake3::derive_key(std::string_view context) {
  Blake3 h;
  // the C interface wants a NUL-terminated context
  std::string text(context);
  blake3_hasher_init_derive_key(&h.hasher_, text.c_str());
  return h;
}

Blake3& Blake3::update(std::span<const std::uint8_t> bytes) {
  blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
  return *this;
}

Blake3& Blake3::update(std::string_view bytes) {
  blake3_hasher_update(&hasher_, bytes.data(), bytes.size());
  return *this;
}

Digest Blake3::finalize() const {
  Digest out;
  blake3_hasher_finalize(&hasher_, out.data(), out.size());
  return out;
}

void Blake3::finalize(std::span<std::uint8_t> out, std::uint64_t seek) const {
  blake3_hasher_finalize_seek(&hasher_, seek, out.data(), out.size());
}

Digest blake3(std::span<const std::uint8_t> bytes) { return Blake3().update(bytes).finalize(); }
Digest blake3(std::string_view bytes) { return Blake3().update(bytes).finalize(); }

}  // namespace pendrel::util
