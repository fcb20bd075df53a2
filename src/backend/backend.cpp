#include "backend/backend.h"

#include "core/backup_jobs/restore.h"
#include "core/archive_export/export.h"
#include "core/export/document_export.h"
#include "core/research/pdf_download.h"

#include <asio/post.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>

#include "app/activity_recorder.h"
#include "app/data_folder_hold.h"
#include "app/runtime.h"
#include "app/work_gate.h"
#include "cloud/backup_run.h"
#include "cloud/cloud_state.h"
#include "cloud/sync_loop.h"
#include "commands/command_dispatcher.h"
#include "core/db/db.h"
#include "core/keys/key_state.h"
#include "core/keys/status.h"
#include "core/lockout/config.h"
#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"
#include "core/util/files.h"
#include "core/util/secret.h"
#include "lib/typeset/engine.h"
#include "platform/credentials/secret_service_store.h"
#include "platform/machine_id/machine_id.h"
#include "platform/media/media_server.h"
#include "research/service.h"

namespace pendrel::backend {

namespace {

std::string without_trailing_slashes(std::string address) {
  while (!address.empty() && address.back() == '/') address.pop_back();
  return address;
}

std::shared_ptr<http::Client> make_client(http::ClientOptions options) {
  try {
    return std::make_shared<http::Client>(std::move(options));
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("HTTP client: ") + e.what());
  }
}

std::shared_ptr<research::ResearchService> make_research(const app::ServiceAddresses& addresses, const std::string& version,
                                                        std::chrono::milliseconds transfer_window) {
  auto made = std::make_shared<research::ResearchService>();
  auto& research = *made;
  research.site = without_trailing_slashes(addresses.research_site);
  research.storage = without_trailing_slashes(addresses.research_storage);
  // Redirects are followed only within the service's own two hosts.
  std::vector<std::string> hosts;
  for (const auto* address : {&research.site, &research.storage}) {
    if (auto host = http::url_host(*address)) hosts.push_back(*host);
  }
  http::ClientOptions client = http::research_client_options(version, std::move(hosts));
  // Stand-ins on this computer serve plain http; the service itself is reached over https only.
  client.redirects.allow_plain_http = research.site.starts_with("http://") && research.storage.starts_with("http://");
  research.client = make_client(std::move(client));
  research.limiter = std::make_shared<research::Limiter>();
  research.opinions = std::make_shared<research::OpinionCache>();
  research.pdf_rate = http::MinRate{1024, transfer_window};
  return made;
}

app::CloudService make_cloud(const app::ServiceAddresses& addresses, const std::string& version,
                        std::chrono::milliseconds transfer_window) {
  app::CloudService cloud;
  cloud.base = without_trailing_slashes(addresses.cloud_base);
  cloud.machine_id = platform::machine_id();
  cloud.loopback = cloud::is_local_base(cloud.base);
  cloud.api = make_client(http::cloud_api_client_options(version));
  http::ClientOptions transfer = http::cloud_transfer_client_options(version);
  transfer.min_rate = http::MinRate{1024, transfer_window};
  cloud.transfer = make_client(std::move(transfer));
  return cloud;
}

// The interface language while the data folder is held elsewhere: the one its config.json
// names, else the system's (English when the system's messages are English, else the default).
std::string held_folder_locale(const std::filesystem::path& data_dir) {
  try {
    if (auto text = util::read_small_file(data_dir / "config.json")) {
      const auto config = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
      if (config.is_object() && config.contains("locale") && config["locale"].is_string()) {
        if (auto locale = lockout::parse_locale(config["locale"].get<std::string>())) {
          return std::string(lockout::locale_text(*locale));
        }
      }
    }
  } catch (const std::exception&) {
    // Unreadable: the system's.
  }
  const std::string defaults(lockout::locale_text(lockout::Config{}.locale));
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') continue;
    return std::string_view(value).starts_with("en") ? "en" : defaults;
  }
  return defaults;
}

// The command that opens a data folder held by another computer here (see take_folder); only
// while the folder is held, and only then is it answered here.
constexpr const char* kTakeOverCommand = "take_over_data_folder";

