/*
 * Converts the recovery secret to its grouped text and back by moving bits through a small buffer:
 * eight in and five out when encoding, the reverse when decoding. Both directions wipe their
 * working copies, and the decoder does so before it throws as well.
 */
#include "core/keys/recovery_key.h"

#include "core/util/text.h"
#include "core/util/app_error.h"

namespace pendrel::keys {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t kTextSize = 32;  // 20 bytes, five bits per character

int alphabet_index(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= '2' && c <= '7') return 26 + (c - '2');
  return -1;
}

// Byte length of the UTF-8 character that begins with `lead` (1 for a stray byte).
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string encode_recovery_key(std::span<const std::uint8_t, kRecoverySecretSize> secret) {
  char plain[kTextSize];
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t n = 0;
  for (std::uint8_t byte : secret) {
    // At most 4 bits wait from the previous byte, so 12 matter at a time and older ones may fall
    // off the top. For 0xFF, 0x00 the first five bits are 31, '7', and three stay; the next byte
    // makes eleven, giving 28, '4', then 0, 'A', with one bit left.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      plain[n++] = kAlphabet[(buffer >> bits) & 0x1F];
    }
  }
  // 160 bits are exactly 32 characters: nothing is left over.
  std::string grouped;
  // Room for all 39 characters up front, so that growing the string leaves no partial copy of the
  // key in freed memory.
  grouped.reserve(kTextSize + 7);
  for (std::size_t i = 0; i < kTextSize; ++i) {
    if (i != 0 && i % 4 == 0) grouped.push_back('-');
    grouped.push_back(plain[i]);
  }
  util::wipe(plain, sizeof plain);
  buffer = 0;
  util::wipe(&buffer, sizeof buffer);
  return grouped;
}

util::SecretBytes decode_recovery_key(std::string_view text) {
  char kept[kTextSize];
  std::size_t count = 0;
  bool invalid = false;
  for (std::size_t pos = 0; pos < text.size() && !invalid;) {
    // Clamped to what is left, since a lead byte at the end of the text may promise more bytes
    // than there are.
    const std::size_t len = std::min(char_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    const std::string_view ch = text.substr(pos, len);
    pos += len;
    if (ch == "-" || util::trim_white_space(ch).empty()) continue;
    char c = ch.size() == 1 ? ch[0] : '\0';  // nothing outside ASCII is in the alphabet
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The count test keeps a 33rd character from being written past the end of `kept`.
    if (alphabet_index(c) < 0 || count == kTextSize) {
      invalid = true;
      break;
    }
    kept[count++] = c;
  }
  if (invalid || count != kTextSize) {
    util::wipe(kept, sizeof kept);
    throw AppError::invalid_recovery_key();
  }
  util::SecretBytes secret(kRecoverySecretSize);
  std::uint32_t buffer = 0;
  int bits = 0;
  std::size_t n = 0;
  for (char c : kept) {
    buffer = (buffer << 5) | static_cast<std::uint32_t>(alphabet_index(c));
    bits += 5;
    // One character adds 5 bits to at most 7 waiting, so no more than one byte is ready per turn.
    // '7' and '4' are 31 and 28: ten bits, 1020, and shifting out the lowest two gives 0xFF.
    if (bits >= 8) {
      bits -= 8;
      secret.data()[n++] = static_cast<std::uint8_t>(buffer >> bits);
    }
  }
  util::wipe(kept, sizeof kept);
  buffer = 0;
  util::wipe(&buffer, sizeof buffer);
  return secret;
}

}  // namespace pendrel::keys
