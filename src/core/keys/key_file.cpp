/*
 * Reads and writes keys.json, which holds the database key wrapped twice, once under the password
 * and once under the recovery secret. Wrapping derives a key-encryption key from the secret with
 * Argon2id and seals the database key with it; unwrapping repeats the derivation from the stored
 * salt and parameters and opens the seal. Both directions must use the same label and the same kdf
 * values, or the seal will not open. A secret that does not fit gives an empty result, while a
 * malformed file throws.
 */
#include "core/keys/key_file.h"

#include <argon2.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "core/util/app_error.h"
#include "core/util/crypto.h"
#include "core/util/encoding.h"
#include "core/util/files.h"
#include "core/util/strict_json.h"

namespace pendrel::keys {

namespace {

using nlohmann::json;

// Associated data of every wrapped database key. Fixed for all builds: another label would make
// every existing keys.json unreadable.
constexpr std::string_view kDatabaseKeyLabel = "pendrel-db-key";
// Makes an accidental edit that changes the label's length fail to compile.
static_assert(kDatabaseKeyLabel.size() == 14);

std::span<const std::uint8_t> label_bytes() {
  return {reinterpret_cast<const std::uint8_t*>(kDatabaseKeyLabel.data()),
          kDatabaseKeyLabel.size()};
}

// Takes the three texts as they stand; base64 and lengths are checked only when the copy is
// unwrapped.
WrappedKey read_wrapped(const json& doc, std::string_view name) {
  const json& copy = util::require_object(doc, name, "");
  const std::string where(name);
  WrappedKey w;
  w.salt = util::require_string(copy, "salt", where);
  w.nonce = util::require_string(copy, "nonce", where);
  w.wrapped_key = util::require_string(copy, "wrapped_key", where);
  return w;
}

// Argon2id v1.3, 32-byte output, no secret and no associated data. Throws AppError crypto.
util::SecretBytes derive_kek(std::span<const std::uint8_t> secret,
                             std::span<const std::uint8_t> salt, const KdfParams& params) {
  util::SecretBytes kek(32);
  // Zero-initialised, so the secret and associated-data fields stay null and Argon2 uses its
  // default allocator.
  argon2_context ctx{};
  ctx.out = kek.data();
  ctx.outlen = static_cast<std::uint32_t>(kek.size());
  // Argon2 does not write through pwd unless flags ask it to clear the password.
  ctx.pwd = const_cast<std::uint8_t*>(secret.data());
  ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = static_cast<std::uint32_t>(salt.size());
  ctx.t_cost = params.t_cost;
  ctx.m_cost = params.m_cost_kib;
  ctx.lanes = params.p_cost;
  // Lanes change the derived key, threads only how the work is spread, so both can follow p_cost.
  ctx.threads = params.p_cost;
  ctx.version = ARGON2_VERSION_13;
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  // The casts above keep just 32 bits, so a size of 2^32 + 5 would have been passed as 5; such
  // sizes are refused before Argon2 runs. Argon2 itself rejects a salt under 8 bytes or a zero
  // cost, and that also ends as the crypto error.
  if (secret.size() > 0xffffffffULL || salt.size() > 0xffffffffULL ||
      argon2_ctx(&ctx, Argon2_id) != ARGON2_OK) {
    throw AppError::crypto();
  }
  return kek;
}

template <std::size_t N>
std::array<std::uint8_t, N> random_bytes() {
  std::array<std::uint8_t, N> out{};
  util::random_fill(out);
  return out;
}

}  // namespace

KeyFile read_key_file(const std::filesystem::path& path) {
  // Only a regular file of bounded size: a pipe in its place would hold the caller (and the
  // state's lock) forever, a device would grow memory without end.
  const std::optional<std::string> bytes = util::read_small_file(path);
  // An empty optional is reported as an I/O error with the "no such file" code.
  if (!bytes) util::throw_io("cannot read", path, ENOENT);

  KeyFile file;
  try {
    const json doc = util::parse_json_strict(*bytes);
    if (!doc.is_object()) {
      // Thrown inside the try on purpose of sharing one exit: this and the helpers' JsonErrors all
      // become a serialization error.
      throw util::JsonError(std::string("keys.json must be an object, not ") + doc.type_name());
    }
    file.version = util::require_u32(doc, "version", "");
    const json& kdf = util::require_object(doc, "kdf", "");
    file.kdf.m_cost_kib = util::require_u32(kdf, "m_cost_kib", "kdf");
    file.kdf.t_cost = util::require_u32(kdf, "t_cost", "kdf");
    file.kdf.p_cost = util::require_u32(kdf, "p_cost", "kdf");
    file.password = read_wrapped(doc, "password");
    file.recovery = read_wrapped(doc, "recovery");
  } catch (const util::JsonError& e) {
    throw AppError::serialization(e.what());
  }
  // Comes after the fields are read, so only a file that has the version 1 shape gets as far as
  // this message.
  if (file.version != 1) {
    throw AppError::key_file("unsupported version " + std::to_string(file.version));
  }
  return file;
}

std::string render_key_file(const KeyFile& file) {
  // The ordered type keeps insertion order, so the file lists version, kdf, password and recovery
  // in that sequence; plain json would sort the names.
  nlohmann::ordered_json doc;
  doc["version"] = file.version;
  doc["kdf"]["m_cost_kib"] = file.kdf.m_cost_kib;
  doc["kdf"]["t_cost"] = file.kdf.t_cost;
  doc["kdf"]["p_cost"] = file.kdf.p_cost;
  for (const auto& [name, copy] : {std::pair{"password", &file.password},
                                   std::pair{"recovery", &file.recovery}}) {
    doc[name]["salt"] = copy->salt;
    doc[name]["nonce"] = copy->nonce;
    doc[name]["wrapped_key"] = copy->wrapped_key;
  }
  try {
    // dump throws when a string is not valid UTF-8, which is turned into the module's own error.
    return doc.dump(2);
  } catch (const nlohmann::json::exception& e) {
    throw AppError::serialization(e.what());
  }
}

void write_key_file(const KeyFile& file, const std::filesystem::path& path) {
  // The text is rendered in full before the replacement starts, so a rendering failure leaves the
  // existing file untouched.
  util::replace_via_tmp(path, render_key_file(file));
}

WrappedKey wrap_database_key(std::span<const std::uint8_t, 32> database_key,
                             std::span<const std::uint8_t> secret, const KdfParams& params) {
  // Salt and nonce are drawn anew on each call, so wrapping the same key under the same password
  // twice gives different texts.
  const auto salt = random_bytes<16>();
  const auto nonce = random_bytes<24>();
  util::SecretBytes kek = derive_kek(secret, salt, params);
  const std::vector<std::uint8_t> sealed =
      util::aead_seal(std::span<const std::uint8_t, 32>(kek.data(), 32), nonce, database_key,
                      label_bytes());
  return WrappedKey{util::to_base64(salt), util::to_base64(nonce), util::to_base64(sealed)};
}

// An empty result means that the seal did not open, normally because of a wrong secret; the caller
// chooses which error that is. Damage that can be recognised by form throws instead.
std::optional<util::SecretBytes> unwrap_database_key(const WrappedKey& wrapped,
                                                     std::span<const std::uint8_t> secret,
                                                     const KdfParams& params) {
  const auto salt = util::from_base64(wrapped.salt);
  if (!salt) throw AppError::key_file("invalid base64");
  const auto nonce = util::from_base64(wrapped.nonce);
  if (!nonce) throw AppError::key_file("invalid base64");
  const auto sealed = util::from_base64(wrapped.wrapped_key);
  if (!sealed) throw AppError::key_file("invalid base64");
  // Must hold before the fixed 24-byte span is built below, which does not check the length
  // itself.
  if (nonce->size() != 24) throw AppError::key_file("invalid nonce");
  // These numbers come from the file, so they are capped before Argon2 allocates memory and spends
  // time according to them.
  if (params.m_cost_kib > kMaxMemoryKib || params.t_cost > kMaxPasses ||
      params.p_cost > kMaxLanes) {
    throw AppError::key_file("kdf parameters out of bounds");
  }

  util::SecretBytes kek = derive_kek(secret, *salt, params);
  std::optional<util::SecretBytes> plain =
      util::aead_open(std::span<const std::uint8_t, 32>(kek.data(), 32),
                      std::span<const std::uint8_t, 24>(nonce->data(), 24), *sealed, label_bytes());
  if (!plain) return std::nullopt;
  // The seal opened, so the secret was right, but callers build 32-byte spans from this key and
  // need exactly that length.
  if (plain->size() != 32) throw AppError::key_file("bad key length");
  return plain;
}

util::SecretBytes unwrap_key_with_password(const KeyFile& file, std::string_view password) {
  // Uses the file's password copy together with the kdf block that both copies share. The password
  // bytes are viewed in place, so no second copy is left to wipe.
  std::optional<util::SecretBytes> key = unwrap_database_key(
      file.password,
      {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, file.kdf);
  if (!key) throw AppError::invalid_password();
  // Moves the key out of the optional; returning *key directly would ask for a copy of the secret.
  return std::move(*key);
}

}  // namespace pendrel::keys