// Why the start failed where the data folder's disk has no room for the lock file.
constexpr const char* kDataFolderDiskFull =
    "the disk that holds the data folder is full: free space on it, then start Pendrel again";

// Whether nothing is at the data folder's place: moved or renamed away, or never made. A start
// makes nothing there until the setup (or a restore) makes the data.
bool folder_away(const std::filesystem::path& data_dir) {
  std::error_code ec;
  return std::filesystem::symlink_status(data_dir, ec).type() == std::filesystem::file_type::not_found;
}

// A failure to take the data folder that the lawyer can act on, as the error the window words:
// a full disk, and a folder standing at the lock file's name. The system's own words for these
// name a file she never made ("cannot read …/pendrel.lock: Is a directory"). None for another.
std::optional<nlohmann::ordered_json> hold_failure(const AppError& e, const std::filesystem::path& data_dir) {
  nlohmann::ordered_json error = error_to_json(e);
  std::error_code ec;
  if (e.disk_full()) {
    error["message"] = kDataFolderDiskFull;
  } else if (std::filesystem::symlink_status(data_dir / app::kDataFolderLockName, ec).type() ==
             std::filesystem::file_type::directory) {
    error["message"] = "a folder named " + std::string(app::kDataFolderLockName) + " is in the data folder " +
                       data_dir.string() + ", where Pendrel keeps a file of that name: move that folder out of " +
                       "the data folder, then start Pendrel again";
    error["detail"] = "lock_name_taken";
    error["values"] = {{"folder", data_dir.string()}};
  } else {
    return std::nullopt;
  }
  return error;
}

// The refusal of every call once the folder was opened on another computer.
constexpr const char* kDataFolderTaken = "this data folder was opened on another computer: nothing more is saved here";
// The same, once it was opened by another Pendrel of this computer (through another view of the
// folder, whose locks do not reach this one's).
constexpr const char* kDataFolderTakenHere =
    "this data folder was opened by another Pendrel on this computer: nothing more is saved here";

// {computer, since, elsewhere, cannot_look, renews, lapsed, renewal_seen, lapses_in_ms,
// last_seen, same_name} (times in seconds since 1970, or null): who holds the folder.
nlohmann::ordered_json holder_to_json(const app::DataFolderHolder& holder) {
  const auto time = [](const std::optional<std::int64_t>& at) {
    return at ? nlohmann::ordered_json(*at) : nlohmann::ordered_json(nullptr);
  };
  nlohmann::ordered_json json;
  json["computer"] = holder.computer;
  json["since"] = time(holder.since);
  json["elsewhere"] = holder.elsewhere;
  json["cannot_look"] = holder.cannot_look;
  json["renews"] = holder.renews;
  json["lapsed"] = holder.lapsed;
  json["renewal_seen"] = holder.renewal_seen;
  json["lapses_in_ms"] =
      holder.lapses_in ? nlohmann::ordered_json(holder.lapses_in->count()) : nlohmann::ordered_json(nullptr);
  json["last_seen"] = time(holder.last_seen);
  json["same_name"] = holder.same_name;
  return json;
}

// The work of a start inside the held data folder, before any command reads it.
void start_in_data_folder(app::Services& services) {
  auto guard = services.state.lock();
  const std::filesystem::path data_dir = guard->data_dir;
  // A restore that the last run did not live to finish is finished before anything reads the
  // data folder.
  backup::finish_interrupted_restore(data_dir);
  backup::remove_stale_staging(data_dir);
  // Client secrets live here: a folder others may enter is made private before any use.
  util::tighten_private_dir(data_dir);
  // The mark by which every view of a set-up data folder is known and refused as a place to
  // save to (set-up makes it in a new one). A folder that cannot take it still opens; the check
  // then knows the folder by its identity alone.
  try {
    if (keys::is_set_up(data_dir)) util::mark_data_folder(data_dir);
  } catch (const AppError& e) {
    std::cerr << "pendrel: the data folder cannot be marked: " << e.what() << "\n";
  }
  // The cloud work folder of an interrupted transfer; a missing one is no error.
  std::error_code ignored;
  std::filesystem::remove_all(data_dir / "cloud", ignored);
  // Download folders of research PDFs that an interrupted run left behind.
  std::filesystem::remove_all(research::downloads_root(data_dir), ignored);
  // A backup fetched for a restore in an earlier run: its choice did not survive the run.
  std::filesystem::remove_all(data_dir / "cloud-restore", ignored);
}

