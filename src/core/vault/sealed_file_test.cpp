/*
 * Checks the sealed file format end to end: bytes are sealed into a temporary folder, reopened,
 * and compared by content, size and error kind. The helpers at the top are shared: seal writes a
 * blob and returns its digest, span32 adapts keys, and error_kind turns a thrown AppError into a
 * value to compare. A blob is a 40-byte header followed by segments of up to 65536 plaintext
 * bytes, each with a 16-byte tag, and the literal offsets below rest on that layout. The later
 * tests cover misbehaving sources, wrapped keys and blob names.
 */
#include "core/vault/sealed_file.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <limits>
#include <random>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "testing/temp_dir.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;
using pendrel::testing::read_file;
using pendrel::testing::TempDir;
using pendrel::testing::write_file;

// A fixed seed gives the same bytes on each run, so a failure can be repeated. The noise also
// makes segments differ from one another, which the swap and range tests depend on.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, unsigned seed = 7) {
  std::vector<std::uint8_t> bytes(size);
  std::mt19937 gen(seed);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(gen());
  return bytes;
}

// The span only points into the key, which must hold at least 32 bytes and outlive it. A
// temporary, as in span32(new_file_key()), works because it lives until the end of the full call
// expression.
std::span<const std::uint8_t, 32> span32(const util::SecretBytes& key) {
  return std::span<const std::uint8_t, 32>(key.data(), 32);
}

// The announced size is the real size of the bytes, so this helper never provokes the
// changed-source error; tests for that call seal_stream directly.
std::string seal(const fs::path& path, std::span<const std::uint8_t> plain, const util::SecretBytes& key) {
  MemorySource source(plain);
  return seal_stream(source, plain.size(), span32(key), path);
}

// Only AppError is turned into a kind; an exception of another type passes through to the caller.
AppError::Kind error_kind(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const AppError& e) {
    return e.kind();
  }
  ADD_FAILURE() << "no error";
  // Reached only after the failure is recorded, so this value merely satisfies the return type and
  // the test fails whatever it is compared with.
  return AppError::Kind::NotSetUp;
}

std::vector<std::uint8_t> read_all(SealedFile& file) { return vault_read_range(file, 0, file.length()); }

class SealedSizes : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SealedSizes, RoundTripKeepsBytesDigestAndExactFileSize) {
  TempDir dir;
  const std::size_t size = GetParam();
  const auto plain = pattern_bytes(size);
  const auto key = new_file_key();
  const std::string digest = seal(dir / "blob", plain, key);

  EXPECT_EQ(digest, util::to_hex(util::blake3(plain)));
  // Rounding up would give 0 for an empty plaintext, yet an empty blob still has one segment made
  // of a tag alone. 65536 bytes give 1 segment and 65537 give 2.
  const std::uint64_t segments = size == 0 ? 1 : (size + 65535) / 65536;
  EXPECT_EQ(fs::file_size(dir / "blob"), 40 + size + 16 * segments);

  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  EXPECT_EQ(file.length(), size);
  EXPECT_EQ(file.segments(), segments);
  EXPECT_EQ(read_all(file), plain);

  // The digest returned by sealing is what lets the export pass its final check, so this also
  // proves that both sides hash the plaintext and not the sealed bytes.
  decrypt_sealed_to_file(file, dir / "out.bin", digest);
  EXPECT_EQ(read_file(dir / "out.bin"), std::string(plain.begin(), plain.end()));
}

// The values sit on either side of a segment border; the last one fills 48 segments and leaves
// 12345 bytes for a 49th.
INSTANTIATE_TEST_SUITE_P(Lengths, SealedSizes,
                         ::testing::Values(0, 1, 65535, 65536, 65537, 3 * 1024 * 1024 + 12345));

TEST(SealedFile, ExactBlobSizesAtTheSegmentBorders) {
  // Written out as numbers so that they do not share a formula with the code: 40 + 0 + 16 = 56, 40
  // + 65536 + 16 = 65592, and 40 + 65537 + 2 * 16 = 65609.
  EXPECT_EQ(sealed_size(0), 56u);
  EXPECT_EQ(sealed_size(65536), 65592u);
  EXPECT_EQ(sealed_size(65537), 65609u);
  EXPECT_EQ(segment_count(65536), 1u);
  EXPECT_EQ(segment_count(65537), 2u);
}

