// AppState: the one application state, shared by every command job, the activity recorder and
// the window handler, behind one mutex.
//
// The mutex poisons: when a job ends abnormally (an exception that is not a command error)
// while it holds the lock, the lock is marked, and later holders can see the mark. Command
// jobs and the window handler use a poisoned lock all the same; the activity recorder skips
// its tick. Ordinary command errors (AppError, and the database, JSON and file errors that
// stand for one) never poison.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "core/keys/credential_store.h"
#include "core/keys/database.h"
#include "core/keys/key_file.h"
#include "core/keys/key_state.h"
#include "core/util/app_error.h"
#include "core/util/secret.h"

namespace pendrel::app {

using TimePoint = std::chrono::system_clock::time_point;

// Gives the current UTC time. Every stored time is taken from the state's clock.
using Clock = std::function<TimePoint()>;
Clock system_clock();

// The Argon2id parameters with which new key records are wrapped (65536 KiB, 3 passes, 1 lane).
using KdfParams = keys::KdfParams;

// The open database with its 32-byte key. While present the data is unlocked.
using OpenDatabase = keys::OpenDatabase;

class PlacingTakeBack;

struct StateRecord {
  std::filesystem::path data_dir;
  std::string version;
  std::optional<std::string> open_session_id;  // the work session opened in this run
  std::optional<OpenDatabase> open_db;         // empty means locked
  bool opened_in_run = false;                  // the data was open at some time in this run
  // The computer whose Pendrel this run took the data folder over from (it had shown no sign of
  // running for a while); none where the folder was free.
  std::optional<std::string> taken_over_from;
  // The records of placings of an earlier run that could not be taken back at this run's first
  // opening (a read-only folder, a drive not attached), tried again at each later opening.
  std::vector<std::int64_t> placings_left;
  // The take-back of those placings started at the latest opening (running or ended, with what
  // it found), or null where that opening had none to try (placing_take_back.h).
  std::shared_ptr<PlacingTakeBack> take_back;
  Clock clock;
  std::unique_ptr<keys::CredentialStore> credentials;
  KdfParams kdf;

  bool is_locked() const { return !open_db.has_value(); }
  TimePoint now() const { return clock(); }
  // The record as the key rules see it: every member by reference, valid while the record is
  // held (under its guard).
  keys::KeyState key_state() {
    return keys::KeyState{data_dir, version, open_db, open_session_id, *credentials, kdf, clock};
  }
};

class WeakAppState;

// A cheap-to-copy handle: every copy reaches the same record.
class AppState {
 public:
  struct Cell;

  // Exclusive access to the record while alive. Move-only. Hold it inside blocking jobs only,
  // never across a co_await.
  class Guard {
   public:
    Guard(Guard&& other) noexcept;
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard();

    StateRecord& operator*() const;
    StateRecord* operator->() const;
    // True when an earlier holder ended abnormally while holding the lock.
    bool poisoned() const;

   private:
    friend class AppState;
    explicit Guard(std::shared_ptr<Cell> cell);
    std::shared_ptr<Cell> cell_;
    int uncaught_at_entry_;
  };

  explicit AppState(StateRecord record);

  // Waits for the lock. A poisoned lock is taken all the same (see Guard::poisoned).
  Guard lock() const;
  // Takes the lock only when it is free at once.
  std::optional<Guard> try_lock() const;
  bool poisoned() const;

  // A handle that does not keep the record alive.
  WeakAppState weak() const;

 private:
  friend class WeakAppState;
  explicit AppState(std::shared_ptr<Cell> cell) : cell_(std::move(cell)) {}
  std::shared_ptr<Cell> cell_;
};

class WeakAppState {
 public:
  // The full handle, or nullopt once every full handle is gone.
  std::optional<AppState> lock() const;

 private:
  friend class AppState;
  std::weak_ptr<AppState::Cell> cell_;
};

// The command error that an exception stands for: an AppError itself, or a database, JSON or
// file-system error (as database, serialization and io). nullopt for every other exception:
// those are abnormal ends.
std::optional<AppError> as_app_error(std::exception_ptr failure);

// For the runner of blocking jobs (run_blocking): call job_started() before a job,
// job_finished() after it returned and job_failed() from its catch block. When the failure is
// abnormal and it unwound through a held state lock on this thread, that lock becomes
// poisoned. What is noted meanwhile never keeps a state alive.
void job_started();
void job_finished();
void job_failed(std::exception_ptr failure);

// The credential-store account of a data folder: "data-key-" and the first 16 hexadecimal
// digits of the BLAKE3 hash of the folder's path (bytes that are not valid UTF-8 become
// U+FFFD first).
std::string credential_account(const std::filesystem::path& data_dir);

// The data folder: $PENDREL_DATA_DIR, else $XDG_DATA_HOME/com.pendrel.desktop, else
// ~/.local/share/com.pendrel.desktop. Not created here. Throws AppError io when no home
// folder can be found.
std::filesystem::path find_data_dir();

}  // namespace pendrel::app