class BackendImpl final : public Backend, private ports::Dispatcher {
 public:
  BackendImpl(std::filesystem::path data_dir, std::unique_ptr<app::DataFolderHold> hold,
              std::shared_ptr<app::Services> services, std::unique_ptr<media::MediaServer> media,
              std::unique_ptr<app::ActivityRecorder> recorder, bool cloud_loops, std::string version)
      : data_dir_(std::move(data_dir)),
        version_(std::move(version)),
        hold_(std::move(hold)),
        services_(std::move(services)),
        media_(std::move(media)),
        recorder_(std::move(recorder)),
        cloud_loops_(cloud_loops) {
    dispatcher_ = std::make_unique<commands::CommandDispatcher>(services_, commands::all_commands());
  }

  // The start's work in the folder, once this process holds it.
  void open_folder() {
    // Follows the folder should it be moved or deleted while open here: the saves then say where
    // it went. Without it they say only that it was moved.
    if (folder_fd_ < 0) folder_fd_ = ::open(data_dir_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    folder_opened_at_ = util::folder_now(folder_fd_).path.value_or(data_dir_);
    hold_->when_taken_over([this](const app::DataFolderHolder& by) {
      // At once, also where a commit found it (and was refused): that call is answered as every
      // one after it.
      mark_taken(by);
      std::optional<app::WorkGate::Pass> pass = taken_work_.enter();
      if (!pass) return;
      asio::post(app::Runtime::get().blocking_pool(),
                 [this, pass = std::move(*pass), by] { stop_writing(by); });
    });
    start_in_data_folder(*services_);
    // The automatic cloud-backup check and the periodic sync pass, for the whole run.
    if (cloud_loops_) {
      cloud::spawn_auto_cloud_backup_loop(*services_);
      cloud::spawn_auto_sync_loop(*services_);
    }
    folder_open_.store(true, std::memory_order_release);
  }

  ~BackendImpl() override {
    // Calls that try the held folder again end first: one that takes it starts the cloud loops.
    held_calls_.close_and_wait();
    taken_work_.close_and_wait();
    // Requests still on the network end now instead of at their time-outs.
    stop_requests();
    // The cloud loops and detached passes end first: they use the host and the state.
    cloud::cloud_state(*services_).shutdown();
    media_.reset();       // ends open connections and waits for their threads
    dispatcher_.reset();  // takes no more calls and waits for those still running
    services_->background->close_and_wait();  // the documents' upkeep lets go of the state
    recorder_.reset();
    // Then the database is closed here, on the thread that shuts down, whoever still holds a
    // copy of the state.
    try {
      auto guard = services_->state.lock();
      guard->open_db.reset();
    } catch (...) {
    }
    if (renders_stopped_) typeset::resume_renders();
    if (folder_fd_ >= 0) ::close(folder_fd_);
  }

  ports::Dispatcher& dispatcher() override { return *this; }

  void stop_requests() override {
    // A render in progress ends between two lines, and none runs until this backend is gone.
    if (!renders_stopped_.exchange(true)) typeset::stop_renders();
    cloud::cloud_state(*services_).cancel_transfer();
    services_->pending_restore.stop();
    // Exports end without placing their files, and none starts any more.
    services_->running_exports.stop_for_good();
    for (const auto* client : {&research::service(*services_).client, &services_->cloud.api, &services_->cloud.transfer}) {
      if (*client) (*client)->stop();
    }
  }
  const app::AppState& state() const override { return services_->state; }
  const app::Services& services() const override { return *services_; }
  vault::BlobLookup blob_lookup() const override { return state_blob_lookup(services_->state); }

  // Every call passes here. Once the folder is held it goes straight to the commands. Before,
  // the hold is tried again first, on the blocking pool (a restore's take-back may follow it);
  // once it is taken the call goes on to the commands, else app_status answers the stage
  // "held" with the holder it names, take_over_data_folder takes the folder from a holder of
  // another computer that status named, and every other call is refused.
  void dispatch(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                std::stop_token stop) override {
    route(std::move(name), std::move(args_json), std::move(done), std::move(stop), /*with_value=*/true);
  }
  void dispatch_text(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
                     std::stop_token stop) override {
    route(std::move(name), std::move(args_json), std::move(done), std::move(stop), /*with_value=*/false);
  }

  void window_closing() override {
    // Opened on another computer: its data are no longer this window's to write.
    if (taken_.load(std::memory_order_acquire)) return;
    auto guard = services_->state.lock();
    try {
      app::record_activity(*guard);
    } catch (...) {
      // Never fails toward the window.
    }
  }

 private:
  std::filesystem::path data_dir_;
  std::string version_;
  // Set once the folder was found opened on another computer; never cleared. Before hold_,
  // whose watch tells of it: it outlives the watch.
  std::atomic<bool> taken_{false};
  std::mutex taken_mutex_;
  std::optional<app::DataFolderHolder> taken_by_;
  app::WorkGate taken_work_;
  // Let go of last, once the database is closed. Set once, under take_mutex_ when it is taken
  // after the start.
  std::unique_ptr<app::DataFolderHold> hold_;
  std::shared_ptr<app::Services> services_;
  std::unique_ptr<media::MediaServer> media_;
  std::unique_ptr<app::ActivityRecorder> recorder_;
  std::unique_ptr<commands::CommandDispatcher> dispatcher_;
  std::atomic<bool> renders_stopped_{false};
  bool cloud_loops_;
  // Set once the folder is held and the start's work in it is done; never cleared.
  std::atomic<bool> folder_open_{false};
  std::mutex take_mutex_;  // one try of the hold at a time
  // A descriptor of the data folder from its opening here (see open_folder); -1 before.
  int folder_fd_ = -1;
  std::filesystem::path folder_opened_at_;  // the folder's place then, as the system names it
  app::WorkGate held_calls_;
  // The holder that the last status while held named: the one identity a take-over replaces.
  std::mutex shown_mutex_;
  std::optional<app::DataFolderHolder> shown_holder_;
  // The language chosen while nothing was at the data folder's place (see answered_while_away).
  std::mutex away_mutex_;
  std::optional<lockout::Locale> away_locale_;

  void forward(std::string name, std::string args_json, std::function<void(ports::Reply)> done,
               std::stop_token stop, bool with_value) {
    auto finish = [this, done = std::move(done), with_value](ports::Reply reply) {
      done(finished(std::move(reply), with_value));
    };
    if (with_value) {
      dispatcher_->dispatch(std::move(name), std::move(args_json), std::move(finish), std::move(stop));
    } else {
      dispatcher_->dispatch_text(std::move(name), std::move(args_json), std::move(finish), std::move(stop));
    }
  }

  // The refusal of every call once the folder was opened elsewhere, naming where.
  const char* taken_text() {
    std::lock_guard lock(taken_mutex_);
    return taken_by_ && !taken_by_->elsewhere ? kDataFolderTakenHere : kDataFolderTaken;
  }

  // A failure that the commands could not know the cause of, said with it: a call the take-over
  // found running answers locked (the take-over locked the data), or its commit refused (the
  // take-over found at that commit), and says that the folder was opened elsewhere instead; a
  // save refused because the data folder was moved or deleted says which, and where the folder
  // is now.
  ports::Reply finished(ports::Reply reply, bool with_value) {
    if (reply.kind != ports::Reply::Kind::Error) return reply;
    try {
      nlohmann::ordered_json error = with_value ? reply.value : nlohmann::ordered_json::parse(reply.text);
      const std::string code = error.value("code", "");
      const std::string message = error["message"].is_string() ? error["message"].get<std::string>() : "";
      const bool refused_commit = code == "database" && message.find(db::kCommitRefusedText) != std::string::npos;
      if ((code == "locked" || refused_commit) && taken_.load(std::memory_order_acquire)) {
        return ports::Reply{ports::Reply::Kind::Refusal, taken_text(), {}};
      }
      if (code != "database" || message.find(db::kFolderMovedText) == std::string::npos) return reply;
      said_where_folder_went(error);
      reply.text = error.dump();
      if (with_value) reply.value = std::move(error);
    } catch (const std::exception&) {
      // Answered as the commands answered it.
    }
    return reply;
  }

  // The error of a save refused because the data folder was moved, renamed or deleted while it
  // was open: the detail says which ("data_folder_moved", "data_folder_deleted"), the values
  // where Pendrel opens its data ("folder") and where the folder is now ("now", null where
  // deleted or not known). A folder moved back to its place takes saves again in this very run
  // (the engine writes to a file it finds where it was opened), so the words ask for that, with
  // Pendrel kept open: a start while the folder is elsewhere would find no data there.
  void said_where_folder_went(nlohmann::ordered_json& error) const {
    const util::FolderNow place = util::folder_now(folder_fd_);
    const std::string folder = data_dir_.string();
    std::optional<std::string> now;
    if (place.path && *place.path != folder_opened_at_) now = place.path->string();
    if (place.removed) {
      error["message"] = "the data folder was deleted while it was open: nothing more can be saved, and a start "
                         "without it would make a new, empty data folder at " + folder;
    } else if (now) {
      error["message"] = std::string(db::kFolderMovedText) + ": it is now at " + *now +
                         "; nothing can be saved until it is back at " + folder +
                         ": move it back there with Pendrel still open, then save again";
    }
    error["detail"] = place.removed ? "data_folder_deleted" : "data_folder_moved";
    error["values"] = {{"folder", folder},
                       {"now", now ? nlohmann::ordered_json(*now) : nlohmann::ordered_json(nullptr)}};
  }

  void route(std::string name, std::string args_json, std::function<void(ports::Reply)> done, std::stop_token stop,
             bool with_value) {
    if (taken_.load(std::memory_order_acquire)) {
      util::wipe(args_json.data(), args_json.size());
      if (name != "app_status") {
        done(ports::Reply{ports::Reply::Kind::Refusal, taken_text(), {}});
        return;
      }
      std::optional<app::DataFolderHolder> by;
      {
        std::lock_guard lock(taken_mutex_);
        by = taken_by_;
      }
      ports::Reply taken;
      try {
        nlohmann::ordered_json status = status_in_stage("taken", by);
        taken.text = status.dump();
        if (with_value) taken.value = std::move(status);
      } catch (const std::exception&) {
        taken = ports::Reply{ports::Reply::Kind::Refusal, taken_text(), {}};
      }
      done(std::move(taken));
      return;
    }
    if (folder_open_.load(std::memory_order_acquire)) {
      forward(std::move(name), std::move(args_json), std::move(done), std::move(stop), with_value);
      return;
    }
    std::optional<app::WorkGate::Pass> pass = held_calls_.enter();
    if (!pass) {
      util::wipe(args_json.data(), args_json.size());
      done(ports::Reply{ports::Reply::Kind::Refusal, "The program is closing", {}});
      return;
    }
    asio::post(app::Runtime::get().blocking_pool(),
               [this, pass = std::move(*pass), name = std::move(name), args_json = std::move(args_json),
                done = std::move(done), stop = std::move(stop), with_value]() mutable {
                 ports::Reply held;
                 try {
                   if (std::optional<ports::Reply> away = answered_while_away(name, args_json, with_value)) {
                     held = std::move(*away);
                   } else if (name == kTakeOverCommand) {
                     // Opened here: by the take-over, or as any call once the holder has gone.
                     if (take_folder(/*take_over=*/true)) {
                       held = ports::Reply{ports::Reply::Kind::Ok, "null", nullptr};
                     } else {
                       held = ports::Reply{ports::Reply::Kind::Refusal, app::kDataFolderInUse, {}};
                     }
                   } else if (take_folder(/*take_over=*/false)) {
                     forward(std::move(name), std::move(args_json), std::move(done), std::move(stop), with_value);
                     return;
                   } else if (name == "app_status") {
                     nlohmann::ordered_json status = held_status();
                     held.text = status.dump();
                     if (with_value) held.value = std::move(status);
                   } else {
                     held = ports::Reply{ports::Reply::Kind::Refusal, app::kDataFolderInUse, {}};
                   }
                 } catch (const AppError& e) {
                   std::fprintf(stderr, "pendrel: the data folder could not be opened: %s\n", e.what());
                   // A full disk, a folder in the lock file's way: answered as the failure it is,
                   // which the window words as such; any other as before.
                   if (std::optional<nlohmann::ordered_json> error = hold_failure(e, data_dir_)) {
                     held = ports::Reply{ports::Reply::Kind::Error, error->dump(), {}};
                     if (with_value) held.value = std::move(*error);
                   } else {
                     held = ports::Reply{ports::Reply::Kind::Refusal,
                                         std::string("Failed to open the data folder: ") + e.what(), {}};
                   }
                 } catch (const std::exception& e) {
                   std::fprintf(stderr, "pendrel: the data folder could not be opened: %s\n", e.what());
                   held = ports::Reply{ports::Reply::Kind::Refusal,
                                       std::string("Failed to open the data folder: ") + e.what(), {}};
                 }
                 // The arguments may carry a password: nothing of them outlives the call.
                 util::wipe(args_json.data(), args_json.size());
                 done(std::move(held));
               });
  }

  // The answer to a call while nothing is at the data folder's place, where it needs no folder:
  // the status (to be set up), the automatic unlock (nothing to open), the language chosen (kept
  // here until the setup stores it). None for any other call, which takes the folder and so makes
  // it (the setup, a restore), nor once something is there.
  std::optional<ports::Reply> answered_while_away(const std::string& name, const std::string& args_json,
                                                  bool with_value) {
    if (!folder_away(data_dir_)) return std::nullopt;
    const auto answer = [with_value](ports::Reply::Kind kind, nlohmann::ordered_json value) {
      ports::Reply reply{kind, value.dump(), {}};
      if (with_value) reply.value = std::move(value);
      return reply;
    };
    if (name == "app_status") {
      std::optional<app::OpenDatabase> none;
      keys::AppStatus status = keys::read_app_status(data_dir_, version_, none);
      std::lock_guard lock(away_mutex_);
      if (away_locale_) status.locale = *away_locale_;
      return answer(ports::Reply::Kind::Ok, keys::app_status_to_json(status));
    }
    if (name == "try_auto_unlock") return answer(ports::Reply::Kind::Ok, false);
    if (name != "set_locale") return std::nullopt;
    const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    const std::optional<lockout::Locale> locale =
        args.is_object() && args.contains("locale") && args["locale"].is_string()
            ? lockout::parse_locale(args["locale"].get<std::string>())
            : std::nullopt;
    if (!locale) {
      return answer(ports::Reply::Kind::Error, error_to_json(AppError::validation("locale must be \"es\" or \"en\"")));
    }
    std::lock_guard lock(away_mutex_);
    away_locale_ = locale;
    return answer(ports::Reply::Kind::Ok, nullptr);
  }

  // Whether the folder is held now: tries the hold when it is not (throws when the folder
  // cannot be read, or the start's work in it fails; the hold is then let go again). With
  // `take_over`, the holder of another computer that the last status named is taken for gone.
  bool take_folder(bool take_over) {
    std::lock_guard lock(take_mutex_);
    if (folder_open_.load(std::memory_order_acquire)) return true;
    std::unique_ptr<app::DataFolderHold> hold = app::DataFolderHold::try_take(data_dir_);
    std::optional<std::string> taken_from;  // the computer whose holder was taken for gone
    if (!hold && take_over) {
      std::optional<app::DataFolderHolder> shown;
      {
        std::lock_guard shown_lock(shown_mutex_);
        shown = shown_holder_;
      }
      if (shown && (shown->elsewhere || shown->cannot_look) && shown->lapsed) {
        hold = app::DataFolderHold::take_over(data_dir_, *shown);
        if (hold) taken_from = shown->computer;
      }
    }
    if (!hold) return false;
    hold_ = std::move(hold);
    try {
      open_folder();
    } catch (...) {
      hold_.reset();
      throw;
    }
    // A work session that computer left open is billed here as one left open there.
    if (taken_from) services_->state.lock()->taken_over_from = std::move(taken_from);
    return true;
  }

  // Calls are refused from now on: the folder was opened elsewhere (`by` now holds it).
  void mark_taken(const app::DataFolderHolder& by) {
    {
      std::lock_guard lock(taken_mutex_);
      taken_by_ = by;
    }
    taken_.store(true, std::memory_order_release);
  }
  // The folder was opened on another computer (`by` now holds it): nothing more is written
  // here. Calls are refused from now on; what runs is stopped, and the data locked (the
  // database closed) once the command that holds it now has ended; the window is told.
  void stop_writing(const app::DataFolderHolder& by) {
    mark_taken(by);
    std::fprintf(stderr, "pendrel: the data folder was opened %s %s: nothing more is saved here\n",
                 by.elsewhere ? "on" : "by another Pendrel on this computer,", by.computer.c_str());
    stop_requests();
    cloud::cloud_state(*services_).shutdown();
    try {
      auto guard = services_->state.lock();
      guard->open_db.reset();
    } catch (...) {
    }
    services_->host.emit_event(kDataFolderTakenEvent, holder_to_json(by));
  }

  // The status of a folder that is not open here (stage "held" or "taken"), naming `holder`.
  nlohmann::ordered_json status_in_stage(const char* stage, const std::optional<app::DataFolderHolder>& holder) {
    std::optional<app::OpenDatabase> none;
    nlohmann::ordered_json status = keys::app_status_to_json(keys::read_app_status(data_dir_, version_, none));
    status["stage"] = stage;
    status["locale"] = held_folder_locale(data_dir_);
    status["holder"] = holder ? holder_to_json(*holder) : nlohmann::ordered_json(nullptr);
    return status;
  }

  nlohmann::ordered_json held_status() {
    std::optional<app::DataFolderHolder> holder;
    try {
      holder = app::DataFolderHold::holder_of(data_dir_);
    } catch (const std::exception&) {
      // Unreadable: no holder to name.
    }
    nlohmann::ordered_json status = status_in_stage("held", holder);
    std::lock_guard lock(shown_mutex_);
    shown_holder_ = std::move(holder);
    return status;
  }
};

}  // namespace