TEST(SealedFile, HeaderHoldsMagicVersionLengthAndZeroReservedBytes) {
  TempDir dir;
  const auto key = new_file_key();
  seal(dir / "blob", pattern_bytes(70000), key);
  const std::string bytes = read_file(dir / "blob");
  // The explicit length 8 is needed because a string built from the literal alone would stop at
  // the first zero byte.
  EXPECT_EQ(bytes.substr(0, 8), std::string("PNV1\x00\x01\x00\x00", 8));
  // The plaintext length is stored big-endian: 70000 is 0x11170, so the last three bytes are 01 11
  // 70.
  EXPECT_EQ(bytes.substr(24, 8), std::string("\x00\x00\x00\x00\x00\x01\x11\x70", 8));
  EXPECT_EQ(bytes.substr(32, 8), std::string(8, '\0'));
}

TEST(SealedFile, TwoSealsOfTheSameBytesDifferInNoncePrefix) {
  TempDir dir;
  const auto key = new_file_key();
  const auto plain = pattern_bytes(100);
  seal(dir / "a", plain, key);
  seal(dir / "b", plain, key);
  // Bytes 8 to 23 of the header are the nonce prefix. It must be fresh for each seal, because
  // repeating a nonce under one key breaks the encryption.
  EXPECT_NE(read_file(dir / "a").substr(8, 16), read_file(dir / "b").substr(8, 16));
}

// Every class of damage is detected, either when opening or when reading the segments.
struct Tamper {
  // Also used as the test's name suffix, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // Edits the whole blob in memory, header included, before it is written back.
  std::function<void(std::string&)> change;
  // True when the header or file size alone gives the damage away; false when it shows only once a
  // segment is decrypted.
  bool refused_at_open;
};

class SealedTamper : public ::testing::TestWithParam<Tamper> {};

TEST_P(SealedTamper, IsDetectedAsCrypto) {
  TempDir dir;
  const auto key = new_file_key();
  const auto plain = pattern_bytes(3 * 65536 + 100);  // four segments
  seal(dir / "blob", plain, key);
  std::string bytes = read_file(dir / "blob");
  GetParam().change(bytes);
  write_file(dir / "blob", bytes);

  if (GetParam().refused_at_open) {
    EXPECT_EQ(error_kind([&] { open_sealed_file(dir / "blob", key.clone()); }), AppError::Kind::Crypto);
    return;
  }
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  EXPECT_EQ(error_kind([&] { read_all(file); }), AppError::Kind::Crypto);
  // The correct digest is passed, so the refusal has to come from the damaged segments and not
  // from a digest mismatch. The same handle is used again after the failed read.
  EXPECT_EQ(error_kind([&] { decrypt_sealed_to_file(file, dir / "out", util::to_hex(util::blake3(plain))); }),
            AppError::Kind::Crypto);
  EXPECT_FALSE(fs::exists(dir / "out"));
}

// A full segment on disk: 65536 bytes of ciphertext plus the 16-byte tag. Segment i therefore
// starts at 40 + i * 65552.
constexpr std::size_t kSeg = 65552;
std::string segment(const std::string& b, int i) { return b.substr(40 + i * kSeg, kSeg); }

