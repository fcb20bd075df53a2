// The merge's decisions on single records, given straight to merge_change_set.
#include <gtest/gtest.h>

#include "core/eventlog/verify.h"
#include "core/sync/merge.h"
#include "core/sync/lost_work.h"
#include "core/sync/test_world.h"
#include "core/util/app_error.h"
#include "core/util/encoding.h"
#include "core/util/hash.h"

namespace pendrel::sync::test {
namespace {

// One computer with the client 'Ana' (arc1), a billed session and a deleted case, all sent.
void open_seeded(Folder& f) {
  f.device = "here";
  f.open();
  f.exec(R"sql(
    INSERT INTO archive (id, kind, display_name, reference, created_at, updated_at)
      VALUES ('arc1', 'person', 'Ana', 'R-1', '2026-01-01T00:00:00Z', '2026-01-05T00:00:00Z');
    INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at)
      VALUES ('ses-1', 'arc1', '2026-01-01T09:00:00Z', '2026-01-01T10:00:00Z', '2026-01-01T10:00:00Z');
    INSERT INTO session_line (id, session_id, position, revision_type_name_es, revision_type_name_en,
        pricing, rate_cents, billed_minutes, amount_cents)
      VALUES ('l1', 'ses-1', 1, 'Consulta', 'Consultation', 'hourly', 100, 6, 10);
    INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at, deleted_at)
      VALUES ('case-m', 'arc1', 1, 'borrado', '2026-01-01', 't', 't', 't');
  )sql");
  finish_change_set_upload(&f.db, 1 << 30);
}

MergeCounts merge_into(Folder& f, const std::vector<std::string>& lines) {
  RecordWriter writer;
  for (const std::string& line : lines) writer.write(parse_record(line));
  const std::vector<std::uint8_t> body = writer.finish();
  return merge_change_set(f.db, body, "2026-03-01T00:00:00Z", f.data() / "vault");
}

class MergeTest : public ::testing::Test {
 protected:
  void SetUp() override { open_seeded(f_); }

  MergeCounts merge(const std::vector<std::string>& lines) { return merge_into(f_, lines); }
  std::string archive() { return f_.text("SELECT display_name || '|' || reference || '|' || updated_at FROM archive"); }

  Folder f_;
};

