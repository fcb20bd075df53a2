/*
 * Exercises open_archive, find_open_session, heartbeat and the session guard against a test store
 * whose clock moves only when a case advances it. The calls of one case share the store's rows,
 * its clock and the current session id held in its state, so their order matters. A restart drops
 * that id but keeps the rows, which is how an open session becomes orphaned. States that
 * open_archive refuses to create, such as two open sessions, are written straight into the session
 * table with SQL.
 */
#include "core/work/open_session.h"

#include <gtest/gtest.h>

#include "core/work/close.h"
#include "core/work/session_guard.h"
#include "core/work/test_macros.h"
#include "core/work/test_store.h"

namespace pendrel::work {
namespace {

// GoogleTest builds a new fixture for each case, so the row and event counts below start from
// these three archives and no session.
class OpenSessionTest : public ::testing::Test {
 protected:
  // Adding archives must leave the event log empty, because cases below compare events() with
  // totals counted from here. The archive "gone" is the deleted one.
  OpenSessionTest() {
    store.add_archive("a", "Alpha");
    store.add_archive("b", "Beta");
    store.add_archive("gone", "Gone", true);
  }
  test::Store store;
};

// The 30 seconds between the two openings make a write visible: had the second one stamped the
// row, its heartbeat would read 10:00:30Z.
TEST_F(OpenSessionTest, OpeningTheSameArchiveTwiceIsTheSameSessionWithOneRowAndOneEntry) {
  OpenSession first = open_archive(store.state(), "a");
  store.advance(30);
  OpenSession second = open_archive(store.state(), "a");
  EXPECT_EQ(first.session.id, second.session.id);
  EXPECT_EQ(second.archive_name, "Alpha");
  EXPECT_FALSE(second.orphaned);
  EXPECT_EQ(second.session.last_heartbeat_at, "2026-01-05T10:00:00Z");  // not touched
  EXPECT_EQ(store.count("SELECT count(*) FROM session"), 1);
  EXPECT_EQ(store.events_of("session_opened"), 1);
  EXPECT_EQ(store.current(), first.session.id);
}

TEST_F(OpenSessionTest, AFreshSessionIsOpenWithEveryBillingFieldEmpty) {
  const Session s = open_archive(store.state(), "a").session;
  EXPECT_EQ(s.opened_at, "2026-01-05T10:00:00Z");
  EXPECT_EQ(s.last_heartbeat_at, s.opened_at);
  EXPECT_FALSE(s.closed_at || s.close_reason || s.revision_type_id || s.pricing || s.rate_cents ||
               s.currency || s.duration_s || s.billed_minutes || s.amount_cents || s.summary ||
               s.case_id);
  EXPECT_TRUE(s.lines.empty());
  EXPECT_EQ(s.id.size(), 36u);
  // The entry must carry the same time as the row's opened_at. Its payload is an empty object,
  // since the archive and the session have columns of their own.
  db::Stmt stmt = store.db().prepare(
      "SELECT at, archive_id, session_id, payload FROM event_log WHERE kind = 'session_opened'");
  ASSERT_TRUE(stmt.step());
  EXPECT_EQ(stmt.column_text(0), s.opened_at);
  EXPECT_EQ(stmt.column_text(1), "a");
  EXPECT_EQ(stmt.column_text(2), s.id);
  EXPECT_EQ(stmt.column_text(3), "{}");
}

// The refusal must also leave the state alone: the first session stays current and no second row
// appears.
TEST_F(OpenSessionTest, AnotherArchiveIsRefusedWhileOneIsOpen) {
  const std::string id = open_archive(store.state(), "a").session.id;
  EXPECT_APP_ERROR(open_archive(store.state(), "b"), SessionAlreadyOpen);
  EXPECT_EQ(store.current(), id);
  EXPECT_EQ(store.count("SELECT count(*) FROM session"), 1);
}

// Rows and log entries are both counted, because a check made too late could leave either behind.
TEST_F(OpenSessionTest, MissingOrDeletedArchivesAreNotFoundAndWriteNothing) {
  EXPECT_APP_ERROR(open_archive(store.state(), "gone"), NotFound);
  EXPECT_APP_ERROR(open_archive(store.state(), "nope"), NotFound);
  EXPECT_EQ(store.count("SELECT count(*) FROM session"), 0);
  EXPECT_EQ(store.events(), 0);
}

// The heartbeat falls at 10:10:00 and the restart an hour later, at 11:10:00. Recovery ends the
// session at the heartbeat, so the duration is 600 seconds and not 4200.
TEST_F(OpenSessionTest, ARestartOrphansTheOpenSessionAndBlocksEveryOpeningUntilItIsRecovered) {
  const std::string id = open_archive(store.state(), "a").session.id;
  store.advance(600);
  heartbeat(store.state());
  store.advance(3600);
  store.restart();

  auto found = find_open_session(store.state());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session.id, id);
  EXPECT_TRUE(found->orphaned);
  EXPECT_EQ(found->archive_name, "Alpha");
  EXPECT_APP_ERROR(open_archive(store.state(), "a"), OrphanSessionPending);
  EXPECT_APP_ERROR(open_archive(store.state(), "b"), OrphanSessionPending);

