// The lawyer's token for the case-law service, kept among the app settings of the open
// database. It is a secret: read into SecretBytes, and handed on as such until the request
// header is written.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/util/secret.h"

namespace pendrel::research {

// Whether `token` may be saved as the lawyer's service token: 0 to 200 ASCII letters and digits
// (nothing that could end or add a header line).
bool valid_token(std::string_view token);

// The stored token as the requests use it: none when nothing, an empty text or a text that
// valid_token refuses is stored (a row from another computer or an old version counts as no
// token rather than reach a header).
std::optional<util::SecretBytes> read_research_token(db::Db& db);

// `text` trimmed of white space, as it is saved; validation "invalid token" when valid_token
// refuses it.
std::string checked_token(std::string_view text);

// Stores checked_token(token) at `now`; an empty text removes the token (it reads as none).
// Validation "invalid token" leaves the stored one as it was.
void save_research_token(db::Db& db, std::string_view token, std::string_view now);

// What the settings show of a token: "…" and its last four characters.
std::string token_hint(const util::SecretBytes& token);

}  // namespace pendrel::research
