// Buffers for key material: move-only, and wiped with zeros when released or reassigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace pendrel::util {

// Overwrites bytes with zeros in a way the compiler may not remove.
void wipe(void* data, std::size_t size);

// Keeps the process's memory, which holds keys and passwords, out of core dumps and away from
// other processes of the user (not dumpable, core size 0). Called first thing at start.
void keep_memory_private();

class SecretBytes {
 public:
  SecretBytes() = default;
  explicit SecretBytes(std::size_t size);
  SecretBytes(std::span<const std::uint8_t> bytes);
  SecretBytes(SecretBytes&& other) noexcept;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  ~SecretBytes() { clear(); }

  // An explicit copy, for the rare place that must keep two (each is wiped on its own).
  SecretBytes clone() const { return SecretBytes(span()); }

  std::uint8_t* data() { return data_.get(); }
  const std::uint8_t* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::span<std::uint8_t> span() { return {data_.get(), size_}; }
  std::span<const std::uint8_t> span() const { return {data_.get(), size_}; }
  std::string_view view() const { return {reinterpret_cast<const char*>(data_.get()), size_}; }

  // Wipes and releases the bytes.
  void clear();

 private:
  std::unique_ptr<std::uint8_t[]> data_;
  std::size_t size_ = 0;
};

// A secret that arrived as text (a stored setting, a field of a file) as SecretBytes; `text` is
// wiped and left empty, so the plain copy does not outlive the read.
SecretBytes take_secret(std::string& text);

}  // namespace pendrel::util
