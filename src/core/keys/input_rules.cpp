/*
 * Checks typed setup and settings text, throwing a validation error at the first rule broken.
 * Profile fields are trimmed and measured one by one, and the e-mail's form is tested only after
 * all four have passed. Lengths count characters, not bytes.
 */
#include "core/keys/input_rules.h"

#include "core/util/text.h"
#include "core/util/app_error.h"

namespace pendrel::keys {

namespace {

std::string checked_field(std::string_view name, std::string_view text) {
  const std::string_view trimmed = util::trim_white_space(text);
  if (trimmed.empty()) throw AppError::validation(std::string(name) + " is required");
  if (util::count_chars(trimmed) > kMaxProfileFieldChars) {
    throw AppError::validation(std::string(name) + " is too long");
  }
  return std::string(trimmed);
}

// Steps through UTF-8 one character at a time, taking the length from the lead byte: 0xE3 means 3
// bytes. A character that trims to nothing is white space.
bool has_white_space(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // Keeps a sequence cut off at the end of the text from running past it.
    len = std::min(len, text.size() - pos);
    if (util::trim_white_space(text.substr(pos, len)).empty()) return true;
    pos += len;
  }
  return false;
}

bool email_is_valid(std::string_view email) {
  const std::size_t at = email.find('@');
  if (at == std::string_view::npos || at == 0) return false;
  const std::string_view domain = email.substr(at + 1);
  // For "a@" the domain is empty and the search for a dot already fails, so front() is not called
  // on an empty view.
  if (domain.find('.') == std::string_view::npos || domain.front() == '.') return false;
  if (email.back() == '.') return false;
  return !has_white_space(email);
}

}  // namespace

void check_password_rules(std::string_view password) {
  if (util::count_chars(password) < kMinPasswordChars) {
    throw AppError::validation("password must have at least " + std::to_string(kMinPasswordChars) +
                               " characters");
  }
}

ProfileInput validate_profile_input(const ProfileInput& input) {
  ProfileInput out;
  out.full_name = checked_field("full_name", input.full_name);
  out.email = checked_field("email", input.email);
  out.firm_name = checked_field("firm_name", input.firm_name);
  out.bar_number = checked_field("bar_number", input.bar_number);
  if (!email_is_valid(out.email)) throw AppError::validation("email is invalid");
  return out;
}

}  // namespace pendrel::keys