TEST_F(MergeTest, FieldsWhoseLocalValueIsTheSendersBaseAreTakenWhateverTheVersion) {
  // Older version: display_name still equals the sender's base and is taken; reference was
  // changed on both sides and keeps the newer local value.
  MergeCounts c = merge({R"({"t":"archive","row":{"display_name":"Ana B","id":"arc1","reference":"R-9"},"from":{"display_name":"Ana","reference":"R-0"},"v":"2026-01-02T00:00:00Z"})"});
  EXPECT_EQ(c.updated, 1u);
  EXPECT_EQ(archive(), "Ana B|R-1|2026-01-05T00:00:00Z");
  // A hashed base matches by its digest.
  const std::string digest = util::to_hex(util::blake3(std::string("\"R-1\"")));
  merge({R"({"t":"archive","row":{"id":"arc1","reference":"R-2"},"from":{"reference":{"$h":")" + digest + R"("}},"v":"2026-01-02T00:00:00Z"})"});
  EXPECT_EQ(archive(), "Ana B|R-2|2026-01-05T00:00:00Z");
  // A record without a version loses every conflict against a dated local row; equal values count nothing.
  c = merge({R"({"t":"archive","row":{"display_name":"Zzz","id":"arc1","reference":"R-2"}})"});
  EXPECT_EQ(c.updated, 0u);
  EXPECT_EQ(archive(), "Ana B|R-2|2026-01-05T00:00:00Z");
  // A change of a row this computer does not have, and records it cannot place, are skipped.
  c = merge({R"({"t":"note","row":{"id":"nope","body":"x"},"from":{}})", R"({"t":"note"})",
             R"({"t":"note_revision","gone":"x","at":"t"})", R"({"t":"event_log","gone":"1","at":"t"})"});
  EXPECT_EQ(c.inserted + c.updated + c.deleted, 0u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM sync_tombstone"), 0);
}

TEST_F(MergeTest, AValueKeptInAConflictGoesUpAgainUnlessItIsWaitingToGoUpAnyway) {
  f_.exec("UPDATE archive SET reference = 'mine' WHERE id = 'arc1'");  // waiting to go up
  f_.exec("DELETE FROM sync_dirty");
  merge({R"({"t":"archive","row":{"display_name":"Otra","id":"arc1","reference":"theirs"},"from":{"display_name":"X","reference":"X"},"v":"2026-01-02T00:00:00Z"})"});
  EXPECT_EQ(f_.text("SELECT display_name || '|' || reference FROM archive"), "Ana|mine");
  const Json base = Json::parse(f_.text("SELECT base FROM sync_base WHERE tbl = 'archive'"));
  EXPECT_EQ(compact_json(base["display_name"]), R"({"$conflict":1})");
  EXPECT_EQ(base["reference"], "R-1");
  EXPECT_EQ(f_.text("SELECT pk FROM sync_dirty WHERE tbl = 'archive'"), "arc1");
  // The next change set carries both fields; the kept one with the marker as its old value.
  BuildRequest request{f_.cloud(), f_.data(), "here", false, "1.1.1", "2026-03-01T00:00:00Z"};
  ASSERT_TRUE(build_change_set(f_.db, kKey, request));
}

TEST_F(MergeTest, TombstonesDeleteUnlessTheLocalRowIsStrictlyLater) {
  EXPECT_EQ(merge({R"({"t":"archive","gone":"arc1","at":"2026-01-04T00:00:00Z"})"}).deleted, 0u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM sync_tombstone"), 0);
  f_.exec("PRAGMA foreign_keys = OFF");
  EXPECT_EQ(merge({R"({"t":"session","gone":"ses-1","at":"2026-01-01T10:00:00Z"})"}).deleted, 1u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM session_line"), 0);
  // Never seen here: the tombstone is kept, the later time wins, and an older copy stays out.
  merge({R"({"t":"note","gone":"n7","at":"2026-02-01T00:00:00Z"})", R"({"t":"note","gone":"n7","at":"2026-01-01T00:00:00Z"})"});
  EXPECT_EQ(f_.text("SELECT deleted_at FROM sync_tombstone WHERE pk = 'n7'"), "2026-02-01T00:00:00Z");
  const std::string n7 = R"({"t":"note","row":{"archive_id":"arc1","body":"b","created_at":"t","id":"n7","updated_at":"%"},"v":"%"})";
  auto at = [&](const std::string& t) {
    std::string s = n7;
    for (std::size_t p; (p = s.find('%')) != std::string::npos;) s.replace(p, 1, t);
    return s;
  };
  EXPECT_EQ(merge({at("2026-02-01T00:00:00Z")}).inserted, 0u);
  EXPECT_EQ(merge({at("2026-02-01T00:00:01Z")}).inserted, 1u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM sync_tombstone WHERE pk = 'n7'"), 0);
  f_.exec("PRAGMA foreign_keys = ON");
}

TEST_F(MergeTest, ChildRowsAreReplacedOnlyByANewerOrGreaterSet) {
  const std::string empty_lines = R"("children":{"session_line":[]})";
  // Equal version: the empty set sorts first, the local lines stay.
  EXPECT_EQ(merge({R"({"t":"session","row":{"id":"ses-1"},"from":{},"v":"2026-01-01T10:00:00Z",)" + empty_lines + "}"}).updated, 0u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM session_line"), 1);
  // No children at all: untouched even when newer.
  EXPECT_EQ(merge({R"({"t":"session","row":{"id":"ses-1"},"from":{},"v":"2026-01-02T00:00:00Z"})"}).updated, 0u);
  // Newer with an empty set: every line goes.
  EXPECT_EQ(merge({R"({"t":"session","row":{"id":"ses-1"},"from":{},"v":"2026-01-02T00:00:00Z",)" + empty_lines + "}"}).updated, 1u);
  EXPECT_EQ(f_.count("SELECT count(*) FROM session_line"), 0);
}

TEST_F(MergeTest, TakenFieldsMoveTheLocalBaseAlong) {
  f_.exec("UPDATE archive SET reference = 'R-local' WHERE id = 'arc1'");
  merge({R"({"t":"archive","row":{"display_name":"Ana B","id":"arc1"},"from":{"display_name":"Ana"},"v":"2026-01-02T00:00:00Z"})"});
  const Json base = Json::parse(f_.text("SELECT base FROM sync_base WHERE tbl = 'archive'"));
  EXPECT_EQ(base["display_name"], "Ana B");
  EXPECT_EQ(base["reference"], "R-1");
  f_.exec("UPDATE sync_base SET base = '[1]' WHERE tbl = 'archive'");
  merge({R"({"t":"archive","row":{"display_name":"Ana C","id":"arc1"},"from":{"display_name":"Ana B"},"v":"2026-01-02T00:00:00Z"})"});
  EXPECT_EQ(f_.text("SELECT base FROM sync_base WHERE tbl = 'archive'"), R"({"display_name":"Ana C"})");
  EXPECT_EQ(f_.count("SELECT count(*) FROM sync_dirty WHERE tbl = 'archive'"), 1);  // still queued once
}

TEST_F(MergeTest, MissingAttachmentFilesAreWantedOnceAndOnlyByValidName) {
  const std::string name = "0123456789abcdef0123456789abcdef";
  fs::create_directories(f_.data() / "vault" / "fe");
  testing::write_file(f_.data() / "vault" / "fe" / "fedcba9876543210fedcba9876543210", "x");
  auto row = [](const std::string& id, const std::string& blob, const std::string& deleted) {
    return R"({"t":"attachment","row":{"archive_id":"arc1","blake3":"h","blob":")" + blob +
           R"(","created_at":"t","deleted_at":)" + deleted + R"(,"filename":"f","id":")" + id +
           R"(","kind":"pdf","mime":"m","session_id":"ses-1","size":1,"updated_at":"t","wrapped_key":"w"},"v":"t"})";
  };
  merge({row("a1", name, "null"), row("a2", name, "null"), row("a3", "ffff", "null"),
         row("a4", "../../../../etc/passwd", "null"), row("a5", "fedcba9876543210fedcba9876543210", "null"),
         row("a6", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", "\"t\"")});
  EXPECT_EQ(f_.text("SELECT group_concat(blob) FROM sync_blob_wanted"), name);
}

TEST_F(MergeTest, ActivityLogEntriesAreAppendedOncePerOrigin) {
  const std::string hash(64, 'a');
  MergeCounts c = merge({
      R"({"t":"event_log","row":{"hash":")" + hash + R"(","kind":"note_created","payload":"{\"x\":1}","seq":99,"at":"2026-02-01T00:00:00Z"},"origin":"o1"})",
      R"({"t":"event_log","row":{"kind":"again","seq":100},"origin":"o1"})",
      R"({"t":"event_log","row":{"kind":"no origin","seq":101}})",
      R"({"t":"event_log","row":{"hash":"h2","payload":"not json","seq":102}})",
  });
  EXPECT_EQ(c.inserted + c.updated, 0u);
  std::vector<std::string> log = f_.log_entries();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "2026-02-01T00:00:00Z note_created {\"x\":1}");
  EXPECT_EQ(log[1], "2026-03-01T00:00:00Z  null");
  EXPECT_EQ(f_.text("SELECT group_concat(origin || '=' || seq) FROM sync_event_origin"), "o1=1,h2=2");
  // An entry made here comes back from elsewhere: not appended again.
  const std::string own = f_.text("SELECT hash FROM event_log WHERE seq = 1");
  merge({R"({"t":"event_log","row":{"kind":"x","seq":1},"origin":")" + own + R"("})"});
  EXPECT_EQ(f_.log_entries().size(), 2u);
  EXPECT_TRUE(eventlog::verify_log(f_.db).ok);
}

