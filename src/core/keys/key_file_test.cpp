/*
 * Pins down the keys.json format and the wrapping of the database key. The writer and reader tests
 * go through a temporary folder and compare exact text, whole KeyFile values, or the kind and text
 * of the AppError. The wrapping tests pass a fixed key through wrap_database_key and back, and
 * separate three outcomes: the key, an empty optional when the tag does not verify, and an
 * AppError for bad input. Parameters must match between wrap and unwrap because WrappedKey does
 * not carry them; they sit once per KeyFile and serve both copies.
 */
#include "core/keys/key_file.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>

#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "testing/spanish_reasons.h"
#include "testing/temp_dir.h"

namespace pendrel::keys {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// Small parameters keep the tests fast; one test uses the program's own.
constexpr KdfParams kFast{64, 1, 1};

// Gives 32 different bytes, 0xa0 up to 0xbf, so a truncated, shifted or reordered key cannot
// compare equal to it.
std::array<std::uint8_t, 32> database_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0xa0 + i);
  return key;
}

// Only a view is returned, so the text must outlive it. The callers pass string literals, whose
// terminating zero is not counted.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The wrapped keys are 4 characters long where a real one has 64. That is enough here because the
// reader keeps the base64 texts without decoding them; this value can be rendered and read but not
// unwrapped.
KeyFile sample_file() {
  KeyFile f;
  f.kdf = {65536, 3, 1};
  f.password = {"c2JsnDOngXMyZKg1d5YikY==", "bm1rZ9Nue16mVN5wfaPikt7aD0Gmn82g", "d2s="};
  f.recovery = {"cmVjb3ZlcnlyZWNvdmVyeQ==", "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0", "cms="};
  return f;
}

// Compares every byte, so a change of member order, indentation or a final line end fails here
// even though the reader would still accept the file.
TEST(KeyFileWriter, WritesTheExactIndentedLayout) {
  EXPECT_EQ(render_key_file(sample_file()),
            "{\n"
            "  \"version\": 1,\n"
            "  \"kdf\": {\n"
            "    \"m_cost_kib\": 65536,\n"
            "    \"t_cost\": 3,\n"
            "    \"p_cost\": 1\n"
            "  },\n"
            "  \"password\": {\n"
            "    \"salt\": \"c2JsnDOngXMyZKg1d5YikY==\",\n"
            "    \"nonce\": \"bm1rZ9Nue16mVN5wfaPikt7aD0Gmn82g\",\n"
            "    \"wrapped_key\": \"d2s=\"\n"
            "  },\n"
            "  \"recovery\": {\n"
            "    \"salt\": \"cmVjb3ZlcnlyZWNvdmVyeQ==\",\n"
            "    \"nonce\": \"MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0\",\n"
            "    \"wrapped_key\": \"cms=\"\n"
            "  }\n"
            "}");
}

TEST(KeyFileWriter, RoundTripsThroughAPrivateFile) {
  TempDir dir;
  write_key_file(sample_file(), dir / "keys.json");
  EXPECT_EQ(read_key_file(dir / "keys.json"), sample_file());
  // Masked to the permission bits and compared for equality: an extra group or other bit fails the
  // test as much as a missing owner bit.
  EXPECT_EQ(fs::status(dir / "keys.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // A successful write must leave no temporary sibling behind.
  EXPECT_FALSE(fs::exists(dir / "keys.tmp"));
}

// Unknown members appear at the top level, inside `kdf` and inside a wrapped copy, one of them a
// nested array, so skipping has to consume whole values at each depth.
TEST(KeyFileReader, AcceptsAnyMemberOrderAndSkipsUnknownMembers) {
  TempDir dir;
  testing::write_file(dir / "keys.json", R"({
    "recovery": {"wrapped_key": "cms=", "nonce": "MTIzNDU2Nzg5MDEyMzQ1Njc4OTAxMjM0", "salt": "cmVjb3ZlcnlyZWNvdmVyeQ==", "extra": [1, {"a": 2}]},
    "password": {"salt": "c2JsnDOngXMyZKg1d5YikY==", "nonce": "bm1rZ9Nue16mVN5wfaPikt7aD0Gmn82g", "wrapped_key": "d2s="},
    "kdf": {"p_cost": 1, "t_cost": 3, "m_cost_kib": 65536, "note": "x"},
    "comment": null,
    "version": 1
  }  )"
                                               "\n");
  EXPECT_EQ(read_key_file(dir / "keys.json"), sample_file());
}

