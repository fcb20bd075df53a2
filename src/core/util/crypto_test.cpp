/*
 * Exercises sealing, opening and hashing with fixed keys and nonces, which make the results
 * repeatable. The sizes tried sit one byte either side of what the functions accept.
 */
#include "core/util/crypto.h"

#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::util {
namespace {

// Borrows the characters without copying, so the text must outlive the span; the string literals
// used here do.
std::span<const std::uint8_t> as_span(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(Aead, SealAndOpenAgreeAndTheAssociatedDataIsBound) {
  std::array<std::uint8_t, 32> key{};
  key.fill(7);
  std::array<std::uint8_t, 24> nonce{};
  nonce.fill(9);
  const auto sealed = aead_seal(key, nonce, as_span("hello"), as_span("label"));
  EXPECT_EQ(sealed.size(), 5u + 16u);
  auto opened = aead_open(key, nonce, sealed, as_span("label"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->view(), "hello");
  EXPECT_FALSE(aead_open(key, nonce, sealed, as_span("other")));
  // 15 bytes cannot even hold the 16-byte tag, so this is refused by length before any decryption.
  EXPECT_FALSE(aead_open(key, nonce, std::span(sealed).first(15), as_span("label")));
}

// The buffer forms never write past what the caller offers: too little room is refused before
// any byte is written, whatever the library would do with it.
TEST(Aead, BufferFormsRefuseTooLittleRoom) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 24> nonce{};
  // One byte short of the 21 that "hello" and its tag need.
  std::vector<std::uint8_t> small(5 + 15);
  EXPECT_THROW(aead_seal_into(key, nonce, as_span("hello"), {}, small), AppError);

  const auto sealed = aead_seal(key, nonce, as_span("hello"), {});
  std::vector<std::uint8_t> room(4);
  EXPECT_FALSE(aead_open_into(key, nonce, sealed, {}, room));
  // Exactly the plaintext's length is enough: opening needs no room for the tag.
  room.resize(5);
  EXPECT_EQ(aead_open_into(key, nonce, sealed, {}, room), 5u);
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace pendrel::util