TEST_F(MergeTest, ACaseNumberHeldByADeletedCaseIsSettledLikeAnyOther) {
  // case-m (deleted) holds number 1; the incoming case-z sorts after it and moves to 2.
  merge({R"({"t":"legal_case","row":{"archive_id":"arc1","created_at":"t","id":"case-z","number":1,"opened_on":"d","title":"nuevo","updated_at":"t"},"v":"t"})"});
  EXPECT_EQ(f_.text("SELECT number || ' ' || updated_at FROM legal_case WHERE id = 'case-z'"), "2 2026-03-01T00:00:00Z");
  EXPECT_EQ(f_.text("SELECT pk FROM sync_dirty WHERE tbl = 'legal_case'"), "case-z");
  // A fractional number is no integer: the change set is refused before the case-number rule
  // runs, and the other case keeps its number.
  try {
    merge({R"({"t":"legal_case","row":{"archive_id":"arc1","created_at":"t","id":"case-a","number":1.5,"opened_on":"d","title":"x","updated_at":"t"},"v":"t"})"});
    ADD_FAILURE() << "merged";
  } catch (const AppError& e) {
    EXPECT_EQ(std::string(e.what()), "invalid input: the change set gives legal_case.number a value of another type");
  }
  EXPECT_EQ(f_.text("SELECT number FROM legal_case WHERE id = 'case-m'"), "1");
  EXPECT_EQ(f_.count("SELECT count(*) FROM legal_case WHERE id = 'case-a'"), 0);
}

