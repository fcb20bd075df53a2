/*
 * Checks what an AppError shows to the outside: the JSON object error_to_json builds from it and
 * the text message() returns. Errors are made through the named factories and compared with
 * literal JSON or strings, so a changed wording, member or member order fails here. The first two
 * tests loop over tables of cases, the locale test gathers its texts under a Spanish setting and
 * judges them afterwards, and the last covers a rate limit with no known wait.
 */
#include "core/util/app_error.h"

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "testing/spanish_reasons.h"

namespace pendrel {
namespace {

using json = nlohmann::ordered_json;

// Whole objects are compared, and ordered_json keeps members in insertion order, so their order
// counts too. A member that a variant has no use for is present as null, not left out.
// cloud_quota(10, 8) puts both numbers in the message and again in values, while migration_failed
// gives its reason in the message alone.
TEST(AppError, ErrorObjectsHaveAllFiveMembersFilledByTheVariantsRules) {
  struct Case {
    AppError error;
    json expected;
  };
  // A brace list becomes a JSON object only when each element is a pair starting with a string,
  // hence the doubled braces around max_bytes: a single pair would turn into an array.
  const Case cases[] = {
      {AppError::rate_limited(30),
       {{"code", "rate_limited"},
        {"message", "the research service is limiting requests; try again in 30 s"},
        {"detail", nullptr}, {"retry_after", 30}, {"values", nullptr}}},
      {AppError::server_unreachable("connection refused"),
       {{"code", "server_unreachable"},
        {"message", "could not reach the Pendrel server: connection refused"},
        {"detail", "connection refused"}, {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::cloud_quota(10, 8),
       {{"code", "cloud_quota"}, {"message", "the cloud space is full (10 of 8 bytes)"},
        {"detail", nullptr}, {"retry_after", nullptr},
        {"values", {{"used_bytes", 10}, {"quota_bytes", 8}}}}},
      {AppError::cloud_too_large(1024),
       {{"code", "cloud_too_large"}, {"message", "the backup is larger than the 1024 bytes allowed"},
        {"detail", nullptr}, {"retry_after", nullptr}, {"values", {{"max_bytes", 1024}}}}},
      {AppError::not_found("cloud backup"),
       {{"code", "not_found"}, {"message", "cloud backup not found"}, {"detail", nullptr},
        {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::source_auth(),
       {{"code", "source_auth"}, {"message", "the research service rejected the access token"},
        {"detail", nullptr}, {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::source_auth("Invalid token."),
       {{"code", "source_auth"}, {"message", "the research service rejected the access token"},
        {"detail", "Invalid token."}, {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::locked(),
       {{"code", "locked"}, {"message", "the database is locked"}, {"detail", nullptr},
        {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::database_newer_than_app(13, 12),
       {{"code", "database_newer_than_app"},
        {"message", "database schema v13 is newer than this app supports (v12); please update Pendrel"},
        {"detail", nullptr}, {"retry_after", nullptr}, {"values", nullptr}}},
      {AppError::migration_failed(7, "FOREIGN KEY constraint failed"),
       {{"code", "migration_failed"},
        {"message", "migration to schema v7 failed, no changes were made: FOREIGN KEY constraint failed"},
        {"detail", nullptr}, {"retry_after", nullptr}, {"values", nullptr}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(error_to_json(c.error), c.expected) << c.expected["code"];
  }
}

// Lack of space has no code of its own: ENOSPC and EDQUOT stay "io" and show in disk_full() and
// the detail, whereas EIO gives "io" with a null detail.
TEST(AppError, AFullDiskKeepsTheCodeAndSaysSoInTheDetailOnly) {
  struct Case {
    const char* what;
    AppError error;
    const char* code;
    bool disk_full;
  };
  const Case cases[] = {
      {"a database failure for want of space", AppError::database("database or disk is full", true), "database", true},
      {"any other database failure", AppError::database("UNIQUE constraint failed"), "database", false},
      {"ENOSPC from a system call", AppError::io_errno("cannot write /d/vault/x", ENOSPC), "io", true},
      {"EDQUOT: the user's share of the disk used up", AppError::io_errno("cannot write /d/x", EDQUOT), "io", true},
      {"EIO", AppError::io_errno("cannot write /d/x", EIO), "io", false},
      {"EACCES", AppError::io_errno("cannot create /d/x", EACCES), "io", false},
      {"an i/o failure without a system error", AppError::io("sealed file ends early"), "io", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.error.disk_full(), c.disk_full);
    // Being const, j inserts nothing on lookup, so each key read below must already be there.
    const json j = error_to_json(c.error);
    EXPECT_EQ(j["code"], c.code);
    EXPECT_EQ(j["detail"], c.disk_full ? json("disk_full") : json(nullptr));
    EXPECT_EQ(j["values"], nullptr);
  }
  // The system's reason stays in the message, for the log.
  EXPECT_EQ(AppError::io_errno("cannot write /d/x", ENOSPC).message(),
            std::string("i/o error: cannot write /d/x: ") + std::strerror(ENOSPC));
}

// The window's process speaks the user's language (GTK sets the locale from the environment),
// and the system's reasons would then come in it: a text of the program carries them in English,
// so that it never reads in two languages at once.
TEST(AppError, TheSystemsReasonIsInEnglishWhateverTheUsersLanguage) {
  // Declared outside the block so that the texts, made while `spanish` exists, can be judged after
  // it is gone.
  std::string said, full, plain;
  bool spoken = false;
  {
    const testing::SpanishReasons spanish;
    spoken = spanish.spoken();
    said = AppError::io_errno("cannot watch for changes /d", EMFILE).message();
    full = AppError::io_errno("cannot write /d/pendrel.lock", ENOSPC).message();
    plain = system_error_text(EMFILE);
  }
  // Without the Spanish texts the reasons would be English anyway, and passing would prove
  // nothing.
  if (!spoken) GTEST_SKIP() << "the system's Spanish reasons are not installed here";
  EXPECT_EQ(said, "i/o error: cannot watch for changes /d: Too many open files");
  EXPECT_EQ(full, "i/o error: cannot write /d/pendrel.lock: No space left on device");
  EXPECT_EQ(plain, "Too many open files");
}

// With no number of seconds to give, retry_after is null and the message says "later" instead;
// only that word is checked, so the rest may be reworded.
TEST(AppError, RateLimitedWithoutAWaitHasNoRetryAfter) {
  json j = error_to_json(AppError::rate_limited(std::nullopt, "slow down"));
  EXPECT_EQ(j["retry_after"], nullptr);
  EXPECT_EQ(j["detail"], "slow down");
  EXPECT_NE(j["message"].get<std::string>().find("later"), std::string::npos);
}

}  // namespace
}  // namespace pendrel
