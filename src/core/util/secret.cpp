/*
 * Keeps secret bytes in a heap array with its length, and zeroes the array before freeing it. The
 * destructor and move assignment both release through clear().
 */
#include "core/util/secret.h"

#include <sys/prctl.h>
#include <sys/resource.h>

#include <sodium.h>

#include <cstring>
#include <utility>

namespace pendrel::util {

void wipe(void* data, std::size_t size) {
  if (data && size) sodium_memzero(data, size);
}

SecretBytes::SecretBytes(std::size_t size) : data_(new std::uint8_t[size]()), size_(size) {}

SecretBytes::SecretBytes(std::span<const std::uint8_t> bytes) : SecretBytes(bytes.size()) {
  if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

// The size is exchanged for 0 so that the moved-from object, whose pointer is now null, reports
// itself as empty.
SecretBytes::SecretBytes(SecretBytes&& other) noexcept
    : data_(std::move(other.data_)), size_(std::exchange(other.size_, 0)) {}

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  if (this != &other) {
    clear();
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

void SecretBytes::clear() {
  wipe(data_.get(), size_);
  data_.reset();
  size_ = 0;
}

SecretBytes take_secret(std::string& text) {
  SecretBytes secret(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // Must come before text.clear(), which sets the length to 0 and would leave no range to wipe.
  wipe(text.data(), text.size());
  text.clear();
  return secret;
}

void keep_memory_private() {
  const rlimit none{0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace pendrel::util
