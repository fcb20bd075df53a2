/*
 * Takes a session from its opening through a close without billing to the next start, with the
 * real record file in the store's folder and a clock moved by hand. Opening prepares the record
 * and leave_unbilled stamps it. Once restart() has dropped the current id, the preview and the
 * close end the session at the stamped time, or at the last heartbeat where the record gives none.
 */
#include "core/work/unbilled_close.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "core/work/close.h"
#include "core/work/open_session.h"
#include "core/work/test_macros.h"
#include "core/work/test_store.h"

namespace pendrel::work {
namespace {

namespace fs = std::filesystem;

class UnbilledCloseTest : public ::testing::Test {
 protected:
  // Each test starts with a session open since 10:00 and its record already on the disk.
  UnbilledCloseTest() {
    store.add_archive("a", "Alpha");
    id = open_archive(store.state(), "a").session.id;
  }
  fs::path record() const { return store.dir() / kUnbilledCloseFile; }
  void write_record(const std::string& text) const { std::ofstream(record(), std::ios::trunc) << text; }

  test::Store store;
  std::string id;
};

TEST_F(UnbilledCloseTest, TheWindowClosedWithoutBillingIsBilledUpToItsCloseAtTheNextStart) {
  // Worked two minutes past the last heartbeat the database took.
  store.advance(120);
  const auto prepared = fs::file_size(record());
  const LeftUnbilled left = leave_unbilled(store.state(), id);
  EXPECT_EQ(fs::file_size(record()), prepared) << "the close rewrites the bytes the opening wrote, no more";
  EXPECT_TRUE(left.recorded);
  EXPECT_EQ(left.billed_until, "2026-01-05T10:02:00Z");
  EXPECT_EQ(store.events(), 1) << "the database is only read";

  store.restart();
  store.advance(3600);  // the next start, an hour later
  const std::optional<OpenSession> open = find_open_session(store.state());
  ASSERT_TRUE(open);
  EXPECT_TRUE(open->orphaned);
  EXPECT_EQ(open->left_unbilled_at, "2026-01-05T10:02:00Z");
  EXPECT_EQ(open_session_to_json(*open)["left_unbilled_at"], "2026-01-05T10:02:00Z");
  const ClosePreview preview = close_preview(store.state(), id);
  EXPECT_EQ(preview.ends_at, "2026-01-05T10:02:00Z");
  EXPECT_EQ(preview.duration_s, 120);
  const Session closed = close_session(store.state(), id, {{"consultation", {}}}, {}, {});
  EXPECT_EQ(closed.closed_at, "2026-01-05T10:02:00Z") << "not the hour that was not worked";
  EXPECT_EQ(closed.duration_s, db::Figure(120));
  EXPECT_EQ(closed.close_reason, "recovered");
}

TEST_F(UnbilledCloseTest, ARecordThatDoesNotSayThisSessionWasLeftLeavesItAtItsLastHeartbeat) {
  store.advance(60);
  heartbeat(store.state());  // 10:01, the last recorded activity
  // Four minutes after the heartbeat, so that a record wrongly believed would move the end from
  // 10:01 to 10:05.
  const std::string at = "\"2026-01-05T10:05:00Z\"";
  struct Case {
    const char* why;
    std::string text;  // empty: the record as the opening prepared it
  };
  const Case cases[] = {
      {"prepared at the opening, never left", ""},
      {"another session's", R"({"session_id":"other","left_unbilled_at":)" + at + "}"},
      {"not JSON", "{\"session_id\":\"" + id + "\",\"left_unbilled_at\":"},
      {"a time that does not read", "{\"session_id\":\"" + id + R"(","left_unbilled_at":"soon"})"},
      {"a time of another type", "{\"session_id\":\"" + id + R"(","left_unbilled_at":1767607500})"},
  };
  store.restart();
  // A failed ASSERT_TRUE returns from the lambda only, so the cases after it still run.
  const auto left_at_last_heartbeat = [&] {
    const std::optional<OpenSession> open = find_open_session(store.state());
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->left_unbilled_at);
    EXPECT_EQ(close_preview(store.state(), id).ends_at, "2026-01-05T10:01:00Z");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    if (c.text.empty()) {
      prepare_unbilled_close(store.dir(), id);
    } else {
      write_record(c.text);
    }
    left_at_last_heartbeat();
  }
  {
    SCOPED_TRACE("no record");
    fs::remove(record());
    left_at_last_heartbeat();
  }
  // A folder in its place is no record either, and does not keep the session from closing.
  fs::remove(record());
  fs::create_directory(record());
  EXPECT_FALSE(find_open_session(store.state())->left_unbilled_at);
  EXPECT_EQ(close_session(store.state(), id, {{"consultation", {}}}, {}, {}).closed_at, "2026-01-05T10:01:00Z");
}

TEST_F(UnbilledCloseTest, WithoutItsRecordTheCloseSaysItWillBeBilledUpToTheLastRecordedActivity) {
  store.advance(60);
  heartbeat(store.state());
  store.advance(60);
  // The record cannot be written: a folder stands where it goes.
  fs::remove(record());
  // Opening a folder for writing fails with EISDIR, not ENOENT, so record_unbilled_close returns
  // false at once and does not try to make a new file.
  fs::create_directory(record());
  const LeftUnbilled left = leave_unbilled(store.state(), id);
  EXPECT_FALSE(left.recorded);
  EXPECT_EQ(left.billed_until, "2026-01-05T10:01:00Z");
  // Where no record was prepared, one is made.
  fs::remove(record());
  // Now the open fails with ENOENT, the one error that leads to a new record. The session is still
  // open, so it can be left a second time.
  EXPECT_TRUE(leave_unbilled(store.state(), id).recorded);
  EXPECT_EQ(unbilled_close_of(store.dir(), id), "2026-01-05T10:02:00Z");
}

TEST_F(UnbilledCloseTest, OnlyTheCurrentOpenSessionIsLeftUnbilled) {
  // No session is current after this, so leave_unbilled refuses although the id is open; the
  // record stays as prepared, with a null time.
  store.restart();
  EXPECT_VALIDATION(leave_unbilled(store.state(), id), "only the current session is left unbilled");
  EXPECT_FALSE(unbilled_close_of(store.dir(), id)) << "an orphan's time is its last heartbeat";
  close_session(store.state(), id, {{"consultation", {}}}, {}, {});
  // Still no session is current, yet the answer differs from the one above: a closed or unknown id
  // is reported as such before the current session is compared.
  EXPECT_APP_ERROR(leave_unbilled(store.state(), id), SessionClosed);
  EXPECT_APP_ERROR(leave_unbilled(store.state(), "missing"), NotFound);
  EXPECT_APP_ERROR(leave_unbilled(store.locked_state(), id), Locked);
}

TEST_F(UnbilledCloseTest, ANewSessionTakesTheRecordOverSoThatAnEarlierCloseNeverCountsForIt) {
  store.advance(60);
  ASSERT_TRUE(leave_unbilled(store.state(), id).recorded);
  store.restart();
  close_session(store.state(), id, {{"consultation", {}}}, {}, {});
  const std::string next = open_archive(store.state(), "a").session.id;
  // The one record file now names `next`, with a null time: the old id no longer matches it, and
  // the new one has no time to give.
  EXPECT_FALSE(unbilled_close_of(store.dir(), id));
  EXPECT_FALSE(unbilled_close_of(store.dir(), next));
}

}  // namespace
}  // namespace pendrel::work
