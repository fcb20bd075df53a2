/*
 * Tests delete_archives on a test database and a key file that the fixture writes before each
 * test. The file wraps one key under a password and a recovery text, so the password check has a
 * real record to open. Tests call remove for the number deleted or refusal for the error's text,
 * then count live archives and log entries to see what the call left behind. Comparing error texts
 * is also how the order of the checks is pinned down.
 */
#include "core/cases/archive_delete.h"

#include <array>

#include <gtest/gtest.h>

#include "core/cases/archive_list.h"
#include "core/cases/test_world.h"
#include "core/keys/key_file.h"

namespace pendrel::cases {
namespace {

using test::error_of;

class DeleteArchivesTest : public test::World {
 protected:
  DeleteArchivesTest() {
    std::array<std::uint8_t, 32> key{};
    key.fill(7);
    keys::KdfParams cheap{8, 1, 1};
    keys::KeyFile file;
    // The file has to carry the settings both wraps used, as unwrapping is given only the file and
    // the password.
    file.kdf = cheap;
    const std::string password = "correct horse";
    const std::string recovery = "recovery";
    file.password = keys::wrap_database_key(key, {reinterpret_cast<const std::uint8_t*>(password.data()), password.size()}, cheap);
    file.recovery = keys::wrap_database_key(key, {reinterpret_cast<const std::uint8_t*>(recovery.data()), recovery.size()}, cheap);
    keys::write_key_file(file, key_file_);
  }

  std::int64_t remove(const std::vector<std::string>& ids, const std::string& password = "correct horse") {
    return delete_archives(access(), key_file_, ids, password);
  }
  std::string refusal(const std::vector<std::string>& ids, const std::string& password = "correct horse") {
    return error_of([&] { remove(ids, password); });
  }
  std::int64_t live() { return count("SELECT count(*) FROM archive WHERE deleted_at IS NULL"); }

  std::filesystem::path key_file_ = dir_ / "keys.json";
};

TEST_F(DeleteArchivesTest, DeletesOnlyTheRowsWithOneTimeAndOneEntryEach) {
  std::string a = insert_archive("A");
  std::string b = insert_archive("B");
  std::string c = insert_archive("C");
  // A closed session does not hold up a deletion; only one whose closed_at is NULL does.
  insert_session(a, "2026-01-01T09:00:00Z", std::string("2026-01-01T10:00:00Z"));
  db_.prepare("INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('n', ?1, 'x', 'x', 'x')")
      .bind_all(a)
      .run();
  EXPECT_EQ(remove({c, a, b}), 3);
  EXPECT_EQ(live(), 0);
  EXPECT_EQ(count("SELECT count(DISTINCT deleted_at) FROM archive"), 1);
  EXPECT_EQ(text("SELECT deleted_at FROM archive LIMIT 1"), "2026-01-05T10:00:00Z");
  // The update sets deleted_at alone, so updated_at keeps the value the row was inserted with.
  EXPECT_EQ(text("SELECT updated_at FROM archive LIMIT 1"), "2026-01-01T00:00:00Z");
  // Entries follow the order of the ids passed in, here c, a, b, whatever order the ids sort in.
  EXPECT_EQ(text("SELECT group_concat(archive_id, ',') FROM (SELECT archive_id FROM event_log "
                 "WHERE kind = 'archive_deleted' ORDER BY seq)"),
            c + "," + a + "," + b);
  EXPECT_EQ(last_payload("archive_deleted"), "{}");
  EXPECT_EQ(count("SELECT count(*) FROM note WHERE deleted_at IS NULL"), 1);
  EXPECT_TRUE(list_archives(db_, std::nullopt, std::nullopt).empty());
}

TEST_F(DeleteArchivesTest, AnIdGivenTwiceIsDeletedAndLoggedOnce) {
  std::string a = insert_archive("A");
  std::string b = insert_archive("B");
  EXPECT_EQ(remove({a, b, a}), 2);
  EXPECT_EQ(entries("archive_deleted"), 2);
}

TEST_F(DeleteArchivesTest, ThePasswordIsCheckedFirstThenTheCountThenTheLock) {
  std::string a = insert_archive("A");
  // This call breaks two rules at once, so the error shows which is checked first.
  EXPECT_EQ(refusal({}, "wrong"), "invalid_password");
  EXPECT_EQ(refusal({a}, "wrong"), "invalid_password");
  EXPECT_EQ(refusal({}), "validation: nothing to delete");
  // 1001 copies name a single archive but are still refused: the limit applies before duplicates
  // are dropped.
  EXPECT_EQ(refusal(std::vector<std::string>(1001, a)), "validation: nothing to delete");
  EXPECT_EQ(error_of([&] { delete_archives(locked_access(), key_file_, {a}, "wrong"); }), "invalid_password");
  EXPECT_EQ(error_of([&] { delete_archives(locked_access(), key_file_, {a}, "correct horse"); }), "locked");
  // Without the file, reading it fails ahead of all other checks; only the start of the error is
  // compared.
  std::filesystem::remove(key_file_);
  EXPECT_EQ(refusal({a}).substr(0, 2), "io");
  EXPECT_EQ(live(), 1);
}

TEST_F(DeleteArchivesTest, AThousandIdsAreAccepted) {
  std::vector<std::string> ids;
  for (int i = 0; i < 1000; ++i) ids.push_back(insert_archive("A" + std::to_string(i)));
  EXPECT_EQ(remove(ids), 1000);
}

TEST_F(DeleteArchivesTest, OneBadArchiveStopsTheWholeCall) {
  std::string a = insert_archive("A");
  std::string current = insert_archive("Current");
  std::string orphaned = insert_archive("Orphaned");
  std::string gone = insert_archive("Gone");
  insert_session(current);
  insert_session(orphaned, "2025-12-31T09:00:00Z");  // left open by an earlier run
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(gone).run();

  EXPECT_EQ(refusal({a, "unknown"}), "not_found: archive");
  EXPECT_EQ(refusal({a, gone}), "not_found: archive");
  EXPECT_EQ(refusal({a, current}), "session_already_open");
  EXPECT_EQ(refusal({a, orphaned}), "session_already_open");
  // Four archives less the one deleted beforehand. `a` was sound and named first in each call, yet
  // stays live, because marking starts only once the whole list has passed.
  EXPECT_EQ(live(), 3);
  EXPECT_EQ(entries("archive_deleted"), 0);
}

}  // namespace
}  // namespace pendrel::cases