// Damage that makes the file size disagree with the header's length is refused at opening:
// flipping the low length bit turns 196708 into 196709, one byte more than the file holds. A
// changed nonce prefix or reserved byte leaves the size right, so opening succeeds and the
// segments must fail.
INSTANTIATE_TEST_SUITE_P(
    Damage, SealedTamper,
    ::testing::Values(
        Tamper{"magic", [](std::string& b) { b[0] = 'X'; }, true},
        Tamper{"version", [](std::string& b) { b[5] = 2; }, true},
        Tamper{"nonce_prefix", [](std::string& b) { b[12] ^= 1; }, false},
        Tamper{"length", [](std::string& b) { b[31] ^= 1; }, true},
        Tamper{"reserved_byte", [](std::string& b) { b[35] = 1; }, false},
        Tamper{"segment_byte", [](std::string& b) { b[40 + kSeg + 500] ^= 0x80; }, false},
        Tamper{"tag_byte", [](std::string& b) { b[b.size() - 1] ^= 1; }, false},
        Tamper{"truncated_by_one", [](std::string& b) { b.pop_back(); }, true},
        Tamper{"one_byte_appended", [](std::string& b) { b.push_back('x'); }, true},
        Tamper{"segment_appended", [](std::string& b) { b += segment(b, 1); }, true},
        Tamper{"segments_swapped",
               [](std::string& b) {
                 // Both copies are taken before the first replace overwrites segment 0. The two
                 // are equally long, so the file size stays valid and only the order is wrong.
                 const std::string s0 = segment(b, 0), s1 = segment(b, 1);
                 b.replace(40, kSeg, s1);
                 b.replace(40 + kSeg, kSeg, s0);
               },
               false},
        Tamper{"last_segment_cut_and_length_fixed",
               [](std::string& b) {
                 // The cut file is 40 + 3 * 65552 = 196696 bytes, exactly what a length of 196608
                 // calls for. Opening therefore finds nothing amiss, and the missing end must be
                 // noticed from the segments.
                 b.resize(40 + 3 * kSeg);
                 const std::uint64_t l = 3 * 65536;
                 for (int i = 0; i < 8; ++i) b[24 + i] = static_cast<char>((l >> (56 - 8 * i)) & 0xff);
               },
               false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SealedFile, WrongKeyOpensButEverySegmentFails) {
  TempDir dir;
  const auto key = new_file_key();
  seal(dir / "blob", pattern_bytes(10), key);
  // Opening does not test the key; a wrong one shows only when a tag is checked. Ten bytes fit in
  // segment 0, so that is the whole content.
  SealedFile file = open_sealed_file(dir / "blob", new_file_key());
  EXPECT_EQ(error_kind([&] { open_segment(file, 0); }), AppError::Kind::Crypto);
}

TEST(SealedFile, MissingFileIsIoAndShortFileIsCrypto) {
  TempDir dir;
  EXPECT_EQ(error_kind([&] { open_sealed_file(dir / "none", new_file_key()); }), AppError::Kind::Io);
  // Four bytes are fewer than the 40-byte header, so even a correct magic is not enough.
  write_file(dir / "short", "PNV1");
  EXPECT_EQ(error_kind([&] { open_sealed_file(dir / "short", new_file_key()); }), AppError::Kind::Crypto);
}

TEST(SealedFile, OnlyARegularFileIsOpenedAndAPipeNeverWaits) {
  TempDir dir;
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directory(dir / "folder");
  // The link leads to a character device that opens without error and yields endless zeros, so a
  // successful open alone does not prove a regular file.
  fs::create_symlink("/dev/zero", dir / "device");
  for (const char* name : {"pipe", "folder", "device"}) {
    SCOPED_TRACE(name);
    // Opening a pipe for reading normally blocks until a writer appears, so the attempt runs on
    // its own thread where the test can time it.
    auto opening = std::async(std::launch::async, [&] {
      return error_kind([&] { open_sealed_file(dir / name, new_file_key()); });
    });
    if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      // Let a waiting open go before failing.
      const int writer = ::open((dir / name).c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "opening waited";
    }
    EXPECT_EQ(opening.get(), AppError::Kind::Io);
  }
}

TEST(SealedFile, RangeReadsClipAndCrossSegmentBorders) {
  TempDir dir;
  const auto key = new_file_key();
  const auto plain = pattern_bytes(200000);
  seal(dir / "blob", plain, key);
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  auto slice = [&](std::size_t from, std::size_t to) {
    return std::vector<std::uint8_t>(plain.begin() + from, plain.begin() + to);
  };
  EXPECT_EQ(vault_read_range(file, 65530, 12), slice(65530, 65542));           // across one border
  // The range ends at 131073, so it takes the last byte of segment 0, all of segment 1 and the
  // first byte of segment 2.
  EXPECT_EQ(vault_read_range(file, 65535, 65538), slice(65535, 131073));       // three segments
  EXPECT_EQ(vault_read_range(file, 131072, 65536), slice(131072, 196608));     // exactly one segment
  EXPECT_EQ(vault_read_range(file, 199990, 1000), slice(199990, 200000));      // clipped to L
  // Offset plus length would wrap around to 4 in 64 bits, so clipping has to avoid that plain sum.
  EXPECT_EQ(vault_read_range(file, 5, std::numeric_limits<std::uint64_t>::max()), slice(5, 200000));
  EXPECT_TRUE(vault_read_range(file, 200000, 10).empty());
  // A start at or past the end gives an empty result and no error.
  EXPECT_TRUE(vault_read_range(file, 300000, 10).empty());
  EXPECT_TRUE(vault_read_range(file, 10, 0).empty());
}

TEST(SealedFile, EmptyPlaintextReadsAsNothing) {
  TempDir dir;
  const auto key = new_file_key();
  seal(dir / "blob", {}, key);
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  EXPECT_TRUE(open_segment(file, 0).empty());
  EXPECT_TRUE(vault_read_range(file, 0, 100).empty());
  // An index past the last segment is a caller's mistake, hence Validation and not Crypto, which
  // stands for damaged data.
  EXPECT_EQ(error_kind([&] { open_segment(file, 1); }), AppError::Kind::Validation);
}

TEST(DecryptToFile, DigestMismatchLeavesNothingAndKeepsAnExistingDestination) {
  TempDir dir;
  const auto key = new_file_key();
  seal(dir / "blob", pattern_bytes(150000), key);
  fs::create_directory(dir / "out");
  write_file(dir / "out" / "copy.pdf", "older copy");
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  // Sixty-four zeros have the form of a digest but do not match, so every segment decrypts and
  // only the final comparison fails.
  EXPECT_EQ(error_kind([&] { decrypt_sealed_to_file(file, dir / "out" / "copy.pdf", std::string(64, '0')); }),
            AppError::Kind::Crypto);
  EXPECT_EQ(read_file(dir / "out" / "copy.pdf"), "older copy");
  // A count of one shows that no temporary file stays behind beside the old copy.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1);
}

TEST(DecryptToFile, ReplacesTheDestinationOnlyWhenVerified) {
  TempDir dir;
  const auto key = new_file_key();
  const auto plain = pattern_bytes(70000);
  const std::string digest = seal(dir / "blob", plain, key);
  write_file(dir / "copy.bin", "older copy");
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  decrypt_sealed_to_file(file, dir / "copy.bin", digest);
  EXPECT_EQ(fs::file_size(dir / "copy.bin"), plain.size());

  // A name at the file system's 255-byte limit leaves no room to grow a temporary name from it.
  const std::string longest = std::string(251, 'n') + ".pdf";
  decrypt_sealed_to_file(file, dir / longest, digest);
  EXPECT_EQ(fs::file_size(dir / longest), plain.size());
}

TEST(DecryptToFile, UnwritableFolderIsIo) {
  TempDir dir;
  const auto key = new_file_key();
  const std::string digest = seal(dir / "blob", pattern_bytes(10), key);
  SealedFile file = open_sealed_file(dir / "blob", key.clone());
  // The parent folder does not exist, and the export is expected to report that without creating
  // it.
  EXPECT_EQ(error_kind([&] { decrypt_sealed_to_file(file, dir / "missing" / "copy.bin", digest); }),
            AppError::Kind::Io);
}

// A source that gives a different number of bytes than announced.
class CountingSource : public ByteSource {
 public:
  CountingSource(std::size_t total, bool fail_at_end = false) : total_(total), fail_(fail_at_end) {}
  std::size_t read(std::span<std::uint8_t> buffer) override {
    // With fail_ set, the end of the data is an exception instead of a read of 0, which reveals
    // whether the caller reads once more.
    if (done_ == total_ && fail_) throw AppError::io("device gone");
    const std::size_t n = std::min(buffer.size(), total_ - done_);
    std::fill_n(buffer.data(), n, 0x5a);
    done_ += n;
    return n;
  }

 private:
  std::size_t total_, done_ = 0;
  bool fail_;
};

TEST(SealStream, SourceThatShrankOrGrewIsFileChangedWhileImporting) {
  TempDir dir;
  const auto key = new_file_key();
  // 100000 falls short of the announced 131072 and 140000 exceeds it. The third source is
  // announced as 131071, so it is too long by a single byte that ends exactly on a segment border.
  for (std::size_t actual : {std::size_t{100000}, std::size_t{140000}, std::size_t{131072}}) {
    CountingSource source(actual);
    try {
      seal_stream(source, 131072 - (actual == 131072 ? 1 : 0), span32(key), dir / "blob");
      ADD_FAILURE() << actual;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Validation);
      EXPECT_EQ(e.text(), "file changed while importing");
    }
  }
  // The source throws on a read after its 100 bytes, so Validation is expected only if the short
  // count settles the matter first.
  CountingSource failing(100, true);
  EXPECT_EQ(error_kind([&] { seal_stream(failing, 200, span32(key), dir / "blob"); }), AppError::Kind::Validation);
  // All 100 announced bytes arrive, and the error comes from the extra read that looks for growth.
  // It must surface as Io, not pass for a normal end.
  CountingSource failing_after(100, true);
  EXPECT_EQ(error_kind([&] { seal_stream(failing_after, 100, span32(key), dir / "blob"); }), AppError::Kind::Io);
}

TEST(FileKeyWrapping, RoundTripsAsNinetySixCharacters) {
  const auto db_key = new_file_key();
  const auto key = new_file_key();
  const std::string wrapped = new_wrapped_file_key(span32(key), span32(db_key));
  // A 24-byte nonce, the 32-byte key and a 16-byte tag make 72 bytes, which base64 turns into 96
  // characters.
  EXPECT_EQ(wrapped.size(), 96u);
  const auto back = unwrap_file_key(wrapped, span32(db_key));
  EXPECT_TRUE(std::equal(back.span().begin(), back.span().end(), key.span().begin(), key.span().end()));
  EXPECT_NE(wrapped, new_wrapped_file_key(span32(key), span32(db_key)));
}

TEST(FileKeyWrapping, RefusesEverythingButTheExactWrappedForm) {
  const auto db_key = new_file_key();
  const auto key = new_file_key();
  std::string wrapped = new_wrapped_file_key(span32(key), span32(db_key));
  auto kind = [&](const std::string& text) { return error_kind([&] { unwrap_file_key(text, span32(db_key)); }); };

  EXPECT_EQ(error_kind([&] { unwrap_file_key(wrapped, span32(new_file_key())); }), AppError::Kind::Crypto);
  std::string changed = wrapped;
  // Swapping in another base64 letter keeps the text decodable, so the refusal comes from
  // authentication. Character 50 falls within the encrypted key, past the nonce.
  changed[50] = changed[50] == 'A' ? 'B' : 'A';
  EXPECT_EQ(kind(changed), AppError::Kind::Crypto);
  EXPECT_EQ(kind(wrapped.substr(0, 94)), AppError::Kind::Crypto);       // not base64 any more
  // Decodes cleanly but holds only as many bytes as the nonce, with no ciphertext or tag behind
  // it.
  EXPECT_EQ(kind(util::to_base64(std::vector<std::uint8_t>(24, 1))), AppError::Kind::Crypto);
  EXPECT_EQ(kind(""), AppError::Kind::Crypto);

  // A correctly sealed key of 31 bytes under the file-key label is still refused.
  std::vector<std::uint8_t> out(24 + 31 + 16);
  randombytes_buf(out.data(), 24);
  // The label is authenticated with the key. If it differed from the one used for unwrapping, the
  // tag would fail and the key length would never be tested.
  const std::string_view label = "pendrel-file-key-v1";
  unsigned long long len = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data() + 24, &len, key.data(), 31,
                                             reinterpret_cast<const unsigned char*>(label.data()), label.size(),
                                             nullptr, out.data(), db_key.data());
  EXPECT_EQ(kind(util::to_base64(out)), AppError::Kind::Crypto);
}

TEST(BlobNames, OnlyThirtyTwoLowerCaseHexCharactersAreValid) {
  const std::string name = new_blob_name();
  EXPECT_TRUE(is_valid_blob_name(name));
  EXPECT_NE(name, new_blob_name());
  // Several of these are exactly 32 characters long and fail on one character alone: upper case, a
  // leading slash or a trailing newline. Others are one character short or long.
  for (const char* bad : {"", "../../../../etc/passwd", "0123456789ABCDEF0123456789abcdef",
                          "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef0",
                          "/123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcde\n"}) {
    EXPECT_FALSE(is_valid_blob_name(bad)) << bad;
  }
  // The first two characters name the subfolder. The short name shows that building a path does
  // not enforce the 32-character rule.
  EXPECT_EQ(vault_blob_path("/data/vault", "3fa0"), fs::path("/data/vault/3f/3fa0"));
}

}  // namespace
}  // namespace pendrel::vault
