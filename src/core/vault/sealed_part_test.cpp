/*
 * Seals parts into a temporary folder with seal_part, then takes the stored bytes apart by hand to
 * check them. read_part splits a file into its JSON header and sealed body, unwraps the part's own
 * key from the header with the database key, and opens the body with it. The tests compare what
 * comes out with what went in: the header's order and replaced fields, an empty plaintext, and two
 * parts of the same bytes. The last one makes sealing fail and expects an empty folder.
 */
#include "core/vault/sealed_part.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/vault/sealed_file.h"
#include "testing/temp_dir.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

SealedPartHeader sample_header() {
  SealedPartHeader h;
  h.format = "pendrel-changes";
  h.version = 1;
  h.schema_version = 12;
  h.app_version = "1.1.1";
  h.device = "device-1";
  h.created_at = "2026-01-05T10:00:00Z";
  h.full = true;
  h.records = 3;
  h.base_seq = -1;
  // Neither text could pass for a real value: a seal_part that kept them would fail the length
  // check on the key and the digest comparison in the first test.
  h.key = "caller's value is replaced";
  h.blake3 = "so is this";
  return h;
}

struct ReadPart {
  nlohmann::ordered_json header;
  std::string body;        // the sealed body as stored
  std::string plaintext;   // opened with the unwrapped key
};

// Reads a part the way the change-set reader does.
ReadPart read_part(const fs::path& path, std::span<const std::uint8_t, 32> db_key, const TempDir& dir) {
  const std::string bytes = read_file(path);
  EXPECT_EQ(bytes.substr(0, 4), "PNS1");
  // The header's length is big-endian: bytes 00 00 01 2C give 300, so the header is bytes 8 to 307
  // and the body starts at 308. Each char goes through uint8_t first, because a signed char of
  // 0x80 or more would widen with its upper bits set.
  const std::uint32_t j = (std::uint32_t(std::uint8_t(bytes[4])) << 24) | (std::uint32_t(std::uint8_t(bytes[5])) << 16) |
                          (std::uint32_t(std::uint8_t(bytes[6])) << 8) | std::uint8_t(bytes[7]);
  ReadPart part;
  part.header = nlohmann::ordered_json::parse(bytes.substr(8, j));
  part.body = bytes.substr(8 + j);
  // open_sealed_file takes a path, so the body needs a file of its own. Later calls with the same
  // dir reuse the name, so ReadPart keeps copies of the body and the plaintext.
  write_file(dir / "body", part.body);
  SealedFile file = open_sealed_file(dir / "body", unwrap_file_key(part.header["key"].get<std::string>(), db_key));
  const auto plain = vault_read_range(file, 0, file.length());
  part.plaintext.assign(plain.begin(), plain.end());
  return part;
}

TEST(SealPart, WritesHeaderInFixedOrderAndABodyThatOpensWithTheWrappedKey) {
  TempDir dir;
  const auto db_key = new_file_key();
  // Two full 64 KiB segments and a third of 18928 bytes, so the round trip crosses segment
  // boundaries.
  const std::string plain(150000, 'c');
  seal_part(dir / "changes.out", sample_header(),
            {reinterpret_cast<const std::uint8_t*>(plain.data()), plain.size()},
            std::span<const std::uint8_t, 32>(db_key.data(), 32));

  ReadPart part = read_part(dir / "changes.out", std::span<const std::uint8_t, 32>(db_key.data(), 32), dir);
  std::vector<std::string> keys;
  for (const auto& [k, v] : part.header.items()) keys.push_back(k);
  // The order seen here is the one in the file, since ordered_json keeps keys as parsed; plain
  // json would sort them and hide a change.
  EXPECT_EQ(keys, (std::vector<std::string>{"format", "version", "schema_version", "app_version", "device",
                                            "created_at", "full", "records", "base_seq", "key", "blake3"}));
  EXPECT_EQ(part.header["base_seq"], -1);
  EXPECT_EQ(part.header["key"].get<std::string>().size(), 96u);
  EXPECT_EQ(part.header["blake3"], util::to_hex(util::blake3(plain)));
  EXPECT_EQ(part.plaintext, plain);
  // dump() writes no spaces, so a header stored with any other spacing would not match its own
  // re-serialised text.
  EXPECT_EQ(read_file(dir / "changes.out").substr(8, part.header.dump().size()), part.header.dump());  // compact

  EXPECT_FALSE(fs::exists(dir / "changes.part"));
  EXPECT_FALSE(fs::exists(dir / "changes.sealing"));
}

TEST(SealPart, EmptyPlaintextHasAFiftySixByteBody) {
  TempDir dir;
  const auto db_key = new_file_key();
  seal_part(dir / "changes.out", sample_header(), {}, std::span<const std::uint8_t, 32>(db_key.data(), 32));
  ReadPart part = read_part(dir / "changes.out", std::span<const std::uint8_t, 32>(db_key.data(), 32), dir);
  EXPECT_EQ(part.body.size(), 56u);
  // The digest covers the plaintext, not the sealed body, so for no input it is BLAKE3's fixed
  // digest of nothing, whatever the random keys are.
  EXPECT_EQ(part.header["blake3"], "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262");
}

TEST(SealPart, TwoPartsOfTheSameBytesShareOnlyTheDigest) {
  TempDir dir;
  const auto db_key = new_file_key();
  const auto k = std::span<const std::uint8_t, 32>(db_key.data(), 32);
  const std::vector<std::uint8_t> plain(1000, 9);
  seal_part(dir / "a.out", sample_header(), plain, k);
  seal_part(dir / "b.out", sample_header(), plain, k);
  ReadPart a = read_part(dir / "a.out", k, dir);
  ReadPart b = read_part(dir / "b.out", k, dir);
  EXPECT_EQ(a.header["blake3"], b.header["blake3"]);
  const std::string ka = a.header["key"], kb = b.header["key"];
  EXPECT_NE(ka.substr(0, 32), kb.substr(0, 32));  // the wrapping nonces
  EXPECT_NE(unwrap_file_key(ka, k).view(), unwrap_file_key(kb, k).view());  // the part keys
  // Equal plaintext under the same database key must not show as equal bodies, so two separate
  // ranges of the body are compared.
  EXPECT_NE(a.body.substr(8, 16), b.body.substr(8, 16));
  EXPECT_NE(a.body.substr(40), b.body.substr(40));
}

TEST(SealPart, TextThatIsNotUtf8IsSerializationAndLeavesNoWorkFiles) {
  TempDir dir;
  const auto db_key = new_file_key();
  SealedPartHeader h = sample_header();
  // The byte 0xFF occurs nowhere in valid UTF-8, so the header cannot be written as JSON.
  h.device = "bad\xff";
  try {
    seal_part(dir / "changes.out", h, {}, std::span<const std::uint8_t, 32>(db_key.data(), 32));
    // Without this, a seal_part that accepted the text would skip the catch block and its check.
    ADD_FAILURE();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Serialization);
  }
  // Checks the whole folder, so the target itself must be missing too, not just the work files.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
}  // namespace pendrel::vault
