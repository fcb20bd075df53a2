// The updater's release answer: the envelope with its signature check, and, signed here with a
// key of the target's own, the manifest behind it. A manifest that reads gives a version that
// compares with the running one.
#include <sodium.h>

#include <cstring>

#include <nlohmann/json.hpp>

#include "platform/updater/updater.h"
#include "fuzz_support.h"

using namespace pendrel;

namespace {

struct Keys {
  std::array<unsigned char, 32> public_key{};
  std::array<unsigned char, 64> secret_key{};
  Keys() {
    if (sodium_init() < 0) std::abort();
    std::array<unsigned char, 32> seed{};
    seed.fill(7);
    crypto_sign_seed_keypair(public_key.data(), secret_key.data(), seed.data());
  }
};

void read(std::string_view envelope, const std::array<unsigned char, 32>& key) {
  try {
    auto release = updater::read_envelope(envelope, key);
    FUZZ_CHECK(updater::compare_versions(release.version, "1.1.1").has_value());
  } catch (const updater::UpdateError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Keys keys;
  auto text = fuzz::text(data, size);
  read(text, keys.public_key);

  // The input as a manifest under a good signature.
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, data, size, keys.secret_key.data());
  std::string signature_b64(sodium_base64_encoded_len(signature.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(signature_b64.data(), signature_b64.size(), signature.data(), signature.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  signature_b64.resize(std::strlen(signature_b64.c_str()));
  nlohmann::json envelope = {{"manifest", std::string(text)}, {"signature", signature_b64}};
  std::string envelope_text;
  try {
    envelope_text = envelope.dump();
  } catch (const nlohmann::json::exception&) {
    return 0;  // a manifest that is not UTF-8 cannot be carried in JSON
  }
  read(envelope_text, keys.public_key);
  return 0;
}
