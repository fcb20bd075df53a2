// The practice-wide settings store: one text value per key in the app_setting table, each row
// stamped with the time it was last written, which the sync merge compares. What a key means
// and which values it may hold belongs to the module that owns the key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"

namespace pendrel::settings {

// The stored value of a setting, none without a row. AppError database.
std::optional<std::string> read_app_setting(db::Db& db, std::string_view key);
// Inserts the row or replaces its value and updated_at, inside the caller's transaction.
void write_app_setting(db::Db& db, std::string_view key, std::string_view value,
                       std::string_view at);

}  // namespace pendrel::settings