TEST(KeyFileReader, EveryMalformedFileFailsWithAMessageNamingTheMember) {
  // Well-formed pieces for building the cases, so that each file has one defect and the message
  // can only be about that.
  const std::string kdf = R"("kdf": {"m_cost_kib": 64, "t_cost": 1, "p_cost": 1})";
  const std::string copy = R"({"salt": "AA==", "nonce": "AA==", "wrapped_key": "AA=="})";
  const std::string copies = R"("password": )" + copy + R"(, "recovery": )" + copy;
  struct Case {
    std::string json;
    std::string in_message;
  };
  // The number cases sit at the edges of a 32-bit unsigned value: -1 is below it and 4294967296 is
  // 2^32, one past the maximum, which a plain cast would turn into 0. The last case has a complete
  // object followed by more text, so the reader must also look beyond the closing brace.
  const Case cases[] = {
      {"not json", "parse error"},
      {"[1]", "object"},
      {"{" + kdf + ", " + copies + "}", "`version`"},
      {R"({"version": 1, "kdf": {"m_cost_kib": 64, "p_cost": 1}, )" + copies + "}", "`kdf.t_cost`"},
      {R"({"version": 1, "version": 1, )" + kdf + ", " + copies + "}", "duplicate member `version`"},
      {R"({"version": 1, )" + kdf + R"(, "password": {"salt": "AA==", "salt": "AA==", "nonce": "AA==", "wrapped_key": "AA=="}, "recovery": )" + copy + "}",
       "duplicate member `password.salt`"},
      {R"({"version": "1", )" + kdf + ", " + copies + "}", "`version`"},
      {R"({"version": 1, "kdf": {"m_cost_kib": -1, "t_cost": 1, "p_cost": 1}, )" + copies + "}", "`kdf.m_cost_kib`"},
      {R"({"version": 1, "kdf": {"m_cost_kib": 4294967296, "t_cost": 1, "p_cost": 1}, )" + copies + "}", "`kdf.m_cost_kib`"},
      {R"({"version": 1, "kdf": {"m_cost_kib": 64, "t_cost": 1.5, "p_cost": 1}, )" + copies + "}", "`kdf.t_cost`"},
      {R"({"version": 1, )" + kdf + R"(, "password": {"salt": 5, "nonce": "AA==", "wrapped_key": "AA=="}, "recovery": )" + copy + "}", "`password.salt`"},
      {R"({"version": 1, )" + kdf + R"(, "password": )" + copy + "}", "`recovery`"},
      {R"({"version": 1, "kdf": [], )" + copies + "}", "`kdf`"},
      {"{\"version\": 1, " + kdf + ", " + copies + "} x", "parse error"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    testing::write_file(dir / "keys.json", c.json);
    try {
      read_key_file(dir / "keys.json");
      // ADD_FAILURE records the failure and goes on, where FAIL would return and leave the
      // remaining cases untried.
      ADD_FAILURE() << "read";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Serialization);
      EXPECT_NE(e.text().find(c.in_message), std::string::npos) << e.text();
    }
  }
}

