/*
 * Checks the hasher against a JSON file of known answers, and the hex helpers against small
 * literals. For each input length, the three modes hash the same bytes, and each result is read
 * three ways: in full, as the 32-byte digest, and from an offset.
 */
#include "core/util/hash.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "core/util/encoding.h"
#include "testing/temp_dir.h"

namespace pendrel::util {
namespace {

// The official BLAKE3 vectors: every input length, in the three modes, with extended outputs.
TEST(Blake3, OfficialTestVectors) {
  auto doc = nlohmann::json::parse(testing::read_file(testing::shared_data_dir() / "blake3-test-vectors.json"));
  std::string key_text = doc.at("key");
  // Must stop the test on a mismatch: the copy below writes into a fixed array of 32 bytes.
  ASSERT_EQ(key_text.size(), 32u);
  std::array<std::uint8_t, 32> key;
  std::copy(key_text.begin(), key_text.end(), key.begin());
  std::string context = doc.at("context_string");

  ASSERT_FALSE(doc.at("cases").empty());
  for (const auto& c : doc.at("cases")) {
    std::size_t len = c.at("input_len");
    std::vector<std::uint8_t> input(len);
    // The input counts 0 to 250 and starts over, so byte 251 is 0 again.
    for (std::size_t i = 0; i < len; ++i) input[i] = static_cast<std::uint8_t>(i % 251);

    struct Mode {
      const char* field;
      Blake3 hasher;
    };
    Mode modes[] = {{"hash", Blake3()}, {"keyed_hash", Blake3::keyed(key)},
                    {"derive_key", Blake3::derive_key(context)}};
    for (Mode& m : modes) {
      std::string expected = c.at(m.field);
      m.hasher.update(input);
      std::vector<std::uint8_t> out(expected.size() / 2);
      m.hasher.finalize(out);
      EXPECT_EQ(to_hex(out), expected) << m.field << " of " << len << " bytes";
      // 32 bytes are 64 hex digits; the earlier finalize left the state as it was.
      EXPECT_EQ(to_hex(m.hasher.finalize()), expected.substr(0, 64)) << m.field << " of " << len;
      // the output stream read from an offset continues where the short read ended
      std::vector<std::uint8_t> tail(out.size() - 32);
      m.hasher.finalize(tail, 32);
      EXPECT_EQ(to_hex(tail), expected.substr(64)) << m.field << " seek, " << len << " bytes";
    }
  }
}

TEST(Hex, RoundTripAndRefusals) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x7f, 0xab, 0xff};
  EXPECT_EQ(to_hex(bytes), "007fabff");
  EXPECT_EQ(from_hex("007FabFF"), bytes);
  EXPECT_EQ(from_hex("abc"), std::nullopt);
  EXPECT_EQ(from_hex("zz"), std::nullopt);
  // Empty text decodes to an empty vector, which differs from the nullopt of refused text.
  EXPECT_EQ(from_hex(""), std::vector<std::uint8_t>{});
}

}  // namespace
}  // namespace pendrel::util
