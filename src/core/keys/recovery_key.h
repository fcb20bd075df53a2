// The recovery key: the text form of the 20-byte recovery secret that setup shows once.
// RFC 4648 base32 without padding (32 upper-case characters) in eight groups of four joined by
// "-", 39 characters in all: "ABCD-EFGH-...".
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/util/secret.h"

namespace pendrel::keys {

inline constexpr std::size_t kRecoverySecretSize = 20;

// The grouped text. The caller wipes it when done (it is the secret in another form).
std::string encode_recovery_key(std::span<const std::uint8_t, kRecoverySecretSize> secret);

// The 20 bytes of a recovery key as typed: every Unicode white-space character and every "-"
// is dropped, a-z are upper-cased, and exactly 32 base32 characters must remain. Throws
// AppError invalid_recovery_key otherwise (the text is never quoted in the error).
util::SecretBytes decode_recovery_key(std::string_view text);

}  // namespace pendrel::keys
