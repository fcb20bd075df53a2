/*
 * Works out the application's stage from the open-database slot and the data folder, renders it as
 * JSON, and locks the data again. The slot decides first: the folder is consulted for the stage
 * only when the slot is empty. Locking empties that same slot, so the next status reads as locked
 * while the folder is still set up.
 */
#include "core/keys/status.h"

#include <nlohmann/json.hpp>

#include "core/db/keyed.h"
#include "core/db/schema.h"
#include "core/util/app_error.h"
#include "core/util/json_null.h"

namespace pendrel::keys {

namespace {

std::string_view stage_text(Stage stage) {
  switch (stage) {
    case Stage::NeedsSetup: return "needs_setup";
    case Stage::Locked: return "locked";
    case Stage::Unlocked: return "unlocked";
  }
  return "needs_setup";
}

}  // namespace

AppStatus read_app_status(const std::filesystem::path& data_dir, std::string_view app_version,
                          std::optional<OpenDatabase>& slot) {
  AppStatus status;
  const bool set_up = is_set_up(data_dir);
  if (slot) {
    status.stage = Stage::Unlocked;
    status.schema_version = db::read_schema_version(slot->db);
  } else {
    status.stage = set_up ? Stage::Locked : Stage::NeedsSetup;
  }
  const lockout::Config config = lockout::read_config(data_dir);
  status.locale = config.locale;
  status.lock = config.lock;
  status.app_version = std::string(app_version);
  status.latest_schema_version = db::kLatestSchemaVersion;
  status.data_dir = data_dir;
  return status;
}

nlohmann::ordered_json app_status_to_json(const AppStatus& status) {
  const std::string dir = status.data_dir.string();
  nlohmann::ordered_json out;
  out["stage"] = stage_text(status.stage);
  out["locale"] = lockout::locale_text(status.locale);
  out["app_version"] = status.app_version;
  // An empty optional becomes JSON null, so the member is present in every stage.
  out["schema_version"] = util::json_or_null<nlohmann::json>(status.schema_version);
  out["latest_schema_version"] = status.latest_schema_version;
  out["data_dir"] = dir;
  // Parsed back from its text so that the policy nests as an object; assigning the text itself
  // would give a quoted string.
  out["lock"] = nlohmann::ordered_json::parse(lockout::lock_policy_to_json(status.lock));
  return out;
}

void lock_data(KeyState& state) {
  if (state.open_session_id) throw AppError::session_already_open();
  state.slot.reset();  // closes the connection; the key buffer wipes itself
  try {
    // Runs after the slot is emptied, so a store failure cannot keep the data open; the entry may
    // then remain stored.
    state.credentials.remove();
  } catch (const AppError&) {
  }
}

}  // namespace pendrel::keys
