// When an automatic cloud backup is due.
#include <gtest/gtest.h>

#include "cloud/backup_run.h"
#include "core/util/time_text.h"

namespace pendrel::cloud {
namespace {

TEST(BackupDue, ByTheLastSuccessAndTheLastFailedAttempt) {
  const auto now = *util::parse_rfc3339("2026-03-02T12:00:00Z");
  using T = std::optional<std::string>;
  struct Case {
    T success, attempt, error;
    bool due;
  } cases[] = {
      {{}, {}, {}, true},
      {"2026-03-01T12:00:00Z", {}, {}, true},             // exactly a day
      {"2026-03-01T12:00:01Z", {}, {}, false},            // a second short of a day
      {"2026-03-01T13:00:00+01:00", {}, {}, true},        // an offset counts
      {"not a time", {}, {}, true},
      {{}, "2026-03-02T11:30:00Z", "server", false},      // failed half an hour ago
      {{}, "2026-03-02T11:00:00Z", "server", true},       // failed an hour ago
      {{}, "2026-03-02T11:30:00Z", {}, true},             // no error recorded
      {"2026-03-05T12:00:00Z", {}, {}, true},             // a success "in the future"
      {{}, "2026-03-05T12:00:00Z", "io", true},           // a failed attempt "in the future"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(backup_due(c.success, c.attempt, c.error, now), c.due)
        << c.success.value_or("-") << " " << c.attempt.value_or("-") << " " << c.error.value_or("-");
  }
}

}  // namespace
}  // namespace pendrel::cloud
