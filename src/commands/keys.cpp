// The commands of the data folder's keys and unlocking: setup, unlock, recovery, password and
// lock policy, status, locale, lock and the profile. Each job holds the state lock for its
// whole work; the take-back of exports cut short in an earlier run, which an opening starts,
// runs beside them (app/placing_take_back.h). Passwords and the recovery key are copied into
// wiping buffers as they are read and never reach an error text; the request text that carried
// them and its parsed arguments are wiped by the dispatcher.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <utility>

#include "app/document_upkeep.h"
#include "app/placing_take_back.h"
#include "core/eventlog/pending_placing.h"
#include "commands/command_table.h"
#include "commands/secret_arg.h"
#include "core/attachments/vault_leftovers.h"
#include "core/keys/auto_unlock.h"
#include "core/keys/key_state.h"
#include "core/keys/profile.h"
#include "core/keys/setup.h"
#include "core/keys/status.h"
#include "core/keys/unlock.h"
#include "core/lockout/config.h"
#include "core/util/app_error.h"
#include "core/util/strict_json.h"
#include "core/vault/attachment_blob.h"

namespace pendrel::commands {

template <>
struct ArgConvert<lockout::Locale> {
  static lockout::Locale from(const nlohmann::json& value) {
    if (value.is_string()) {
      if (auto locale = lockout::parse_locale(value.get_ref<const std::string&>())) return *locale;
    }
    throw ArgTypeError("invalid value: " + describe_json_value(value) + ", expected \"es\" or \"en\"");
  }
};

template <>
struct ArgConvert<keys::ProfileInput> {
  static keys::ProfileInput from(const nlohmann::json& value) {
    try {
      return keys::profile_input_from_json(value);
    } catch (const std::invalid_argument& e) {
      throw ArgTypeError(e.what());
    }
  }
};

template <>
struct ArgConvert<lockout::LockPolicy> {
  static lockout::LockPolicy from(const nlohmann::json& value) {
    try {
      return lockout::read_lock_policy(value);
    } catch (const util::JsonError& e) {
      throw ArgTypeError(std::string("invalid lock policy: ") + e.what());
    }
  }
};

namespace {

using json = nlohmann::ordered_json;

using Secret = SecretArg;

Secret secret_arg(const Args& args, std::string_view key) { return args.get<SecretArg>(key); }

json migration_json(const keys::MigrationInfo& info) {
  return json{{"migration",
               {{"from", info.from},
                {"to", info.to},
                {"backup", info.backup ? json(*info.backup) : json(nullptr)}}}};
}

// Called by a job that has just opened the data, under the state lock it still holds. The
// run's first opening removes the vault's files that an earlier run left without a row (an
// import killed between its files and its rows), and starts the take-back of the exports that an
// earlier run put out without committing their entries: no import or export of this run can
// have begun, since each starts from open data and no other job has seen it open yet; each one
// that starts waits for the take-back (app::lock_for_placing). Later openings leave the vault
// alone: an import begun before a lock may still be on its way; only the placings of the earlier
// run that could not be taken back then are tried again.
void remove_leftovers_once(const app::Services& services, app::StateRecord& record) {
  if (!record.open_db) return;
  const bool first = !std::exchange(record.opened_in_run, true);
  if (first) {
    try {
      attachments::remove_vault_leftovers(record.open_db->db,
                                          record.data_dir / std::string(vault::kVaultFolderName));
    } catch (const db::Error& e) {
      // Left for the next run: the data opens all the same.
      std::cerr << "pendrel: files left in the vault were not removed: " << e.what() << "\n";
    }
  }
  app::start_placing_take_back(services, record, first);
}

// What every way of opening the data does next, under the same hold of the state: the
// leftovers of an earlier run, then the documents' upkeep.
void after_opening(const app::Services& services, app::StateRecord& record) {
  remove_leftovers_once(services, record);
  app::start_document_upkeep(services, record, app::UpkeepStart::Opened);
}

}  // namespace

void register_keys_commands(CommandTable& table) {
  // profile {full_name, email, firm_name, bar_number}, password, locale "es"|"en":
  // {"recovery_key": "XXXX-...-XXXX"}, shown once.
  table.add_job("setup", [](app::Services& services, const Args& args) -> Job {
    auto profile = args.get<keys::ProfileInput>("profile");
    Secret password = secret_arg(args, "password");
    auto locale = args.get<lockout::Locale>("locale");
    return [state = services.state, profile = std::move(profile), password, locale] {
      auto guard = state.lock();
      keys::KeyState keys = guard->key_state();
      std::string recovery_key = keys::run_setup(keys, profile, password.view(), locale);
      guard->opened_in_run = true;  // new data: nothing of an earlier run to remove
      json answer{{"recovery_key", recovery_key}};
      util::wipe(recovery_key.data(), recovery_key.size());
      return answer;
    };
  });

  // password: {"migration": {from, to, backup}}.
  table.add_job("unlock", [](app::Services& services, const Args& args) -> Job {
    Secret password = secret_arg(args, "password");
    return [&services, password] {
      auto guard = services.state.lock();
      keys::KeyState keys = guard->key_state();
      json answer = migration_json(keys::unlock_database(keys, password.view()));
      after_opening(services, *guard);
      return answer;
    };
  });

  // recoveryKey, newPassword: {"migration": {...}}; the new password replaces the old one.
  table.add_job("recover", [](app::Services& services, const Args& args) -> Job {
    Secret recovery_key = secret_arg(args, "recoveryKey");
    Secret new_password = secret_arg(args, "newPassword");
    return [&services, recovery_key, new_password] {
      auto guard = services.state.lock();
      keys::KeyState keys = guard->key_state();
      json answer = migration_json(keys::recover_with_key(keys, recovery_key.view(), new_password.view()));
      after_opening(services, *guard);
      return answer;
    };
  });

  // current, newPassword: null. Works locked or unlocked.
  table.add_job("change_password", [](app::Services& services, const Args& args) -> Job {
    Secret current = secret_arg(args, "current");
    Secret new_password = secret_arg(args, "newPassword");
    return [state = services.state, current, new_password] {
      auto guard = state.lock();
      keys::change_password(guard->data_dir, current.view(), new_password.view());
      return json(nullptr);
    };
  });

  // No arguments: true when the data is unlocked at the end.
  table.add_job("try_auto_unlock", [](app::Services& services, const Args&) -> Job {
    return [&services] {
      auto guard = services.state.lock();
      keys::KeyState keys = guard->key_state();
      const bool unlocked = keys::try_auto_unlock(keys);
      if (unlocked) {
        after_opening(services, *guard);
      }
      return json(unlocked);
    };
  });

  // policy {"mode", "minutes"?}, password: the policy as stored.
  table.add_job("set_lock_policy", [](app::Services& services, const Args& args) -> Job {
    auto policy = args.get<lockout::LockPolicy>("policy");
    Secret password = secret_arg(args, "password");
    return [state = services.state, policy, password] {
      auto guard = state.lock();
      keys::KeyState keys = guard->key_state();
      return json::parse(lockout::lock_policy_to_json(keys::set_lock_policy(keys, policy, password.view())));
    };
  });

  // No arguments: {stage, locale, app_version, schema_version, latest_schema_version, data_dir, lock}.
  table.add_job("app_status", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      auto guard = state.lock();
      return keys::app_status_to_json(keys::read_app_status(guard->data_dir, guard->version, guard->open_db));
    };
  });

  // No arguments: null. Opens here a data folder that another computer's Pendrel holds, in the
  // held stage only, where the backend answers it before any command; reaching the commands it
  // finds the folder open here already, and is refused.
  table.add_job("take_over_data_folder", [](app::Services&, const Args&) -> Job {
    return []() -> json { throw AppError::validation("the data folder is not held by another computer"); };
  });

  // locale "es"|"en": null. Allowed in every stage.
  table.add_job("set_locale", [](app::Services& services, const Args& args) -> Job {
    auto locale = args.get<lockout::Locale>("locale");
    return [state = services.state, locale] {
      auto guard = state.lock();
      keys::save_locale(guard->data_dir, locale);
      return json(nullptr);
    };
  });

  // No arguments: null. Refused while a work session is open.
  table.add_job("lock", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      auto guard = state.lock();
      app::await_take_back(*guard);
      keys::KeyState keys = guard->key_state();
      keys::lock_data(keys);
      return json(nullptr);
    };
  });

  // No arguments: {"pending", "waiting", "refused", "kept_changed"}: what the take-back of exports cut
  // short in an earlier run found at the latest opening (app::take_back_findings_to_json); the
  // same goes out as the "untidied-exports" event when the take-back ends.
  table.add_job("untidied_exports", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      std::shared_ptr<app::PlacingTakeBack> take_back;
      {
        auto guard = state.lock();
        if (guard->is_locked()) throw AppError::locked();
        take_back = guard->take_back;
      }
      return app::take_back_findings_to_json(take_back.get());
    };
  });

  // id: null. The lawyer ends, after the window's question, a record of an export cut short that
  // waits for its drive (one formatted again, a share mounted under another name: no take-back
  // will ever find it); the older records of its target end with it, and what that export left on
  // the drive stays. Said on the program's log as a take-back's end is. Refused (validation) where
  // no record of that id waits.
  table.add_job("end_waiting_export", [](app::Services& services, const Args& args) -> Job {
    const auto id = args.get<std::int64_t>("id");
    return [state = services.state, id] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      const std::vector<std::int64_t> ended = eventlog::end_waiting_placing(guard->open_db->db, id);
      if (ended.empty()) throw AppError::validation("no export waits under that record");
      std::erase_if(guard->placings_left,
                    [&](std::int64_t left) { return std::find(ended.begin(), ended.end(), left) != ended.end(); });
      if (guard->take_back) guard->take_back->forget(ended);
      std::cerr << "pendrel: the wait of an export cut short for its drive was ended by the lawyer (" << ended.size()
                << " record" << (ended.size() == 1 ? "" : "s") << ")\n";
      return json(nullptr);
    };
  });

  // No arguments: the profile.
  table.add_job("get_profile", [](app::Services& services, const Args&) -> Job {
    return [state = services.state] {
      auto guard = state.lock();
      if (guard->is_locked()) throw AppError::locked();
      return keys::profile_to_json(keys::read_profile(guard->open_db->db));
    };
  });

  // profile {full_name, email, firm_name, bar_number}: the profile as stored.
  table.add_job("update_profile", [](app::Services& services, const Args& args) -> Job {
    auto profile = args.get<keys::ProfileInput>("profile");
    return [state = services.state, profile = std::move(profile)] {
      auto guard = state.lock();
      const keys::ProfileInput clean = keys::validate_profile_input(profile);
      if (guard->is_locked()) throw AppError::locked();
      return keys::profile_to_json(keys::update_profile(guard->open_db->db, clean));
    };
  });
}

}  // namespace pendrel::commands
