// The rules on what the lawyer types at setup and in the settings: the password rule and the
// profile check, shared by setup, recovery, password change and the profile form.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pendrel::keys {

inline constexpr std::size_t kMinPasswordChars = 10;
inline constexpr std::size_t kMaxProfileFieldChars = 200;

// At least 10 characters (Unicode scalar values; not trimmed, spaces count). Throws AppError
// validation "password must have at least 10 characters". The password never appears in it.
void check_password_rules(std::string_view password);

// The lawyer's profile as typed (setup, update_profile).
struct ProfileInput {
  std::string full_name;
  std::string email;
  std::string firm_name;
  std::string bar_number;

  bool operator==(const ProfileInput&) const = default;
};

// The four texts trimmed of Unicode white space. In the order full_name, email, firm_name,
// bar_number: "<field> is required" when empty, "<field> is too long" beyond 200 characters;
// then "email is invalid" unless the e-mail has an "@" that is not its first character, a "."
// in the text after that first "@" which does not begin with ".", no "." at its end and no
// white space anywhere. Throws AppError validation.
ProfileInput validate_profile_input(const ProfileInput& input);

}  // namespace pendrel::keys
