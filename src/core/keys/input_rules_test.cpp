/*
 * Tests the password and profile rules, then the recovery key's text form. The rule tests pass a
 * call to validation_text and compare the message it returns, with "(accepted)" meaning that
 * nothing was thrown. The recovery key tests encode known bytes, decode several typed variants
 * back, and check that refusals do not repeat what was typed.
 */
#include "core/keys/input_rules.h"

#include <gtest/gtest.h>

#include "core/keys/recovery_key.h"
#include "core/util/app_error.h"

namespace pendrel::keys {
namespace {

// An AppError of another kind is marked as a failure but its text is still returned, so the
// comparison shows both problems.
std::string validation_text(const std::function<void()>& call) {
  try {
    call();
  } catch (const AppError& e) {
    EXPECT_EQ(e.kind(), AppError::Kind::Validation);
    return e.text();
  }
  return "(accepted)";
}

std::string repeat(std::string_view unit, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(PasswordRule, CountsCharactersNotBytesAndSpacesCount) {
  EXPECT_EQ(validation_text([] { check_password_rules("123456789"); }),
            "password must have at least 10 characters");
  EXPECT_EQ(validation_text([] { check_password_rules("1234567890"); }), "(accepted)");
  EXPECT_EQ(validation_text([] { check_password_rules("          "); }), "(accepted)");
  // Nine characters but 18 bytes, so a rule that counted bytes would wrongly accept it.
  EXPECT_EQ(validation_text([] { check_password_rules(repeat("ñ", 9)); }),
            "password must have at least 10 characters");
  // Each of these takes 4 bytes in UTF-8 and two units in UTF-16, yet counts as one character.
  EXPECT_EQ(validation_text([] { check_password_rules(repeat("🔑", 10)); }), "(accepted)");
}

TEST(ProfileCheck, TrimsAndTestsFieldsInOrderBeforeTheEmailRule) {
  const ProfileInput good{"  Ana Ruiz  ", "\tana@firm.es\n", "Ruiz & Co", " 123 "};
  EXPECT_EQ(validate_profile_input(good), (ProfileInput{"Ana Ruiz", "ana@firm.es", "Ruiz & Co", "123"}));

  // Several rows break two rules at once to pin the order: an overlong name with the e-mail "bad"
  // must report the name. The blank fields use Unicode spaces, and 200 two-byte or three-byte
  // characters must still fit.
  const std::pair<ProfileInput, std::string> cases[] = {
      {{" ", "bad", "f", "b"}, "full_name is required"},
      {{"n", "\u3000 ", "f", "b"}, "email is required"},
      {{"n", "a@b.c", "", "b"}, "firm_name is required"},
      {{"n", "a@b.c", "f", "\u00a0"}, "bar_number is required"},
      {{repeat("é", 201), "bad", "f", "b"}, "full_name is too long"},
      {{"n", "bad", "f", repeat("x", 201)}, "bar_number is too long"},
      {{"n", "@b.c", "f", "b"}, "email is invalid"},
      {{"n", "a@bc", "f", "b"}, "email is invalid"},
      {{"n", "a@.bc", "f", "b"}, "email is invalid"},
      {{"n", "a@b.c.", "f", "b"}, "email is invalid"},
      {{"n", "a b@c.d", "f", "b"}, "email is invalid"},
      {{"n", "a.b@cd", "f", "b"}, "email is invalid"},
      {{"n", "a@b@c.d", "f", "b"}, "(accepted)"},
      {{"n", "ANA@FIRM.ES", "f", "b"}, "(accepted)"},
      {{repeat("é", 200), "a@b.c", repeat("字", 200), "b"}, "(accepted)"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(validation_text([&] { validate_profile_input(input); }), expected) << input.email;
  }
}

TEST(RecoveryKey, EncodesAsEightGroupsOfBase32AndDecodesTypedForms) {
  std::array<std::uint8_t, 20> secret{};
  // Runs from 7 to 19 * 13 + 7 = 254, so the bytes are all different and none overflows.
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 13 + 7);
  const std::string key = encode_recovery_key(secret);
  // 20 bytes are 160 bits, or 32 characters of 5 bits each; eight groups of four need 7 hyphens,
  // which makes 39.
  ASSERT_EQ(key.size(), 39u);
  for (std::size_t i = 0; i < key.size(); ++i) {
    // Groups are four characters plus a hyphen, so hyphens fall at indexes 4, 9 and so on up to
    // 34.
    if (i % 5 == 4) {
      EXPECT_EQ(key[i], '-');
    } else {
      EXPECT_NE(std::string_view("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567").find(key[i]), std::string_view::npos);
    }
  }
  // RFC 4648 test vector: "foobar" padded to 20 bytes with zeros.
  const std::array<std::uint8_t, 20> foobar{'f', 'o', 'o', 'b', 'a', 'r'};
  // The ten characters up to "OI" cover the six letters, and the zero bytes after them encode as
  // 22 times "A".
  EXPECT_EQ(encode_recovery_key(foobar), "MZXW-6YTB-OIAA-AAAA-AAAA-AAAA-AAAA-AAAA");

  std::string lower;
  for (char c : key) lower += c == '-' ? ' ' : static_cast<char>(std::tolower(c));
  // Index 20 is the start of the fifth group, so the line break, tab and no-break space land in
  // the middle of the key.
  lower.insert(20, "\r\n\t\u00a0");
  // The third form lacks its first hyphen, so decoding cannot rely on fixed positions.
  for (const std::string& typed : {key, lower, std::string(key).erase(4, 1)}) {
    const util::SecretBytes decoded = decode_recovery_key(typed);
    ASSERT_EQ(decoded.size(), 20u);
    EXPECT_TRUE(std::equal(secret.begin(), secret.end(), decoded.data())) << typed;
  }
}

TEST(RecoveryKey, RefusesWrongLengthsAndCharactersOutsideTheAlphabet) {
  const std::string good = "MZXW-6YTB-OIAA-AAAA-AAAA-AAAA-AAAA-AAAA";
  // One character too many, one too few, the four digits base32 leaves out, a non-ASCII letter and
  // an empty text.
  for (const std::string& bad : {good + "A", good.substr(0, 38), std::string(good).replace(0, 1, "0"),
                                 std::string(good).replace(0, 1, "1"), std::string(good).replace(0, 1, "8"),
                                 std::string(good).replace(0, 1, "9"), std::string(good).replace(0, 1, "É"),
                                 std::string()}) {
    try {
      decode_recovery_key(bad);
      ADD_FAILURE() << bad;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::InvalidRecoveryKey);
      // An empty search text would be found at position 0 in any message, so the empty case looks
      // for a byte that no message should contain.
      EXPECT_EQ(e.message().find(bad.empty() ? "\x01" : bad.substr(0, 4)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace pendrel::keys
