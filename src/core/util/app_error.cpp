/*
 * Builds AppError objects and turns them into the code, message and JSON object that are passed
 * on. The constructor stores kind and text and has format() compose message_; a factory that adds
 * numbers to the message afterwards calls format() again, and two factories write message_
 * themselves. error_to_json then reads the finished error, choosing by kind which of its fields go
 * out. The kind decides nearly everything, so the code table and the switches must keep step with
 * the enum.
 */
#include "core/util/app_error.h"

#include <locale.h>
#include <string.h>

#include <cerrno>
#include <cstring>

#include <nlohmann/json.hpp>

namespace pendrel {

namespace {

// Indexed by the numeric value of Kind, so the order must be that of the enum: NoOpenSession is 6
// and finds "no_open_session". Two entries swapped would still compile and give both kinds the
// wrong code.
constexpr std::string_view kCodes[] = {
    "not_set_up",          "already_set_up",   "locked",
    "invalid_password",    "invalid_recovery_key", "not_found",
    "no_open_session",     "session_already_open", "orphan_session_pending",
    "session_closed",      "export",           "validation",
    "database_newer_than_app", "migration_failed", "key_file",
    "crypto",              "keychain",         "network",
    "source_auth",         "rate_limited",     "source",
    "server_unreachable",  "server",           "cloud_unavailable",
    "cloud_too_large",     "cloud_quota",      "cloud_busy",
    "cancelled",           "sync_other_data",  "database",
    "io",                  "serialization",
};
// Compares the count only, not the order. Serialization stands for the end of the enum (31 + 1 =
// 32 codes), so new kinds belong before it, with their code at the same place in the table.
static_assert(std::size(kCodes) == static_cast<std::size_t>(AppError::Kind::Serialization) + 1);

}  // namespace

// first_ and second_ are still empty when format() runs here, so a message that needs them is
// provisional until the factory has set them and formatted again.
AppError::AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) { format(); }

AppError AppError::database_newer_than_app(std::int64_t found, std::int64_t supported) {
  AppError e(Kind::DatabaseNewerThanApp);
  // format() writes nothing for this kind, so without this assignment message() would be empty.
  // The same holds for migration_failed.
  e.message_ = "database schema v" + std::to_string(found) +
               " is newer than this app supports (v" + std::to_string(supported) +
               "); please update Pendrel";
  return e;
}

AppError AppError::migration_failed(std::int64_t version, std::string engine_error) {
  AppError e(Kind::MigrationFailed, std::move(engine_error));
  // The engine's error has been moved into the object by now, so the message must read text_ and
  // not the parameter.
  e.message_ = "migration to schema v" + std::to_string(version) +
               " failed, no changes were made: " + e.text_;
  return e;
}

AppError AppError::database(std::string engine_error, bool disk_full) {
  AppError e(Kind::Database, std::move(engine_error));
  // The flag leaves the message as it is and shows only in disk_full() and in the detail of
  // error_to_json, so no second format() is needed.
  e.disk_full_ = disk_full;
  return e;
}

AppError AppError::io(std::string text, bool disk_full) {
  AppError e(Kind::Io, std::move(text));
  e.disk_full_ = disk_full;
  return e;
}

AppError AppError::io_errno(const std::string& what, int err) {
  // With "write" and ENOSPC the text becomes "write: No space left on device" and disk_full is
  // set.
  return io(what + ": " + system_error_text(err), is_disk_full_errno(err));
}

std::string system_error_text(int err) {
  // Made once and kept: the "C" locale is always there, and a locale object is only read.
  static const locale_t plain = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // strerror_l must not be given a null locale, so a failed newlocale leaves just the number. The
  // null is kept like any other result; later calls do not try again.
  if (plain == static_cast<locale_t>(nullptr)) return "system error " + std::to_string(err);
  return ::strerror_l(err, plain);
}

bool is_disk_full_errno(int err) { return err == ENOSPC || err == EDQUOT; }

AppError AppError::source_auth(std::optional<std::string> detail) {
  AppError e(Kind::SourceAuth);
  // The message for this kind does not mention the detail, so it need not be formatted again.
  e.detail_ = std::move(detail);
  return e;
}

AppError AppError::rate_limited(std::optional<std::uint64_t> retry_after_seconds,
                                std::optional<std::string> detail) {
  AppError e(Kind::RateLimited);
  e.first_ = retry_after_seconds;
  e.detail_ = std::move(detail);
  // The constructor composed the message before the wait was known. This second call turns "try
  // again later" into, say, "try again in 30 s"; without it the number would be missing from the
  // text.
  e.format();
  return e;
}

AppError AppError::cloud_too_large(std::uint64_t max_bytes) {
  AppError e(Kind::CloudTooLarge);
  e.first_ = max_bytes;
  e.format();
  return e;
}

AppError AppError::cloud_quota(std::uint64_t used_bytes, std::uint64_t quota_bytes) {
  AppError e(Kind::CloudQuota);
  e.first_ = used_bytes;
  e.second_ = quota_bytes;
  e.format();
  return e;
}