// A client deleted on the other computer is reported with the work this computer did in it and
// had not sent, or logged since its last merge; what was sent before that, deleted here, done
// in another client or done on the other computer is no such work.
TEST(MergeDeletedArchive, NamesTheClientWithTheWorkDoneHereNotSentOrSinceTheLastMerge) {
  const std::string session = R"sql(INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, closed_at,
      billed_minutes) VALUES ('ses-%1', '%2', '2026-02-10T09:00:00Z', '2026-02-10T09:10:00Z', '2026-02-10T09:10:00Z', %3);)sql";
  const std::string note = R"sql(INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at)
      VALUES ('note-%1', '%2', 'b', '2026-02-10T09:05:00Z', '2026-02-10T09:05:00Z', %3);)sql";
  auto fill = [](std::string sql, const std::vector<std::string>& values) {
    for (std::size_t i = 0; i < values.size(); ++i) {
      const std::string mark = "%" + std::to_string(i + 1);
      for (std::size_t p; (p = sql.find(mark)) != std::string::npos;) sql.replace(p, mark.size(), values[i]);
    }
    return sql;
  };
  const std::string document = R"sql(INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at)
      VALUES ('doc-1', 'arc1', 'Poder', '{}', '2026-02-10T09:06:00Z', '2026-02-10T09:06:00Z');)sql";
  const std::string other_client = R"sql(INSERT INTO archive (id, kind, display_name, created_at, updated_at)
      VALUES ('arc2', 'person', 'Bruno', '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');)sql";
  const std::string renamed_later = "UPDATE archive SET display_name = 'Ana B', updated_at = '2026-03-01T00:00:00Z' WHERE id = 'arc1';";
  const std::string deleted_set = R"({"t":"archive","row":{"deleted_at":"2026-02-20T00:00:00Z","id":"arc1"},"from":{"deleted_at":null},"v":"2026-02-20T00:00:00Z"})";
  const std::string whole_deleted_row = R"({"t":"archive","row":{"created_at":"2026-01-01T00:00:00Z","deleted_at":"2026-02-20T00:00:00Z","display_name":"Ana","id":"arc1","kind":"person","reference":"R-1","status":"active","updated_at":"2026-01-05T00:00:00Z"},"v":"2026-02-20T00:00:00Z"})";
  const std::string tombstone = R"({"t":"archive","gone":"arc1","at":"2026-02-20T00:00:00Z"})";
  // When this computer last merged an activity-log entry of the other computer.
  enum class Merged { Never, BeforeTheWork, AfterTheWork };
  // An entry this computer logged with its work: kind, session, the record it is about.
  struct Logged {
    const char* kind;
    const char* session;
    const char* ref;
  };
  struct Case {
    const char* name;
    std::string here;     // done on this computer after the seed was sent
    bool sent;            // and sent before the merge
    std::vector<std::string> records;
    const char* named;    // the clients reported, with their work
    bool deleted;         // arc1 is gone here after the merge
    std::vector<Logged> logged = {};
    Merged merged = Merged::Never;
  };
  const std::vector<Logged> session_and_note_logged = {
      {"session_opened", "ses-2", nullptr}, {"note_created", "ses-2", "note-1"}, {"session_closed", "ses-2", "consultation"}};
  // A merged entry of the other computer's own work in this client: nothing of this computer's.
  const std::string their_entry =
      R"({"t":"event_log","row":{"archive_id":"arc1","at":"2026-02-19T00:00:00Z","kind":"note_created","payload":"{}","ref_id":"note-1","seq":7,"session_id":"ses-2"},"origin":"theirs"})";
  const Case cases[] = {
      {"sessions, notes and a document waiting to go up; a deleted note and another client's work are not counted",
       fill(session, {"2", "arc1", "12"}) + fill(session, {"3", "arc1", "30"}) + fill(note, {"1", "arc1", "NULL"}) +
           fill(note, {"2", "arc1", "'2026-02-11T00:00:00Z'"}) + document + other_client +
           fill(note, {"3", "arc2", "NULL"}),
       false, {deleted_set}, "arc1 Ana: 2 sessions 42 min, 1 notes, 1 documents", true},
      {"no work here since the last upload", "", false, {deleted_set}, "", true},
      {"the work was sent already", fill(session, {"2", "arc1", "12"}) + fill(note, {"1", "arc1", "NULL"}), true,
       {deleted_set}, "", true},
      {"deleted here too: nothing the other computer hid",
       fill(note, {"1", "arc1", "NULL"}) + "UPDATE archive SET deleted_at = '2026-02-25T00:00:00Z' WHERE id = 'arc1';",
       false, {deleted_set}, "", true},
      {"with the other computer's own work in the same change set, only this computer's counts",
       fill(note, {"1", "arc1", "NULL"}) + other_client,
       false,
       {R"({"t":"note","row":{"archive_id":"arc1","body":"x","created_at":"t","id":"note-there","updated_at":"2026-02-19T00:00:00Z"},"v":"2026-02-19T00:00:00Z"})",
        R"({"t":"session","row":{"archive_id":"arc1","billed_minutes":60,"closed_at":"2026-02-19T10:00:00Z","id":"ses-there","last_heartbeat_at":"2026-02-19T10:00:00Z","opened_at":"2026-02-19T09:00:00Z"},"v":"2026-02-19T10:00:00Z"})",
        deleted_set, R"({"t":"archive","row":{"deleted_at":"2026-02-20T00:00:00Z","id":"arc2"},"from":{"deleted_at":null},"v":"2026-02-20T00:00:00Z"})"},
       "arc1 Ana: 0 sessions 0 min, 1 notes, 0 documents", true},
      // A field's change whose base is the local value is taken whatever the versions: the
      // deletion wins over the later rename, and the client is named as it is here.
      {"a deleted field older than a rename here", renamed_later + fill(session, {"2", "arc1", "6"}), false,
       {deleted_set}, "arc1 Ana B: 1 sessions 6 min, 0 notes, 0 documents", true},
      {"a whole deleted row older than a rename here: the rename is strictly later and stays",
       renamed_later + fill(note, {"1", "arc1", "NULL"}), false, {whole_deleted_row}, "", false},
      {"a whole deleted row newer than the client here", fill(note, {"1", "arc1", "NULL"}), false,
       {whole_deleted_row}, "arc1 Ana: 0 sessions 0 min, 1 notes, 0 documents", true},
      {"a tombstone not older than the client here", fill(note, {"1", "arc1", "NULL"}), false, {tombstone},
       "arc1 Ana: 0 sessions 0 min, 1 notes, 0 documents", true},
      {"a tombstone older than a rename here: the client stays", renamed_later + fill(note, {"1", "arc1", "NULL"}),
       false, {tombstone}, "", false},
      // Sent already, but done here since this computer last merged the other's changes: the
      // other computer may have deleted the client before it had this work.
      {"work sent already, logged here since the last merge",
       fill(session, {"2", "arc1", "12"}) + fill(note, {"1", "arc1", "NULL"}), true, {deleted_set},
       "arc1 Ana: 1 sessions 12 min, 1 notes, 0 documents", true, session_and_note_logged, Merged::BeforeTheWork},
      {"work sent and logged before the last merge", fill(session, {"2", "arc1", "12"}) + fill(note, {"1", "arc1", "NULL"}),
       true, {deleted_set}, "", true, session_and_note_logged, Merged::AfterTheWork},
      {"work sent and logged, with no merge ever: the upload queue alone counts",
       fill(session, {"2", "arc1", "12"}) + fill(note, {"1", "arc1", "NULL"}), true, {deleted_set}, "", true,
       session_and_note_logged, Merged::Never},
      {"entries merged from the other computer name none of this computer's work",
       fill(session, {"2", "arc1", "12"}) + fill(note, {"1", "arc1", "NULL"}), true, {their_entry, deleted_set}, "",
       true, {}, Merged::BeforeTheWork},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Folder f;
    open_seeded(f);
    auto merge_an_entry = [&](const std::string& origin) {
      merge_into(f, {R"({"t":"event_log","row":{"at":"2026-02-01T00:00:00Z","kind":"backup_created","payload":"{}","seq":1},"origin":")" +
                     origin + R"("})"});
    };
    if (c.merged == Merged::BeforeTheWork) merge_an_entry("before");
    f.exec(c.here);
    for (const Logged& entry : c.logged) {
      db::Tx tx(f.db);
      eventlog::append_event(f.db, "2026-02-10T09:10:00Z",
                             {.kind = entry.kind, .archive_id = "arc1", .session_id = entry.session,
                              .ref_id = entry.ref ? std::optional<std::string>(entry.ref) : std::nullopt});
      tx.commit();
    }
    if (c.sent) finish_change_set_upload(&f.db, 1 << 30);
    if (c.merged == Merged::AfterTheWork) merge_an_entry("after");
    // A tombstone of a client leaves its rows naming it; the import merges such a set again
    // without foreign-key enforcement, as here.
    f.exec("PRAGMA foreign_keys = OFF");
    RecordWriter writer;
    for (const std::string& line : c.records) writer.write(parse_record(line));
    const MergeCounts counts = merge_change_set(f.db, writer.finish(), "2026-03-01T00:00:00Z", f.data() / "vault", {},
                                                last_merged_log_entry(f.db), "Laptop");
    auto told = [](std::string& said, const DeletedArchiveWork& w) {
      if (!said.empty()) said += "; ";
      said += w.archive_id + " " + w.name + ": " + std::to_string(w.sessions) + " sessions " +
              std::to_string(w.billed_minutes) + " min, " + std::to_string(w.notes) + " notes, " +
              std::to_string(w.documents) + " documents";
    };
    std::string named;
    for (const DeletedArchiveWork& w : counts.deleted_with_work) told(named, w);
    EXPECT_EQ(named, c.named);
    // What is reported is kept, under the computer that deleted it, until dismissed.
    std::string kept;
    for (const LostWork& lost : kept_lost_work(f.db)) {
      EXPECT_EQ(lost.device, "Laptop");
      told(kept, lost.work);
    }
    EXPECT_EQ(kept, c.named);
    EXPECT_EQ(f.count("SELECT count(*) FROM archive WHERE id = 'arc1' AND deleted_at IS NULL") == 0, c.deleted);
  }
}