void use_stand_in_services(app::ServiceAddresses& addresses, std::chrono::nanoseconds& cloud_second, bool& cloud_loops,
                           std::chrono::milliseconds& transfer_window) {
  if (const char* base = std::getenv("PENDREL_RESEARCH_BASE")) addresses.research_site = base;
  if (const char* base = std::getenv("PENDREL_RESEARCH_STORAGE_BASE")) addresses.research_storage = base;
  if (const char* base = std::getenv("PENDREL_CLOUD_BASE")) addresses.cloud_base = base;
  if (const char* ms = std::getenv("PENDREL_CLOUD_SECOND_MS")) {
    cloud_second = std::chrono::milliseconds(std::strtoll(ms, nullptr, 10));
  }
  if (const char* loops = std::getenv("PENDREL_CLOUD_LOOPS")) cloud_loops = std::string(loops) != "0";
  if (const char* ms = std::getenv("PENDREL_TRANSFER_WINDOW_MS")) {
    const long long value = std::strtoll(ms, nullptr, 10);
    if (value > 0) transfer_window = std::chrono::milliseconds(value);
  }
}

void hold_timing_from_environment() {
  app::HoldTiming timing = app::hold_timing();
  for (auto [name, value] : {std::pair{"PENDREL_HOLD_RENEWAL_MS", &timing.renewal}, std::pair{"PENDREL_HOLD_LAPSE_MS", &timing.lapse}}) {
    const char* ms = std::getenv(name);
    if (ms == nullptr) continue;
    const long long parsed = std::strtoll(ms, nullptr, 10);
    if (parsed > 0) *value = std::chrono::milliseconds(parsed);
  }
  app::set_hold_timing(timing);
}