TEST(KeyFileReader, OtherVersionIsKeyFileAndMissingFileIsIo) {
  TempDir dir;
  KeyFile f = sample_file();
  // Only the version differs from a readable file, and the writer puts it out as given, so the
  // refusal must come from the version check.
  f.version = 2;
  write_key_file(f, dir / "keys.json");
  try {
    read_key_file(dir / "keys.json");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::KeyFile);
    // message() puts the text for the error's kind in front of the detail; text(), compared in the
    // wrapping tests, is the detail alone.
    EXPECT_EQ(e.message(), "key file is corrupt or unsupported: unsupported version 2");
  }
  // The system's reason in English, whatever the user's language.
  const testing::SpanishReasons spanish;
  try {
    read_key_file(dir / "absent.json");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Io);
    // The wording is compared only if spoken() answers true; the error kind is checked in either
    // case.
    if (spanish.spoken()) {
      EXPECT_EQ(e.message(), "i/o error: cannot read " + (dir / "absent.json").string() + ": No such file or directory");
    }
  }
}

TEST(KeyWrapping, UnwrapsWithTheRightSecretOnlyAndTheWrongOneIsNotAnError) {
  const auto key = database_key();
  const WrappedKey w = wrap_database_key(key, bytes("correct horse"), kFast);
  // Base64 turns each started group of 3 bytes into 4 characters: the 16-byte salt gives 24 with
  // two padding signs, the 24-byte nonce 32 and the 48-byte sealed key 64, both without padding.
  EXPECT_EQ(w.salt.size(), 24u);
  EXPECT_EQ(w.salt.substr(22), "==");
  EXPECT_EQ(w.nonce.size(), 32u);
  EXPECT_EQ(w.wrapped_key.size(), 64u);

  auto opened = unwrap_database_key(w, bytes("correct horse"), kFast);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(opened->span().begin(), opened->span().end(), key.begin(), key.end()));
  // One trailing space makes another secret, so nothing may trim the bytes before derivation.
  EXPECT_FALSE(unwrap_database_key(w, bytes("correct horse "), kFast));

  // Recovery secrets are raw bytes.
  std::array<std::uint8_t, 20> recovery{};
  recovery.fill(0x42);
  const WrappedKey r = wrap_database_key(key, recovery, kFast);
  EXPECT_TRUE(unwrap_database_key(r, recovery, kFast));
  // Changes a single bit in the last of the 20 bytes, which shows that the secret is used to its
  // full length.
  recovery[19] = 0x43;
  EXPECT_FALSE(unwrap_database_key(r, recovery, kFast));
}

// Equal key, password and parameters must still give different records, since each wrap draws its
// own salt and nonce. Each record opens from its own stored values.
TEST(KeyWrapping, TwoWrapsDifferAndBothOpen) {
  const auto key = database_key();
  const WrappedKey a = wrap_database_key(key, bytes("secret-pass"), kFast);
  const WrappedKey b = wrap_database_key(key, bytes("secret-pass"), kFast);
  EXPECT_NE(a.salt, b.salt);
  EXPECT_NE(a.nonce, b.nonce);
  EXPECT_NE(a.wrapped_key, b.wrapped_key);
  EXPECT_TRUE(unwrap_database_key(a, bytes("secret-pass"), kFast));
  EXPECT_TRUE(unwrap_database_key(b, bytes("secret-pass"), kFast));
}

TEST(KeyWrapping, PasswordUnwrapTurnsTheWrongSecretIntoInvalidPassword) {
  KeyFile f;
  f.kdf = kFast;
  f.password = wrap_database_key(database_key(), bytes("mi contraseña"), kFast);
  // The recovery copy is only filled in; unwrap_key_with_password reads the password copy.
  f.recovery = f.password;
  EXPECT_EQ(unwrap_key_with_password(f, "mi contraseña").size(), 32u);
  try {
    // Differs from the right password only in n for ñ, so accents must not be folded away.
    unwrap_key_with_password(f, "mi contrasena");
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::InvalidPassword);
  }
}