// Composes message_ afresh from the current members, so it may be called repeatedly. The switch
// has no default, which lets the compiler warn when a new kind is left out.
void AppError::format() {
  switch (kind_) {
    case Kind::NotSetUp: message_ = "the application has not been set up yet"; break;
    case Kind::AlreadySetUp: message_ = "the application is already set up"; break;
    case Kind::Locked: message_ = "the database is locked"; break;
    case Kind::InvalidPassword: message_ = "invalid password"; break;
    case Kind::InvalidRecoveryKey: message_ = "invalid recovery key"; break;
    case Kind::NotFound: message_ = text_ + " not found"; break;
    case Kind::NoOpenSession: message_ = "this action needs the archive to be open"; break;
    case Kind::SessionAlreadyOpen: message_ = "another archive is open; close it first"; break;
    case Kind::OrphanSessionPending:
      message_ = "a previous session was not closed; classify it first";
      break;
    case Kind::SessionClosed: message_ = "the session is already closed"; break;
    case Kind::Export: message_ = "export failed: " + text_; break;
    case Kind::Validation: message_ = "invalid input: " + text_; break;
    case Kind::DatabaseNewerThanApp:  // formatted by its factory
    case Kind::MigrationFailed: break;
    case Kind::KeyFile: message_ = "key file is corrupt or unsupported: " + text_; break;
    case Kind::Crypto: message_ = "crypto error"; break;
    case Kind::Keychain: message_ = "the system keychain is not available: " + text_; break;
    case Kind::Network: message_ = "could not reach the research service: " + text_; break;
    case Kind::SourceAuth: message_ = "the research service rejected the access token"; break;
    case Kind::RateLimited:
      // Tests whether a wait was given, not whether it is above zero: a wait of 0 reads "try again
      // in 0 s".
      message_ = first_ ? "the research service is limiting requests; try again in " +
                              std::to_string(*first_) + " s"
                        : "the research service is limiting requests; try again later";
      break;
    case Kind::Source: message_ = "the research service answered with an error: " + text_; break;
    case Kind::ServerUnreachable: message_ = "could not reach the Pendrel server: " + text_; break;
    case Kind::Server: message_ = "the Pendrel server answered with an error: " + text_; break;
    case Kind::CloudUnavailable: message_ = "cloud backups are not available right now"; break;
    case Kind::CloudTooLarge:
      // value_or is needed because the constructor's call comes before the factory sets first_;
      // the text with 0 is replaced by the second call.
      message_ = "the backup is larger than the " + std::to_string(first_.value_or(0)) +
                 " bytes allowed";
      break;
    case Kind::CloudQuota:
      message_ = "the cloud space is full (" + std::to_string(first_.value_or(0)) + " of " +
                 std::to_string(second_.value_or(0)) + " bytes)";
      break;
    case Kind::CloudBusy: message_ = "a cloud transfer is already in progress"; break;
    case Kind::Cancelled: message_ = "cancelled"; break;
    case Kind::SyncOtherData:
      message_ =
          "the other computer's data was set up separately and does not open with this "
          "computer's key";
      break;
    case Kind::Database: message_ = "database error: " + text_; break;
    case Kind::Io: message_ = "i/o error: " + text_; break;
    case Kind::Serialization: message_ = "serialization error: " + text_; break;
  }
}

std::string_view error_code(const AppError& error) {
  return kCodes[static_cast<std::size_t>(error.kind())];
}

nlohmann::ordered_json error_values(const AppError& error) {
  switch (error.kind()) {
    case AppError::Kind::CloudTooLarge:
      // The JSON library reads a list of pairs that each start with a string as an object, here
      // {"max_bytes": n}.
      return {{"max_bytes", error.first_.value_or(0)}};
    case AppError::Kind::CloudQuota:
      return {{"used_bytes", error.first_.value_or(0)}, {"quota_bytes", error.second_.value_or(0)}};
    default:
      return nullptr;
  }
}

nlohmann::ordered_json error_to_json(const AppError& error) {
  // Texts may hold bytes from outside (an engine's message, a file name); the writer must never
  // fail on them, so invalid UTF-8 is replaced when the object is written, not here.
  nlohmann::json detail = nullptr;
  switch (error.kind()) {
    case AppError::Kind::ServerUnreachable:
    case AppError::Kind::Server:
      // The text goes out twice for these two kinds, inside the message and alone as detail. An
      // empty text is sent as "", not as null.
      detail = error.text();
      break;
    case AppError::Kind::SourceAuth:
    case AppError::Kind::RateLimited:
      if (error.detail()) detail = *error.detail();
      break;
    case AppError::Kind::Database:
    case AppError::Kind::Io:
      if (error.disk_full()) detail = std::string(kDiskFullDetail);
      break;
    default:
      break;
  }
  nlohmann::json retry_after = nullptr;
  // The kind must be tested as well, because first_ is shared: for CloudQuota it holds the used
  // bytes, which would otherwise go out as a waiting time.
  if (error.kind() == AppError::Kind::RateLimited && error.retry_after()) {
    retry_after = *error.retry_after();
  }
  // ordered_json keeps the members in the order they are added below, whereas plain json would
  // sort them by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["code"] = std::string(error_code(error));
  out["message"] = error.message();
  out["detail"] = std::move(detail);
  out["retry_after"] = std::move(retry_after);
  out["values"] = error_values(error);
  return out;
}

}  // namespace pendrel