void hold_exports_from_environment() {
  const char* release = std::getenv("PENDREL_EXPORT_HOLD");
  if (release == nullptr || *release == '\0') return;
  const auto hold = [release = std::filesystem::path(release)](const std::stop_token& stop) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    std::error_code ignored;
    while (!stop.stop_requested() && !std::filesystem::exists(release, ignored) &&
           std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  };
  exporting::set_document_export_probe(hold);
  archive_export::set_folder_export_probe(hold);
}

vault::BlobLookup state_blob_lookup(app::AppState state) {
  return [state = std::move(state)](std::string_view id) -> vault::AttachmentBlobRef {
    // The failure leaves the guarded block as a value: nothing unwinds through the lock, so a
    // missing attachment can never count as an abnormal end of its holder.
    std::exception_ptr failure;
    {
      auto guard = state.lock();
      try {
        if (guard->is_locked()) throw AppError::locked();
        app::OpenDatabase& open = *guard->open_db;
        return vault::lookup_attachment_blob(open.db, keys::database_key(open),
                                             guard->data_dir / std::string(vault::kVaultFolderName), id);
      } catch (...) {
        failure = std::current_exception();
      }
    }
    std::rethrow_exception(failure);
  };
}

std::unique_ptr<Backend> start_backend(ports::Host& host, BackendOptions options) {
  // The data folder, exactly as determined (it names the credential-store account).
  std::filesystem::path data_dir = options.data_dir.empty() ? app::find_data_dir() : options.data_dir;
  // Before anything in the data folder is read or written: another process that holds it
  // refuses this start, or leaves this backend waiting for the folder.
  // The window makes nothing where the folder is away, and starts without a folder it cannot take
  // for a reason the lawyer can act on: its page says why, and each call tries again.
  std::unique_ptr<app::DataFolderHold> hold;
  try {
    if (!options.wait_for_folder) {
      hold = app::DataFolderHold::take(data_dir);
    } else if (!folder_away(data_dir)) {
      hold = app::DataFolderHold::try_take(data_dir);
    }
  } catch (const AppError& e) {
    const std::optional<nlohmann::ordered_json> said = hold_failure(e, data_dir);
    if (!said) throw;
    std::fprintf(stderr, "pendrel: %s\n", e.what());
    if (!options.wait_for_folder) throw std::runtime_error((*said)["message"].get<std::string>());
  }

  std::string account = app::credential_account(data_dir);
  std::unique_ptr<keys::CredentialStore> credentials =
      options.credential_store ? options.credential_store(account)
                               : std::make_unique<platform::SecretServiceStore>(account);

  app::StateRecord record;
  record.data_dir = data_dir;
  record.version = options.version;
  record.clock = options.clock ? options.clock : app::system_clock();
  record.credentials = std::move(credentials);
  record.kdf = options.kdf;
  auto services = std::make_shared<app::Services>(app::AppState(std::move(record)), host);
  if (options.pending != nullptr) services->pending = std::shared_ptr<ports::Pending>(std::shared_ptr<ports::Pending>(), options.pending);
  services->research = make_research(options.addresses, options.version, options.transfer_window);
  services->cloud = make_cloud(options.addresses, options.version, options.transfer_window);
  services->cloud.second = options.cloud_second;
  // The page learns when an export starts or ends (the close of the window waits for them).
  services->running_exports.set_listener([&host](const std::vector<app::RunningExport>& running) {
    host.emit_event(app::kExportsEvent, app::running_exports_to_json(running));
  });
  {
    cloud::ServiceClient client;
    client.base_url = services->cloud.base;
    client.machine_id = services->cloud.machine_id;
    client.api_client = services->cloud.api;
    client.transfer_client = services->cloud.transfer;
    client.local_base = services->cloud.loopback;
    client.second = services->cloud.second;
    services->cloud_state = std::make_shared<cloud::Cloud>(std::move(client));
  }

  // The loopback media server, for audio and video; it runs until the backend is dropped. A
  // start that cannot bind or start its thread fails the whole start.
  auto media = std::make_unique<media::MediaServer>(state_blob_lookup(services->state));
  services->media_base = media->start();

  auto recorder = std::make_unique<app::ActivityRecorder>(services->state.weak());

  const bool held = hold != nullptr;
  auto backend = std::make_unique<BackendImpl>(data_dir, std::move(hold), std::move(services), std::move(media),
                                               std::move(recorder), options.cloud_loops, options.version);
  if (held) backend->open_folder();
  return backend;
}

}  // namespace pendrel::backend
