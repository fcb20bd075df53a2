// AppError: the one error of every command. A closed set of variants, each with a fixed
// snake_case code and an English display text; the command layer sends it to the interface as
// the error object of error_to_json. Core and command code throw it; expected outcomes that are
// not failures (a wrong secret while trying keys) are plain values instead. A failed database
// call (db::Error) is not turned into one where it happens: it passes up to the one place where
// a failure becomes an answer (app::as_app_error), which answers it as database.
// A database or i/o failure because the disk that holds the file is full keeps its code and is
// marked disk_full: sent as the fixed detail "disk_full", so that the interface can say what to do
// in the lawyer's language.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pendrel {

class AppError : public std::exception {
 public:
  // In the order of the codes.
  enum class Kind {
    NotSetUp,
    AlreadySetUp,
    Locked,
    InvalidPassword,
    InvalidRecoveryKey,
    NotFound,
    NoOpenSession,
    SessionAlreadyOpen,
    OrphanSessionPending,
    SessionClosed,
    Export,
    Validation,
    DatabaseNewerThanApp,
    MigrationFailed,
    KeyFile,
    Crypto,
    Keychain,
    Network,
    SourceAuth,
    RateLimited,
    Source,
    ServerUnreachable,
    Server,
    CloudUnavailable,
    CloudTooLarge,
    CloudQuota,
    CloudBusy,
    Cancelled,
    SyncOtherData,
    Database,
    Io,
    Serialization,
  };

  static AppError not_set_up() { return AppError(Kind::NotSetUp); }
  static AppError already_set_up() { return AppError(Kind::AlreadySetUp); }
  static AppError locked() { return AppError(Kind::Locked); }
  static AppError invalid_password() { return AppError(Kind::InvalidPassword); }
  static AppError invalid_recovery_key() { return AppError(Kind::InvalidRecoveryKey); }
  // what: a fixed text chosen by the caller ("archive", "cloud backup")
  static AppError not_found(std::string what) { return AppError(Kind::NotFound, std::move(what)); }
  static AppError no_open_session() { return AppError(Kind::NoOpenSession); }
  static AppError session_already_open() { return AppError(Kind::SessionAlreadyOpen); }
  static AppError orphan_session_pending() { return AppError(Kind::OrphanSessionPending); }
  static AppError session_closed() { return AppError(Kind::SessionClosed); }
  static AppError export_failed(std::string text) { return AppError(Kind::Export, std::move(text)); }
  static AppError validation(std::string text) { return AppError(Kind::Validation, std::move(text)); }
  static AppError database_newer_than_app(std::int64_t found, std::int64_t supported);
  static AppError migration_failed(std::int64_t version, std::string engine_error);
  static AppError key_file(std::string text) { return AppError(Kind::KeyFile, std::move(text)); }
  static AppError crypto() { return AppError(Kind::Crypto); }
  static AppError keychain(std::string text) { return AppError(Kind::Keychain, std::move(text)); }
  static AppError network(std::string text) { return AppError(Kind::Network, std::move(text)); }
  static AppError source_auth(std::optional<std::string> detail = std::nullopt);
  static AppError rate_limited(std::optional<std::uint64_t> retry_after_seconds,
                               std::optional<std::string> detail = std::nullopt);
  static AppError source(std::string text) { return AppError(Kind::Source, std::move(text)); }
  static AppError server_unreachable(std::string text) { return AppError(Kind::ServerUnreachable, std::move(text)); }
  static AppError server(std::string text) { return AppError(Kind::Server, std::move(text)); }
  static AppError cloud_unavailable() { return AppError(Kind::CloudUnavailable); }
  static AppError cloud_too_large(std::uint64_t max_bytes);
  static AppError cloud_quota(std::uint64_t used_bytes, std::uint64_t quota_bytes);
  static AppError cloud_busy() { return AppError(Kind::CloudBusy); }
  static AppError cancelled() { return AppError(Kind::Cancelled); }
  static AppError sync_other_data() { return AppError(Kind::SyncOtherData); }
  // disk_full: the write failed for want of space (SQLITE_FULL, ENOSPC, EDQUOT).
  static AppError database(std::string engine_error, bool disk_full = false);
  static AppError io(std::string text, bool disk_full = false);
  // io "<what>: <system reason of err>" (system_error_text) of a failed system call; disk_full
  // where err says so.
  static AppError io_errno(const std::string& what, int err);
  static AppError serialization(std::string text) { return AppError(Kind::Serialization, std::move(text)); }

  Kind kind() const { return kind_; }
  // The variant's text (what was not found, the engine's error, ...); empty for variants
  // without one.
  const std::string& text() const { return text_; }
  const std::optional<std::string>& detail() const { return detail_; }
  const std::optional<std::uint64_t>& retry_after() const { return first_; }
  // A database or io failure because the disk is full.
  bool disk_full() const { return disk_full_; }
  // The display text with the variant's data filled in.
  const std::string& message() const { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  friend nlohmann::ordered_json error_values(const AppError& error);
  explicit AppError(Kind kind, std::string text = {});
  void format();

  Kind kind_;
  std::string text_;
  std::optional<std::string> detail_;
  std::optional<std::uint64_t> first_;   // retry_after, max_bytes, used_bytes, found version
  std::optional<std::uint64_t> second_;  // quota_bytes, supported version
  bool disk_full_ = false;
  std::string message_;
};

// Whether a system error number says that the disk (or the user's share of it) is full.
bool is_disk_full_errno(int err);
// The system's reason for the error number `err`, in the system's own English whatever the
// user's locale: a program text that carries it reads in one language (the window has its own
// words, in the lawyer's language, for the failures she can act on).
std::string system_error_text(int err);
// The detail of a failure because the disk is full.
inline constexpr std::string_view kDiskFullDetail = "disk_full";

// The variant's snake_case code.
std::string_view error_code(const AppError& error);
// {code, message, detail, retry_after, values}: every member always present, absent ones null;
// detail is kDiskFullDetail for a failure because the disk is full.
nlohmann::ordered_json error_to_json(const AppError& error);
// The values member alone: an object for cloud_too_large and cloud_quota, null otherwise.
nlohmann::ordered_json error_values(const AppError& error);

}  // namespace pendrel