// The warning is kept with the deletion or not at all, outlives the connection (a restart), is
// kept once however often the deletion is told, and goes only by its own dismissal.
TEST(MergeDeletedArchive, TheWarningIsKeptWithTheDeletionUntilDismissed) {
  Folder f;
  open_seeded(f);
  f.exec(R"sql(INSERT INTO note (id, archive_id, body, created_at, updated_at)
      VALUES ('note-1', 'arc1', 'b', '2026-02-10T09:05:00Z', '2026-02-10T09:05:00Z');)sql");
  const std::string deleted = R"({"t":"archive","row":{"deleted_at":"2026-02-20T00:00:00Z","id":"arc1"},"from":{"deleted_at":null},"v":"2026-02-20T00:00:00Z"})";
  auto merge_from = [&f](const std::string& sender, const std::vector<std::string>& lines) {
    RecordWriter writer;
    for (const std::string& line : lines) writer.write(parse_record(line));
    f.exec("PRAGMA foreign_keys = OFF");
    return merge_change_set(f.db, writer.finish(), "2026-03-01T00:00:00Z", f.data() / "vault", {}, std::nullopt, sender);
  };
  auto kept = [&f] {
    std::vector<std::string> said;
    for (const LostWork& lost : kept_lost_work(f.db)) said.push_back(lost.device + " " + lost.work.archive_id);
    return said;
  };

  // A change set refused after the deletion: neither the deletion nor its warning stays.
  EXPECT_THROW(merge_from("Laptop", {deleted, R"({"t":"archive","row":{"id":"arc1","display_name":5},"v":"x"})"}),
               AppError);
  EXPECT_EQ(kept(), std::vector<std::string>{});
  EXPECT_EQ(f.count("SELECT count(*) FROM archive WHERE id = 'arc1' AND deleted_at IS NULL"), 1);

  EXPECT_EQ(merge_from("Laptop", {deleted}).deleted_with_work.size(), 1u);
  keep_lost_work(f.db, "Laptop", {DeletedArchiveWork{.archive_id = "arc1", .name = "Ana", .notes = 3}});
  keep_lost_work(f.db, "Casa", {DeletedArchiveWork{.archive_id = "arc1", .name = "Ana", .notes = 1}});
  f.open();
  EXPECT_EQ(kept(), (std::vector<std::string>{"Laptop arc1", "Casa arc1"}));
  EXPECT_EQ(kept_lost_work(f.db).front().work.notes, 1u) << "the first telling stays";
  EXPECT_FALSE(dismiss_lost_work(f.db, "Laptop", "arc2"));
  EXPECT_TRUE(dismiss_lost_work(f.db, "Laptop", "arc1"));
  f.open();
  EXPECT_EQ(kept(), std::vector<std::string>{"Casa arc1"});
}

}  // namespace
}  // namespace pendrel::sync::test
