#include "app/app_state.h"

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/encoding.h"
#include "core/util/hash.h"
#include "core/util/valid_utf8.h"

namespace pendrel::app {

struct AppState::Cell {
  explicit Cell(StateRecord r) : record(std::move(r)) {}
  std::mutex mutex;
  std::atomic<bool> poisoned{false};
  StateRecord record;
};

namespace {

// The locks that an exception unwound through on this thread since the job began. The job
// runner decides, once it knows what the exception was, whether they become poisoned. Held
// weakly: an exception caught inside the job (or on a thread that runs no jobs) leaves entries
// behind, and those must never keep a state, and its open database, alive until the thread
// ends, which at exit is after the libraries the database uses are gone.
thread_local std::vector<std::weak_ptr<AppState::Cell>> t_unwound;

}  // namespace

Clock system_clock() {
  return [] { return std::chrono::system_clock::now(); };
}

AppState::Guard::Guard(std::shared_ptr<Cell> cell)
    : cell_(std::move(cell)), uncaught_at_entry_(std::uncaught_exceptions()) {}

AppState::Guard::Guard(Guard&& other) noexcept
    : cell_(std::move(other.cell_)), uncaught_at_entry_(other.uncaught_at_entry_) {}

AppState::Guard::~Guard() {
  if (!cell_) return;
  if (std::uncaught_exceptions() > uncaught_at_entry_) {
    try {
      t_unwound.push_back(cell_);
    } catch (...) {
      cell_->poisoned = true;  // no memory to defer the decision: take the safe side
    }
  }
  cell_->mutex.unlock();
}

StateRecord& AppState::Guard::operator*() const { return cell_->record; }
StateRecord* AppState::Guard::operator->() const { return &cell_->record; }
bool AppState::Guard::poisoned() const { return cell_->poisoned; }

AppState::AppState(StateRecord record) : cell_(std::make_shared<Cell>(std::move(record))) {}

AppState::Guard AppState::lock() const {
  cell_->mutex.lock();
  return Guard(cell_);
}

std::optional<AppState::Guard> AppState::try_lock() const {
  if (!cell_->mutex.try_lock()) return std::nullopt;
  return Guard(cell_);
}

bool AppState::poisoned() const { return cell_->poisoned; }

WeakAppState AppState::weak() const {
  WeakAppState weak;
  weak.cell_ = cell_;
  return weak;
}

std::optional<AppState> WeakAppState::lock() const {
  if (auto cell = cell_.lock()) return AppState(std::move(cell));
  return std::nullopt;
}

std::optional<AppError> as_app_error(std::exception_ptr failure) {
  if (!failure) return std::nullopt;
  try {
    std::rethrow_exception(failure);
  } catch (const AppError& e) {
    return e;
  } catch (const db::Error& e) {
    return AppError::database(e.what(), e.disk_full());
  } catch (const nlohmann::json::exception& e) {
    return AppError::serialization(e.what());
  } catch (const std::filesystem::filesystem_error& e) {
    return AppError::io(e.what(), e.code().category() == std::system_category() ||
                                          e.code().category() == std::generic_category()
                                      ? is_disk_full_errno(e.code().value())
                                      : false);
  } catch (...) {
    return std::nullopt;
  }
}

void job_started() { t_unwound.clear(); }

void job_failed(std::exception_ptr failure) {
  if (!as_app_error(failure)) {
    for (auto& weak : t_unwound) {
      if (auto cell = weak.lock()) cell->poisoned = true;
    }
  }
  t_unwound.clear();
}

void job_finished() { t_unwound.clear(); }

std::string credential_account(const std::filesystem::path& data_dir) {
  std::string text = util::valid_utf8_text(data_dir.native());
  util::Digest digest = util::blake3(text);
  return "data-key-" + util::to_hex(digest).substr(0, 16);
}

std::filesystem::path find_data_dir() {
  auto env = [](const char* name) -> std::optional<std::string> {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] == '\0') return std::nullopt;
    return std::string(value);
  };
  if (auto dir = env("PENDREL_DATA_DIR")) return std::filesystem::path(*dir);
  constexpr const char* kIdentifier = "com.pendrel.desktop";
  // Only an absolute XDG_DATA_HOME counts; a relative one is to be ignored.
  if (auto xdg = env("XDG_DATA_HOME"); xdg && xdg->front() == '/') {
    return std::filesystem::path(*xdg) / kIdentifier;
  }
  std::optional<std::string> home = env("HOME");
  if (!home) {
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
      home = std::string(found->pw_dir);
    }
  }
  if (!home) throw AppError::io("no home folder to keep the data in");
  return std::filesystem::path(*home) / ".local" / "share" / kIdentifier;
}

}  // namespace pendrel::app