TEST(KeyWrapping, DamagedCopiesGiveTheirOutcome) {
  const WrappedKey good = wrap_database_key(database_key(), bytes("pw"), kFast);
  // Expects a key_file error with exactly this text. Returning normally, even with an empty
  // optional, counts as a failure.
  const auto expect_key_file = [](const WrappedKey& w, const KdfParams& p, const std::string& text) {
    try {
      unwrap_database_key(w, bytes("pw"), p);
      ADD_FAILURE() << "no error for " << text;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::KeyFile);
      EXPECT_EQ(e.text(), text);
    }
  };
  // A character changed so that the text still decodes: the tag fails.
  WrappedKey flipped = good;
  // Picks 'B' when the character is already 'A', so the text changes whatever the random wrap
  // produced.
  flipped.wrapped_key[10] = flipped.wrapped_key[10] == 'A' ? 'B' : 'A';
  EXPECT_FALSE(unwrap_database_key(flipped, bytes("pw"), kFast));

  WrappedKey unpadded = good;
  // Cuts the 24 characters to 22, which removes just the padding: the decoder must insist on it.
  unpadded.salt.resize(22);
  expect_key_file(unpadded, kFast, "invalid base64");

  // A wrong nonce length is found before any key derivation: with the largest parameters the
  // bounds allow, this would otherwise take a long time.
  const KdfParams heavy{kMaxMemoryKib, kMaxPasses, 1};
  for (std::size_t n : {23u, 25u}) {
    WrappedKey w = good;
    // Encoding 23 or 25 real bytes keeps the base64 valid, so the length, one off the required 24
    // on either side, is the only thing wrong.
    w.nonce = util::to_base64(std::vector<std::uint8_t>(n, 1));
    const auto start = std::chrono::steady_clock::now();
    expect_key_file(w, heavy, "invalid nonce");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }

  // Parameters from a tampered file beyond the bounds are refused without deriving.
  for (const KdfParams& p : {KdfParams{0xffffffffu, 1, 1}, KdfParams{64, 0xffffffffu, 1},
                             KdfParams{64, 1, 0xffffffu}, KdfParams{1u << 20, 16, 1}, KdfParams{(1u << 18) + 1, 3, 1},
                             KdfParams{65536, 9, 1}, KdfParams{65536, 3, 9}}) {
    // The last three sets each pass one limit by exactly one, 262145 KiB, 9 passes or 9 lanes,
    // while their other two values stay within bounds. They catch a limit compared with the wrong
    // operator.
    expect_key_file(good, p, "kdf parameters out of bounds");
  }

  // Parameters that Argon2 itself refuses are crypto errors.
  for (const KdfParams& p : {KdfParams{64, 1, 0}, KdfParams{4, 1, 1}, KdfParams{64, 0, 1}}) {
    try {
      // These values are too small, not too large, so they pass the upper bounds and reach Argon2:
      // no lanes, 4 KiB where it needs at least 8 per lane, and no passes.
      unwrap_database_key(good, bytes("pw"), p);
      ADD_FAILURE() << p.m_cost_kib << "/" << p.t_cost << "/" << p.p_cost;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Crypto);
    }
  }

}

TEST(KeyWrapping, LanesAreHonouredAndGiveDifferentKeys) {
  const auto key = database_key();
  const WrappedKey w = wrap_database_key(key, bytes("pw"), KdfParams{64, 1, 2});
  EXPECT_TRUE(unwrap_database_key(w, bytes("pw"), KdfParams{64, 1, 2}));
  // If the lane count were ignored, both calls would derive the same key and this one would open
  // the copy.
  EXPECT_FALSE(unwrap_database_key(w, bytes("pw"), KdfParams{64, 1, 1}));
}

// The other tests use tiny costs or fail before deriving; this one runs the full 64 MiB and 3
// passes in both directions.
TEST(KeyWrapping, TheProgramsOwnParametersWork) {
  const KdfParams real{65536, 3, 1};
  const WrappedKey w = wrap_database_key(database_key(), bytes("a real password"), real);
  EXPECT_TRUE(unwrap_database_key(w, bytes("a real password"), real));
}

}  // namespace
}  // namespace pendrel::keys
