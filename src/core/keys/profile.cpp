/*
 * Moves the profile between its table row, the Profile struct and JSON. An edit arrives through
 * profile_input_from_json, is stored by update_profile and comes back through read_profile, so the
 * answer is what the table holds and not an echo of the input.
 */
#include "core/keys/profile.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::keys {

Profile read_profile(db::Db& db) {
  // The column order here must match the member order of Profile, because the values below are
  // taken by position.
  db::Stmt stmt = db.prepare(
      "SELECT id, full_name, email, firm_name, bar_number, created_at, updated_at FROM profile "
      "LIMIT 1");
  if (!stmt.step()) throw AppError::database("query returned no rows");
  // Read as shown: a profile merged before values were checked may hold another type.
  return Profile{stmt.shown_text(0), stmt.shown_text(1), stmt.shown_text(2), stmt.shown_text(3),
                 stmt.shown_text(4), stmt.shown_text(5), stmt.shown_text(6)};
}

Profile update_profile(db::Db& db, const ProfileInput& clean) {
  // The texts are bound exactly as passed, so validation has to come first. An UPDATE on an empty
  // table changes nothing without an SQL error; the read that follows is what throws then.
  db.prepare(
        "UPDATE profile SET full_name = ?1, email = ?2, firm_name = ?3, bar_number = ?4, "
        "updated_at = ?5")
      .bind_all(clean.full_name, clean.email, clean.firm_name, clean.bar_number, util::now_rfc3339())
      .run();
  return read_profile(db);
}

nlohmann::ordered_json profile_to_json(const Profile& p) {
  // The ordered type keeps the members in this sequence; plain nlohmann::json would sort them by
  // name.
  return nlohmann::ordered_json{{"id", p.id},
                        {"full_name", p.full_name},
                        {"email", p.email},
                        {"firm_name", p.firm_name},
                        {"bar_number", p.bar_number},
                        {"created_at", p.created_at},
                        {"updated_at", p.updated_at}};
}

ProfileInput profile_input_from_json(const nlohmann::json& value) {
  if (!value.is_object()) throw std::invalid_argument("invalid type: expected a profile object");
  const auto text = [&](const char* key) {
    const auto it = value.find(key);
    if (it == value.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
    if (!it->is_string()) throw std::invalid_argument(std::string("invalid type for `") + key + "`, expected a string");
    return it->get<std::string>();
  };
  // Braces evaluate their elements from left to right, so with several bad members the first in
  // this order is reported: an empty object gives "missing field `full_name`".
  return ProfileInput{text("full_name"), text("email"), text("firm_name"), text("bar_number")};
}

}  // namespace pendrel::keys
