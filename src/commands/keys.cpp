// The commands of the data folder's keys and unlocking: setup, unlock, recovery, password and
// lock policy, status, locale, lock and the profile. Each job holds the state lock for its
// whole work. Passwords and the recovery key are copied into wiping buffers as they are read
// and never reach an error text; the request text that carried them and its parsed arguments
// are wiped by the dispatcher.
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <optional>
#include <utility>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "app/runtime.h"
#include "commands/command_table.h"
#include "commands/secret_arg.h"
#include "core/attachments/vault_leftovers.h"
#include "core/documents/body_facts.h"
#include "core/documents/document_search.h"
#include "core/eventlog/pending_placing.h"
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

// What is kept of the documents' bodies (their facts, their texts' trigram index) is brought in
// step after the data is open, in parts, rather than before the unlock answers: a store written
// by an older program, or one with many bodies merged from another computer, took a minute and
// more. Each part holds the state lock for about kUpkeepPart, so a command waits at most that
// long (a large body is worked out between two parts, without the lock); the list and the
// search answer meanwhile from what is ready, each working out a bounded share of the rest. The
// lawyer sees the progress through the `documents-preparing` event ({done, total}), sent when
// there is work, every kProgressEvery and once more at the end. The last unlock's upkeep is the
// one that runs: an earlier one ends at its next part, and so does one whose data was locked or
// whose backend shuts down (each part is background work of the Services: the shutdown waits
// for the part that runs, and no part begins after it).
// The first parts fill the connection's page cache with the search's index
// (SearchCacheWarmup), so that neither the later parts nor the first search pay for growing it.
constexpr std::chrono::milliseconds kUpkeepPart{25};
constexpr std::chrono::milliseconds kProgressEvery{250};
std::atomic<std::uint64_t> latest_upkeep{0};

struct UpkeepRun {
  app::WeakAppState state;
  std::shared_ptr<app::WorkGate> background;
  ports::Host* host;
  std::uint64_t generation;
  std::optional<documents::BodyUpkeep> upkeep;
  documents::SearchCacheWarmup warmup;
  std::chrono::steady_clock::time_point last_event{};
  bool told_all = false;
};

// One part under the state lock; false once the upkeep is over, whatever ended it.
bool held_part(UpkeepRun& run) {
  if (latest_upkeep.load() != run.generation) return false;
  // Declared first, so that it is left only once the state has been let go of.
  std::optional<app::WorkGate::Pass> pass = run.background->enter();
  if (!pass) return false;
  std::optional<app::AppState> state = run.state.lock();
  if (!state) return false;
  auto guard = state->lock();
  if (!guard->open_db) return false;
  try {
    db::Db& db = guard->open_db->db;
    if (!run.warmup.done()) {
      run.warmup.run(db, kUpkeepPart);
      return true;
    }
    if (!run.upkeep) {
      run.upkeep = documents::BodyUpkeep::find(db);
    } else {
      run.upkeep->run(db, kUpkeepPart);
    }
  } catch (const db::Error&) {
    return false;  // left to the list and the search, and to the next unlock
  }
  const documents::BodyUpkeep& upkeep = *run.upkeep;
  const auto now = std::chrono::steady_clock::now();
  // The part that brings the last item in step tells it; the one after it only makes the
  // search ready.
  const bool all_done = upkeep.done() == upkeep.total();
  if (upkeep.total() > 0 && !run.told_all &&
      (all_done || upkeep.done() == 0 || now - run.last_event >= kProgressEvery)) {
    // Sent while the data is open, so the host is still there: the backend closes the data
    // under this lock before it lets go of the host.
    run.host->emit_event("documents-preparing", {{"done", upkeep.done()}, {"total", upkeep.total()}});
    run.last_event = now;
    run.told_all = all_done;
  }
  return !upkeep.finished();
}

// A part, and after it the body it read too large to work out under the state lock, worked out
// once the lock is let go (the next part puts it in place, if its document did not change).
bool upkeep_part(UpkeepRun& run) {
  if (!held_part(run)) return false;
  if (run.upkeep && run.upkeep->has_body_to_work_out() && latest_upkeep.load() == run.generation) {
    run.upkeep->work_out_body();
  }
  return true;
}

asio::awaitable<void> run_upkeep(std::shared_ptr<UpkeepRun> run) {
  for (;;) {
    asio::awaitable<bool> part = app::run_blocking([run] { return upkeep_part(*run); });
    const bool more = co_await std::move(part);
    if (!more) co_return;
  }
}

// Starts the upkeep of the open data; called by a job that holds the state lock, so the first
// part runs once that job has answered.
void start_document_upkeep(const app::Services& services, const app::StateRecord& record) {
  if (!record.open_db) return;
  auto run = std::make_shared<UpkeepRun>(
      UpkeepRun{services.state.weak(), services.background, &services.host, ++latest_upkeep, std::nullopt});
  asio::co_spawn(app::Runtime::get().executor(), run_upkeep(std::move(run)), asio::detached);
}

// Called by a job that has just opened the data, under the state lock it still holds. The run's
// first opening removes the vault's files that an earlier run left without a row (an import
// killed between its files and its rows), and takes back the exports that an earlier run put
// out without committing their entries: no import or export of this run can have begun, since
// each starts from open data and no other job has seen it open yet. Later openings leave both
// alone: an import or export begun before a lock may still be on its way.
void remove_leftovers_once(app::StateRecord& record) {
  if (!record.open_db || std::exchange(record.opened_in_run, true)) return;
  try {
    attachments::remove_vault_leftovers(record.open_db->db, record.data_dir / std::string(vault::kVaultFolderName));
  } catch (const db::Error& e) {
    // Left for the next run: the data opens all the same.
    std::cerr << "pendrel: files left in the vault were not removed: " << e.what() << "\n";
  }
  try {
    eventlog::take_back_unlogged_placings(record.open_db->db);
  } catch (const db::Error& e) {
    std::cerr << "pendrel: exports left without their entries were not taken back: " << e.what() << "\n";
  }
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
      remove_leftovers_once(*guard);
      start_document_upkeep(services, *guard);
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
      remove_leftovers_once(*guard);
      start_document_upkeep(services, *guard);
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
        remove_leftovers_once(*guard);
        start_document_upkeep(services, *guard);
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
      keys::KeyState keys = guard->key_state();
      keys::lock_data(keys);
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
