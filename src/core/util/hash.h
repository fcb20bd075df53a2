// BLAKE3: plain hashing, keyed hashing and key derivation, with outputs of any length.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include <blake3.h>

namespace pendrel::util {

using Digest = std::array<std::uint8_t, 32>;

class Blake3 {
 public:
  Blake3();
  // Keyed mode with a 32-byte key.
  static Blake3 keyed(std::span<const std::uint8_t, 32> key);
  // Key derivation mode: the context should be a hard-coded, unique text of the program.
  static Blake3 derive_key(std::string_view context);

  Blake3& update(std::span<const std::uint8_t> bytes);
  Blake3& update(std::string_view bytes);

  // The first 32 bytes of the output.
  Digest finalize() const;
  // Any number of output bytes starting at byte `seek` of the output stream.
  void finalize(std::span<std::uint8_t> out, std::uint64_t seek = 0) const;

 private:
  blake3_hasher hasher_;
};

Digest blake3(std::span<const std::uint8_t> bytes);
Digest blake3(std::string_view bytes);

}  // namespace pendrel::util
