// Sealed parts: self-contained encrypted files that can leave the computer (change sets).
//
// Layout: "PNS1", the JSON header's byte length J (32-bit big-endian), J bytes of compact JSON,
// then a complete sealed file of the plaintext under a new random part key. The part key
// travels in the header wrapped under the database key, so any computer holding the same
// database key can open the part.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace pendrel::vault {

// Readers refuse a JSON header longer than this.
inline constexpr std::uint32_t kMaxPartHeaderSize = 1048576;

// The clear-text header of a sealed part. `key` and `blake3` are filled in by seal_part.
struct SealedPartHeader {
  std::string format;
  std::uint32_t version = 0;
  std::uint32_t schema_version = 0;
  std::string app_version;
  std::string device;
  std::string created_at;
  bool full = false;
  std::uint64_t records = 0;
  std::int64_t base_seq = 0;
  std::string key;     // the part key wrapped like a file key (96 base64 characters)
  std::string blake3;  // of the plaintext, 64 lower-case hex characters
};

// The header as compact JSON with its eleven keys in their fixed order. Throws serialization
// when a text is not valid UTF-8.
std::string render_part_header(const SealedPartHeader& header);

// Writes `destination` as a sealed part of `plaintext`. Work files beside it: the sealing file
// (the destination's extension replaced by "sealing") and its temporary file (that name's
// extension replaced by "part"); neither outlives the call except after a failed rename of the
// temporary file. Throws crypto, io or serialization; a partly written destination is left for
// the caller.
void seal_part(const std::filesystem::path& destination, SealedPartHeader header,
               std::span<const std::uint8_t> plaintext, std::span<const std::uint8_t, 32> database_key);

}  // namespace pendrel::vault
