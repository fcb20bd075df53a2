// The lawyer's single profile row.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/db/db.h"
#include "core/keys/input_rules.h"

namespace pendrel::keys {

struct Profile {
  std::string id;
  std::string full_name;
  std::string email;
  std::string firm_name;
  std::string bar_number;
  std::string created_at;
  std::string updated_at;
};

// The one row of the profile table. Throws AppError database (also when there is no row).
Profile read_profile(db::Db& db);

// Validates and trims the input (validation), then replaces the four texts and updated_at
// (the system clock's time) and answers the stored row. Throws AppError validation, database.
// The caller tests for a locked state after validation and before calling.
Profile update_profile(db::Db& db, const ProfileInput& clean_input);

// {"id", "full_name", "email", "firm_name", "bar_number", "created_at", "updated_at"}.
nlohmann::ordered_json profile_to_json(const Profile& profile);

// Reads a ProfileInput from its JSON form: an object with the four snake_case string members
// (others ignored). Throws std::invalid_argument naming what is wrong.
ProfileInput profile_input_from_json(const nlohmann::json& value);

}  // namespace pendrel::keys
