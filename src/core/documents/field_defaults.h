// Field defaults: the lawyer's own value for a field (the city, the office address), used in
// every document when neither the profile, the archive, the case nor the client's remembered
// values give one. Stored once for the practice; no work session needed.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/db/db.h"

namespace pendrel::documents {

struct FieldDefault {
  std::string key;
  std::string label;
  std::string value;
};

inline constexpr std::size_t kDefaultKeyByteLimit = 100;
inline constexpr std::size_t kDefaultLabelCharLimit = 100;
inline constexpr std::size_t kDefaultValueCharLimit = 2000;

// An object with the text members key, label and value (others ignored), or an array of
// exactly those three texts in that order. Throws std::invalid_argument with the reason.
FieldDefault read_field_default(const nlohmann::json& value);

// Every default, ordered by label in byte order (no second key). AppError locked when `db` is
// null, db::Error when a database call fails.
std::vector<FieldDefault> list_field_defaults_query(db::Db* db);

// Sets or replaces the default of the trimmed key, or removes it when the trimmed value is
// blank; logs "field_default_saved" (reference: the key; no archive, no session) for every
// save, changed or not; answers the whole list afterwards. Checked before the data is needed:
// the key ("invalid field key": 1 to 100 bytes of A-Z a-z 0-9 . _), then the label (trimmed;
// the key when blank; "value is too long" beyond 100 characters) and the value ("value is too
// long" beyond 2000 characters).
std::vector<FieldDefault> save_field_default(const cases::Access& access, const FieldDefault& input);

nlohmann::ordered_json field_defaults_to_json(const std::vector<FieldDefault>& defaults);

}  // namespace pendrel::documents