  // The orphan is closed by its id although it is not current. Only after that does opening
  // another archive succeed.
  const Session closed = close_session(store.state(), id, {{"consultation", {}}}, {}, {});
  EXPECT_EQ(closed.close_reason, "recovered");
  EXPECT_EQ(closed.closed_at, "2026-01-05T10:10:00Z");  // the last heartbeat
  EXPECT_EQ(closed.duration_s, 600);
  EXPECT_FALSE(find_open_session(store.state()));
  EXPECT_EQ(open_archive(store.state(), "b").archive_name, "Beta");
}

// The later session s2 is inserted first, so reporting by insertion order would give the wrong
// one.
TEST_F(OpenSessionTest, WithTwoOpenSessionsAndNoneCurrentTheEarliestIsReported) {
  store.exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('s2', 'b', '2026-01-04T09:00:00Z', '2026-01-04T09:00:00Z'),"
      "('s1', 'a', '2026-01-03T09:00:00Z', '2026-01-03T09:00:00Z')");
  auto found = find_open_session(store.state());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->session.id, "s1");
  EXPECT_TRUE(found->orphaned);
}

TEST_F(OpenSessionTest, NoOpenSessionIsNoneAndALockedStoreIsLocked) {
  EXPECT_FALSE(find_open_session(store.state()));
  EXPECT_APP_ERROR(find_open_session(store.locked_state()), Locked);
  EXPECT_APP_ERROR(open_archive(store.locked_state(), "a"), Locked);
}

TEST_F(OpenSessionTest, AClosedCurrentSessionIsForgottenAndANewOneOpened) {
  const std::string id = open_archive(store.state(), "a").session.id;
  // Closes the row behind the state's back, so the current id still names it when the next archive
  // is opened.
  store.exec("UPDATE session SET closed_at = '2026-01-05T10:00:00Z', close_reason = 'user'");
  const OpenSession next = open_archive(store.state(), "b");
  EXPECT_NE(next.session.id, id);
  EXPECT_EQ(store.current(), next.session.id);
}

TEST_F(OpenSessionTest, HeartbeatStampsOnlyTheCurrentOpenSession) {
  heartbeat(store.state());  // no current session: nothing, no error
  heartbeat(store.locked_state());
  const std::string id = open_archive(store.state(), "a").session.id;
  // An orphan beside a current session has to be inserted by hand. Its own heartbeat time,
  // 09:05:00Z, would change if the stamp were not limited to the current id.
  store.exec(
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES "
      "('orphan', 'b', '2026-01-01T09:00:00Z', '2026-01-01T09:05:00Z')");
  store.advance(45);
  heartbeat(store.state());
  EXPECT_EQ(read_session(store.db(), id).last_heartbeat_at, "2026-01-05T10:00:45Z");
  EXPECT_EQ(read_session(store.db(), "orphan").last_heartbeat_at, "2026-01-01T09:05:00Z");
  EXPECT_EQ(store.events(), 1);  // the opening; heartbeats log nothing
}

// An id without a row gives NotFound, while a missing id or the wrong archive gives NoOpenSession.
TEST_F(OpenSessionTest, TheGuardGivesTheCurrentSessionOnlyOnItsOwnOpenArchive) {
  EXPECT_APP_ERROR(require_open_session_on_archive(store.db(), std::nullopt, "a"), NoOpenSession);
  const std::string id = open_archive(store.state(), "a").session.id;
  EXPECT_EQ(require_open_session_on_archive(store.db(), store.current(), "a"), id);
  EXPECT_APP_ERROR(require_open_session_on_archive(store.db(), store.current(), "b"), NoOpenSession);
  EXPECT_APP_ERROR(require_open_session_on_archive(store.db(), std::string("missing"), "a"), NotFound);
}

TEST_F(OpenSessionTest, TheGuardRefusesASessionThatIsAlreadyClosed) {
  const std::string id = open_archive(store.state(), "a").session.id;
  // Closing clears the state's current id, so this copy is what takes the guard past its first
  // check and on to the closed_at test.
  const std::optional<std::string> stale = id;  // a holder that kept the id after the close
  close_session(store.state(), id, {{"consultation", {}}}, {}, {});
  EXPECT_FALSE(store.current());
  EXPECT_APP_ERROR(require_open_session_on_archive(store.db(), stale, "a"), NoOpenSession);
}

}  // namespace
}  // namespace pendrel::work
