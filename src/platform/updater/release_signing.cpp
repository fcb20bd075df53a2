/*
 * Makes Ed25519 keys from a 32-byte seed and signs release manifests with them through libsodium.
 * Only the seed is stored, as one line of base64; the key pair is derived from it again whenever
 * it is needed. Signing hashes the file, writes the manifest as JSON text, signs exactly those
 * bytes and puts text and signature into a second JSON object. That envelope must pass
 * read_envelope before it is returned. Failures detected here are thrown as UpdateError.
 */
#include "platform/updater/release_signing.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/updater/updater.h"

namespace pendrel::updater {
namespace {

void ensure_sodium() {
  // sodium_init answers 1 when the library is already set up, so repeated calls are fine and only
  // a negative result is a failure.
  if (sodium_init() < 0) throw UpdateError("the cryptography library could not start");
}

std::string to_base64(const unsigned char* data, std::size_t size) {
  std::string out(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the terminator, which is cut off here: 32 bytes need 45 characters
  // of room and leave a string of 44.
  out.resize(std::strlen(out.c_str()));
  return out;
}

// The Ed25519 key pair of a seed; the secret half is wiped when it goes.
struct KeyPair {
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> public_key{};
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret_key{};
  KeyPair() = default;
  // Not copyable, since each copy would be one more place that holds the secret key.
  KeyPair(const KeyPair&) = delete;
  KeyPair& operator=(const KeyPair&) = delete;
  ~KeyPair() { sodium_memzero(secret_key.data(), secret_key.size()); }
};

// Fills the caller's object because KeyPair cannot be copied. Spaces, tabs and line ends in the
// text are ignored. Text that is too short still decodes without an error, so the length is
// compared as well.
void key_pair_of(std::string_view secret_seed, KeyPair& keys) {
  ensure_sodium();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  std::size_t length = 0;
  const bool read = sodium_base642bin(seed.data(), seed.size(), secret_seed.data(), secret_seed.size(), " \t\r\n",
                                      &length, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
                    length == seed.size();
  if (read) crypto_sign_seed_keypair(keys.public_key.data(), keys.secret_key.data(), seed.data());
  // The error is held back until after this wipe, so the buffer is cleared whether or not the text
  // was valid.
  sodium_memzero(seed.data(), seed.size());
  if (!read) throw UpdateError("the signing key is not 32 bytes of base64");
}

}  // namespace

SigningKeys generate_signing_keys() {
  ensure_sodium();
  std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
  randombytes_buf(seed.data(), seed.size());
  SigningKeys out;
  out.secret_seed = to_base64(seed.data(), seed.size());
  sodium_memzero(seed.data(), seed.size());
  // Derived from the text just encoded and not from the raw seed, so it is what public_key_of will
  // give for the saved key.
  out.public_key = public_key_of(out.secret_seed);
  return out;
}

std::string public_key_of(std::string_view secret_seed) {
  KeyPair keys;
  key_pair_of(secret_seed, keys);
  return to_base64(keys.public_key.data(), keys.public_key.size());
}

std::string sign_release(const ReleaseToSign& release, std::string_view file, std::string_view secret_seed) {
  KeyPair keys;
  key_pair_of(secret_seed, keys);

  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(file.data()), file.size());
  // Two digits for each of the 32 bytes and a terminator make 65 characters.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  // The signature covers this exact text. The envelope therefore carries it as a string and not as
  // a nested object, whose bytes could change when written out again. ordered_json keeps the
  // fields in the order given.
  const std::string manifest = nlohmann::ordered_json{{"version", release.version},
                                                      {"date", release.date},
                                                      {"notes", release.notes},
                                                      {"url", release.url},
                                                      {"sha256", hex.data()},
                                                      {"size", static_cast<std::uint64_t>(file.size())}}
                                   .dump();
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(manifest.data()),
                       manifest.size(), keys.secret_key.data());
  std::string envelope =
      nlohmann::ordered_json{{"manifest", manifest}, {"signature", to_base64(signature.data(), signature.size())}}
          .dump();

  // What the updater would refuse is never published: read it back the same way.
  Release read = read_envelope(envelope, keys.public_key);
  // Comparing the decoded digest with the raw one also checks the hexadecimal form.
  if (read.size != file.size() || read.sha256 != digest) throw UpdateError("the signed manifest does not read back");
  return envelope;
}

void write_secret_file(const std::filesystem::path& path, std::string_view secret_seed) {
  // O_EXCL makes the test for an existing file and its creation a single step, so nothing can slip
  // in between. The mode applies from creation on, so there is no moment when other users may read
  // the file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    throw UpdateError("cannot create " + path.string() + ": " + std::strerror(errno) +
                      (errno == EEXIST ? " (a signing key is never replaced)" : ""));
  }
  std::string line(secret_seed);
  line += '\n';
  std::size_t done = 0;
  // A write may take only part of the line, so the next one goes on at `done`. An interrupted call
  // is repeated; any other failure leaves `done` short, which the check below detects.
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const bool written = done == line.size() && ::fsync(fd) == 0;
  sodium_memzero(line.data(), line.size());
  ::close(fd);
  // An incomplete file is removed, because O_EXCL would otherwise refuse the next attempt at the
  // same path.
  if (!written) {
    ::unlink(path.c_str());
    throw UpdateError("cannot write " + path.string());
  }
}

// Only the first line counts, and the trimming lets a file with CRLF line ends work. An empty file
// gives an empty string, which key_pair_of refuses because it decodes to 0 bytes instead of 32.
std::string read_secret_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw UpdateError("cannot read the signing key " + path.string());
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
  return line;
}

}  // namespace pendrel::updater
