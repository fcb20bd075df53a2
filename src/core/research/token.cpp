/*
 * Keeps the service token as a single app setting and guards it on both sides. Saving trims and
 * checks the text before it is written, and reading checks it again, since a stored row need not
 * have come through that path.
 */
#include "core/research/token.h"

#include "core/util/app_error.h"
#include "core/util/white_space.h"
#include "core/settings/app_settings.h"

namespace pendrel::research {

namespace {

constexpr std::string_view kTokenKey = "research.courtlistener_token";

}  // namespace

// An empty text passes, as the loop has nothing to refuse. This is what lets save_research_token
// clear the token.
bool valid_token(std::string_view token) {
  if (token.size() > 200) return false;
  for (char c : token) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

std::optional<util::SecretBytes> read_research_token(db::Db& db) {
  std::optional<std::string> value = settings::read_app_setting(db, kTokenKey);
  if (!value) return std::nullopt;
  util::SecretBytes token = util::take_secret(*value);
  if (token.empty() || !valid_token(token.view())) return std::nullopt;
  return token;
}

std::string checked_token(std::string_view text) {
  std::string_view value = util::trim_white_space(text);
  if (!valid_token(value)) throw AppError::validation("invalid token");
  return std::string(value);
}

void save_research_token(db::Db& db, std::string_view token, std::string_view now) {
  settings::write_app_setting(db, kTokenKey, checked_token(token), now);
}

std::string token_hint(const util::SecretBytes& token) {
  // A stored token is ASCII (valid_token): its last four bytes are its last four characters.
  std::string_view text = token.view();
  // The size is unsigned, so taking 4 from a shorter one would wrap; such a text starts at 0
  // instead. For "abcdef" the start is 2 and the hint ends in "cdef".
  return "\xE2\x80\xA6" + std::string(text.substr(text.size() > 4 ? text.size() - 4 : 0));
}

}  // namespace pendrel::research
