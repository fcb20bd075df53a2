/*
 * Tests the archive list, its search, figures, order and JSON text on rows written straight into
 * the tables, so that damaged, deleted and stray rows can be set up. A test fills the tables,
 * calls list_archives and compares the result; names sorts what it returns, so tests of order read
 * the list themselves. Figures are read by passes over whole tables, or by seeks when a search
 * matches fewer than one archive in eight, and two tests arrange their numbers so that both routes
 * run. One of these checks them against a single SQL statement with a subquery per figure.
 */
#include "core/cases/archive_list.h"

#include <algorithm>
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "core/cases/archives.h"
#include "core/cases/test_world.h"

namespace pendrel::cases {
namespace {

class ArchiveListTest : public test::World {
 protected:
  // Sorted by name, so a comparison tells which archives matched and nothing about the order they
  // were listed in.
  std::vector<std::string> names(std::optional<std::string> query, std::optional<ArchiveKind> kind = std::nullopt) {
    std::vector<std::string> out;
    for (const auto& s : list_archives(db_, query, kind)) out.push_back(s.display_name);
    std::sort(out.begin(), out.end());
    return out;
  }
  // Adds the details row if the archive has none, then sets one column, so it can be called again
  // for the same archive. The column is joined into the SQL because a name cannot be bound; it
  // must be a column of person_details.
  void person_detail(const std::string& id, const std::string& column, const std::string& value) {
    db_.prepare("INSERT OR IGNORE INTO person_details (archive_id) VALUES (?1)").bind_all(id).run();
    db_.prepare("UPDATE person_details SET " + column + " = ?2 WHERE archive_id = ?1").bind_all(id, value).run();
  }
  // A deleted case gets 'x' as its deleted_at: the list's statements only ask whether the column
  // is NULL, so no real time is needed.
  void add_case(const std::string& archive, int number, const std::string& title, const std::string& status = "open",
                bool deleted = false) {
    db_.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at, "
          "deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, '2026-01-01', 'x', 'x', ?6)")
        .bind_all(util::new_id(), archive, number, title, status,
                  deleted ? std::optional<std::string>("x") : std::nullopt)
        .run();
  }
  using V = std::vector<std::string>;
};

// A row whose text columns hold other types (written before incoming values were checked)
// still lists and opens, its damaged values shown as U+FFFD.
TEST_F(ArchiveListTest, ARowOfTheWrongTypeListsAndOpensAsDamaged) {
  const std::string id = insert_archive("Ana");
  // The blob in updated_at also sends the row through the list's separate order keys, where a blob
  // has rank 3 and a text rank 2.
  db_.prepare("UPDATE archive SET display_name = x'00ff', reference = 7, updated_at = x'01' WHERE id = ?1")
      .bind_all(id)
      .run();
  const auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].display_name, "\xEF\xBF\xBD");
  EXPECT_EQ(list[0].reference, "7") << "an integer in a text column reads as its text";
  // Opening the archive has to show the same substitute character as listing it.
  const ArchiveRow row = read_archive_row(db_, id);
  EXPECT_EQ(row.display_name, "\xEF\xBF\xBD");
  EXPECT_EQ(row.updated_at, "\xEF\xBF\xBD");
}

TEST_F(ArchiveListTest, SearchTreatsWildcardsLiterallyAndFoldsOnlyAsciiCase) {
  // Some names have a neighbour that an unescaped pattern would also find: 50% would match "Growth
  // 500" and a_b would match "axb". The last literal is split because the hex escape would
  // otherwise take the following a as one more digit.
  for (std::string name : {"Growth 50%", "Growth 500", "a_b", "axb", "c:\\docs", "Ana", "ANA", "Mar\xC3\xAD" "a"}) {
    insert_archive(name);
  }
  // Expected names are in byte order, capitals first, as names sorts them. "maria" finds nothing
  // because the accented letter is a different character from i, not another case of it; the
  // spaces and tab around "ana" are trimmed before the pattern is built.
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"50%", {"Growth 50%"}},
      {"a_b", {"a_b"}},
      {"\\", {"c:\\docs"}},
      {"ana", {"ANA", "Ana"}},
      {"  ana \t", {"ANA", "Ana"}},
      {"maria", {}},
      {"Mar\xC3\xAD", {"Mar\xC3\xAD" "a"}},
      {"%", {"Growth 50%"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(c.query), c.want) << c.query;
  EXPECT_EQ(names(std::nullopt).size(), 8u);
  // A space and a no-break space trim to nothing, which lists all eight archives as if no query
  // were given.
  EXPECT_EQ(names(std::string(" \xC2\xA0")).size(), 8u);
}

TEST_F(ArchiveListTest, SearchReachesDetailsAndLiveCasesButNotEverything) {
  std::string by_phone = insert_archive("P1");
  person_detail(by_phone, "phone", "787-555-0101");
  // The address is not among the columns the search compares, so "Calle" has to find nothing.
  std::string by_address = insert_archive("P2");
  person_detail(by_address, "address", "Calle Sol 5");
  std::string by_case = insert_archive("P3");
  add_case(by_case, 1, "Divorce Torres");
  std::string by_deleted_case = insert_archive("P4");
  add_case(by_deleted_case, 1, "Eviction Rivera", "open", /*deleted=*/true);
  std::string entity = insert_archive("Acme", "entity");
  // The tax id shares "555" with the phone of P1, so one query reaches the details of both kinds,
  // and the kind filter below can then tell them apart.
  db_.prepare("INSERT INTO entity_details (archive_id, tax_id) VALUES (?1, '66-555')").bind_all(entity).run();

  EXPECT_EQ(names(std::string("555")), (V{"Acme", "P1"}));
  EXPECT_EQ(names(std::string("Calle")), V{});
  EXPECT_EQ(names(std::string("torres")), V{"P3"});
  EXPECT_EQ(names(std::string("Rivera")), V{});
  EXPECT_EQ(names(std::string("555"), ArchiveKind::Entity), V{"Acme"});
  EXPECT_EQ(names(std::nullopt, ArchiveKind::Person).size(), 4u);
  // The phone still matches after this; the archive drops out only because deleted_at is set.
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(by_phone).run();
  EXPECT_EQ(names(std::string("555")), V{"Acme"});
}

TEST_F(ArchiveListTest, FiguresAndOrderComeFromSessionsNotesAndCases) {
  std::string never = insert_archive("Never");
  // This time lies between the two openings of Busy and after its updated_at. Busy therefore comes
  // first only if its latest opening is the key: by its first opening, or by updated_at, it would
  // come second.
  db_.prepare("UPDATE archive SET updated_at = '2026-01-03T00:00:00Z' WHERE id = ?1").bind_all(never).run();
  std::string busy = insert_archive("Busy");
  insert_session(busy, "2026-01-02T09:00:00Z", std::string("2026-01-02T10:00:00Z"), 12500);
  insert_session(busy, "2026-01-04T09:00:00Z");  // still open
  // Of these five cases the open, pending and on_hold ones count as active; the closed and the
  // deleted one do not, which gives 3.
  add_case(busy, 1, "Open");
  add_case(busy, 2, "Pending", "pending");
  add_case(busy, 3, "Hold", "on_hold");
  add_case(busy, 4, "Closed", "closed");
  add_case(busy, 5, "Gone", "open", true);
  db_.prepare("INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at) VALUES "
              "('n1', ?1, 'a', 'x', 'x', NULL), ('n2', ?1, 'b', 'x', 'x', 'x')")
      .bind_all(busy)
      .run();
  db_.prepare("UPDATE archive SET photo = x'FFD8FF' WHERE id = ?1").bind_all(busy).run();

  auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].display_name, "Busy");  // opened 2026-01-04, after Never's updated_at
  // Comparing the whole text fixes the order of the fields and the null for a missing reference as
  // well as the figures. The open session counts towards the 2 sessions but adds nothing to the
  // 12500.
  EXPECT_EQ(archive_summary_to_json(list[0]).dump(),
            R"({"id":")" + busy + R"(","kind":"person","display_name":"Busy","reference":null,)"
                R"("updated_at":"2026-01-01T00:00:00Z","last_opened_at":"2026-01-04T09:00:00Z","note_count":1,)"
                R"("session_count":2,"billed_cents":12500,"active_cases":3,"has_photo":true})");
  EXPECT_EQ(list[1].last_opened_at, std::nullopt);
  EXPECT_EQ(list[1].session_count, 0);
  // Without sessions the sum is a plain zero, not a figure marked as damaged.
  EXPECT_EQ(list[1].billed_cents, db::Figure(0));
  EXPECT_FALSE(list[1].has_photo);
}

TEST_F(ArchiveListTest, TheListsTextIsTheDumpOfItsValues) {
  EXPECT_EQ(archive_summaries_json_text({}), "[]");
  // The name mixes characters JSON has to escape, a quote, a backslash and control characters,
  // with two-byte and four-byte UTF-8 sequences that dump leaves as they are.
  std::string odd = insert_archive("Quote \" back \\ tab \t nul-ish \x01 Mar\xC3\xAD" "a \xF0\x9F\x98\x80");
  db_.prepare("UPDATE archive SET kind = 'entity', reference = 'EXP-\"1\"' WHERE id = ?1").bind_all(odd).run();
  insert_archive("Plain");
  // The opening on January 4 puts this archive ahead of Plain, whose updated_at is January 1. So
  // list[0] is the odd one and list[1] is Plain, and between them reference and last_opened_at are
  // written both as a string and as null.
  insert_session(odd, "2026-01-04T09:00:00Z");
  auto list = list_archives(db_, std::nullopt, std::nullopt);
  ASSERT_EQ(list.size(), 2u);
  list[1].billed_cents = INT64_MIN;  // the extremes a sum can reach
  list[1].note_count = INT64_MAX;
  nlohmann::ordered_json values = nlohmann::ordered_json::array();
  for (const auto& s : list) values.push_back(archive_summary_to_json(s));
  EXPECT_EQ(archive_summaries_json_text(list), values.dump());
  // Neither figure has a number: one is damaged, the other is one cent past the largest 64-bit
  // value. Both writers must put the mark there as a JSON string.
  for (const db::Figure& marked : {db::Figure::damaged(), db::Figure(INT64_MAX) + db::Figure(1)}) {
    list[1].billed_cents = marked;
    values[1] = archive_summary_to_json(list[1]);
    EXPECT_EQ(archive_summaries_json_text(list), values.dump());
    EXPECT_EQ(values[1]["billed_cents"], std::string(*marked.mark()));
  }

  // A name merged from another computer that is not UTF-8 is shown with U+FFFD, never refused.
  list[0].display_name = "Bad \xFF name";
  // Looks for the replaced bytes directly, since dump with its default settings throws on a string
  // that is not UTF-8.
  EXPECT_NE(archive_summaries_json_text(list).find("Bad \xEF\xBF\xBD name"), std::string::npos);
}

// The list as one statement with a subquery per figure, as it was read before the figures came
// from ordered passes: the reference the passes must agree with.
constexpr const char* kReferenceSql = R"sql(SELECT a.id,
(SELECT max(opened_at) FROM session WHERE archive_id = a.id AND
 typeof(opened_at) = 'text' AND opened_at GLOB '[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]T[0-9][0-9]:[0-9][0-9]:[0-9][0-9]Z')
 AS last_opened,
(SELECT count(*) FROM note WHERE archive_id = a.id AND deleted_at IS NULL),
(SELECT count(*) FROM session WHERE archive_id = a.id),
(SELECT coalesce(sum(amount_cents), 0) FROM session WHERE archive_id = a.id),
(SELECT count(*) FROM legal_case WHERE archive_id = a.id AND deleted_at IS NULL AND status != 'closed'),
a.photo IS NOT NULL
FROM archive a
LEFT JOIN person_details p ON p.archive_id = a.id
WHERE a.deleted_at IS NULL AND (?1 IS NULL OR a.kind = ?1)
AND (?2 IS NULL OR a.display_name LIKE ?2 ESCAPE '\' OR p.phone LIKE ?2 ESCAPE '\'
OR EXISTS (SELECT 1 FROM legal_case c WHERE c.archive_id = a.id AND c.deleted_at IS NULL
AND c.title LIKE ?2 ESCAPE '\'))
ORDER BY coalesce(last_opened, a.updated_at) DESC, a.id)sql";

TEST_F(ArchiveListTest, FiguresFromOrderedPassesEqualOneSubqueryPerArchive) {
  // Archives with every kind of child, with some, with none; deleted rows of each; children of
  // deleted archives; rows whose archive id is no archive's, or not a text.
  std::vector<std::string> ids;
  // Remainders of `a` decide what each archive holds, which varies the mix yet gives the same data
  // on every run. Archive 8 is a person with three sessions, two cases and no notes; archive 27 is
  // an entity with four notes, three cases and no sessions.
  for (int a = 0; a < 40; ++a) {
    const std::string id = insert_archive("Cliente " + std::to_string(a), a % 3 ? "person" : "entity");
    ids.push_back(id);
    // Days run from 10 to 29 and each serves two archives twenty apart. Archives 1 and 21, which
    // have no sessions, therefore tie, and only their ids can settle the order.
    db_.prepare("UPDATE archive SET updated_at = ?2 WHERE id = ?1")
        .bind_all(id, "2026-01-" + std::to_string(10 + a % 20) + "T00:00:00Z")
        .run();
    if (a % 2 == 0) {
      for (int k = 0; k < a % 5; ++k) {
        // Days stay within 10 to 28, two digits each, so text order is time order. Archive 8 opens
        // on February 18, 19 and 20; the middle session is closed and billed 1000 * 9 = 9000, and
        // the others are open with no amount.
        insert_session(id, "2026-02-" + std::to_string(10 + (a + k) % 19) + "T09:00:00Z",
                       k % 2 ? std::optional<std::string>("2026-02-28T10:00:00Z") : std::nullopt,
                       k % 2 ? std::optional<std::int64_t>(1000 * (a + k)) : std::nullopt);
      }
    }
    if (a % 3 == 0) {
      // One to four notes, the second of which is deleted and must not be counted.
      for (int k = 0; k < 1 + a % 4; ++k) {
        db_.prepare("INSERT INTO note (id, archive_id, body, created_at, updated_at, deleted_at) VALUES "
                    "(?1, ?2, 'n', 'x', 'x', ?3)")
            .bind_all(util::new_id(), id, k == 1 ? std::optional<std::string>("x") : std::nullopt)
            .run();
      }
    }
    if (a % 4 != 1) {
      const char* statuses[] = {"open", "closed", "pending", "on_hold"};
      // Statuses repeat after four, and the third case is deleted. Archive 11 gets five cases,
      // open, closed, pending, on_hold and open, of which the closed and the deleted pending one
      // drop out, leaving 3 active.
      for (int k = 0; k < a % 6; ++k) add_case(id, k + 1, "Caso " + std::to_string(a), statuses[k % 4], k == 2);
    }
    if (a % 7 == 0) person_detail(id, "phone", "787-" + std::to_string(a));
  }
  // The first of these has sessions and cases, the second has notes, so the passes meet rows of
  // archives that are not listed and must step over them without counting them elsewhere.
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id IN (?1, ?2)").bind_all(ids[4], ids[9]).run();
  db_.prepare("UPDATE archive SET photo = x'FFD8FF' WHERE id = ?1").bind_all(ids[5]).run();
  db_.exec("PRAGMA foreign_keys = OFF;");
  insert_session("no-such-archive", "2026-03-01T00:00:00Z");
  // The tilde is the last printable ASCII character, which puts this id at the far end: the
  // session pass, reading ids downwards, meets it before the listed archives, and the note and
  // case passes, reading upwards, meet it after them.
  insert_session("~after-every-archive", "2026-03-01T00:00:00Z");
  // In SQLite's order the empty text comes before every other text and a blob after all texts, so
  // stray rows stand at both ends of the passes. The smallest archive id with a hyphen added falls
  // between that archive and the next, where a merge could wrongly credit it to either.
  db_.exec(
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('blob', x'41', 'n', 'x', 'x');"
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) VALUES ('none', '', 'n', 'x', 'x');"
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('blob', x'41', 'x', 'x');"
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('int', 7, 'x', 'x');"
      "INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES ('none', '', 'x', 'x');"
      "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at) VALUES "
      "('blob', x'41', 1, 't', 'open', 'x', 'x', 'x'), ('int', 7, 1, 't', 'open', 'x', 'x', 'x'), "
      "('none', '', 1, 't', 'open', 'x', 'x', 'x'), ('after', '~after-every-archive', 1, 't', 'open', 'x', 'x', 'x');"
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) "
      "SELECT 'between', min(id) || '-', 'n', 'x', 'x' FROM archive;"
      "INSERT INTO note (id, archive_id, body, created_at, updated_at) "
      "VALUES ('after', '~after-every-archive', 'n', 'x', 'x');"
      "PRAGMA foreign_keys = ON;");

  // Turns each row into one line, with a bar after every column and "null" for NULL. `listed`
  // below builds the same form from the summaries, so comparing the two vectors checks which
  // archives are listed, their figures and their order at once.
  const auto reference = [&](std::optional<std::string> kind, std::optional<std::string> pattern) {
    db::Stmt rows = db_.prepare(kReferenceSql);
    rows.bind(1, kind).bind(2, pattern);
    std::vector<std::string> out;
    while (rows.step()) {
      std::string line;
      for (int c = 0; c < 7; ++c) {
        if (rows.is_null(c)) {
          line += "null|";
        } else if (rows.column_type(c) == db::Type::Integer) {
          line += std::to_string(rows.column_int64(c)) + "|";
        } else {
          line += rows.column_text(c) + "|";
        }
      }
      out.push_back(line);
    }
    return out;
  };
  const auto listed = [&](std::optional<ArchiveKind> kind, std::optional<std::string> query) {
    std::vector<std::string> out;
    for (const ArchiveSummary& s : list_archives(db_, query, kind)) {
      // The fields must follow the column order of kReferenceSql, with the photo as 1 or 0 as
      // SQLite gives it.
      out.push_back(s.id + "|" + s.last_opened_at.value_or("null") + "|" + std::to_string(s.note_count) + "|" +
                    std::to_string(s.session_count) + "|" + nlohmann::json(s.billed_cents).dump() + "|" +
                    std::to_string(s.active_cases) + "|" + (s.has_photo ? "1" : "0") + "|");
    }
    return out;
  };
  // The list compares matches times eight with all 40 archive rows, deleted ones included: four
  // matches give 32 and would seek, five give 40 and use the passes. "Cliente 3" matches 3 and 30
  // to 39, so it uses the passes; "nadie" matches nothing, and no figures are read.
  struct Case {
    std::optional<ArchiveKind> kind;
    std::optional<std::string> query;  // matches the reference's columns (name, phone, case title)
  } cases[] = {
      {std::nullopt, std::nullopt},          // every archive: passes
      {ArchiveKind::Entity, std::nullopt},   // a third
      {std::nullopt, std::string("Caso 1")}, // Caso 1, 10..19 by case title: passes
      {std::nullopt, std::string("787-14")}, // one archive: seeks
      {std::nullopt, std::string("Cliente 3")},
      {std::nullopt, std::string("nadie")},
  };
  for (const Case& c : cases) {
    std::optional<std::string> kind_text;
    if (c.kind) kind_text = std::string(archive_kind_text(*c.kind));
    std::optional<std::string> pattern;
    // Built without escaping, which is enough while no query in the table holds a percent sign, an
    // underscore or a backslash.
    if (c.query) pattern = "%" + *c.query + "%";
    const auto want = reference(kind_text, pattern);
    EXPECT_EQ(listed(c.kind, c.query), want) << c.query.value_or("(no query)");
    // Two empty lists would also be equal, so the cases without a query must have found something.
    if (!c.query) { EXPECT_FALSE(want.empty()); }
  }
}

// Amounts whose sum does not fit (merged from another computer, each valid alone) are added in a
// wider type: a sum beyond the 64-bit range is shown as an overflow (never the largest amount),
// one that comes back into range as its exact number (never what a saturated sum comes back
// to); in the whole list and in a search that reads one archive's figures.
TEST_F(ArchiveListTest, BilledSumsThatOverflowAreShownAsAnOverflow) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::map<std::string, std::vector<std::int64_t>> amounts = {
      {"Over", {kMax, 5}},
      {"Under", {kMin, -5}},
      {"Twice", {kMax, kMax}},
      {"Back", {kMax, kMax, kMin}},   // beyond the range on the way; saturated this gave -1
      {"Plain", {1250}},
  };
  int day = 10;
  for (const auto& [name, list] : amounts) {
    const std::string id = insert_archive(name);
    for (std::int64_t cents : list) {
      // The ten amounts take days 10 to 19, one each, so no two sessions of an archive share a
      // time and the order in which they are added is fixed.
      insert_session(id, "2026-01-" + std::to_string(day++) + "T09:00:00Z", std::nullopt, cents);
    }
  }
  const std::string over(db::kOverflowFigure);
  // Since kMin is -kMax - 1, the three amounts of Back come to kMax + kMax + kMin = kMax - 1,
  // which fits and is expected as a number.
  const std::map<std::string, nlohmann::json> want = {
      {"Over", over}, {"Under", over}, {"Twice", over}, {"Back", kMax - 1}, {"Plain", 1250}};
  // Keyed by name, so the order of the list plays no part in these comparisons.
  const auto billed = [&](std::optional<std::string> query) {
    std::map<std::string, nlohmann::json> out;
    for (const ArchiveSummary& s : list_archives(db_, query, std::nullopt)) out[s.display_name] = s.billed_cents;
    return out;
  };
  EXPECT_EQ(billed(std::nullopt), want);
  EXPECT_NE(archive_summaries_json_text(list_archives(db_, std::nullopt, std::nullopt)).find(R"("billed_cents":"overflow")"),
            std::string::npos);
  // With five archives, one match gives 1 * 8, not below 5, and the passes would run again. With
  // 35 archives 8 is below the count, so each search below reads its figures by seeks.
  for (int i = 0; i < 30; ++i) insert_archive("Other " + std::to_string(i));  // so that a search seeks
  for (const auto& [name, figure] : want) {
    // None of the names occurs inside another, so each search must return exactly one entry; a
    // second match would make the maps differ.
    EXPECT_EQ(billed(name), (std::map<std::string, nlohmann::json>{{name, figure}})) << name;
  }
}

// A session whose opened_at is not a readable time (a damaged row, or a text of another form)
// is counted and billed as any other, as the billing report counts it, but gives no last
// opening: the archive ranks by its readable sessions, else by its updated_at. A wrong-typed
// amount makes the billed sum damaged, never a sum that leaves it out.
TEST_F(ArchiveListTest, SessionsWithoutAReadableTimeCountButGiveNoTime) {
  const std::string odd = insert_archive("Odd");
  const std::string plain = insert_archive("Plain");
  db_.prepare("UPDATE archive SET updated_at = '2026-01-02T00:00:00Z' WHERE id = ?1").bind_all(plain).run();
  insert_session(odd, "2026-01-01T09:00:00Z", std::string("2026-01-01T10:00:00Z"), 100);
  // Joined into the statement as SQL literals, so that one of them can be a blob. Read newest
  // first, the blob, 'zzz' and '2026-13-01 late' all come before the good time, so the first row
  // cannot simply be taken as the last opening; the empty text comes after it.
  for (const char* opened_at : {"x'00ff'", "'zzz'", "'2026-13-01 late'", "''"}) {
    db_.prepare(std::string("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at, amount_cents) "
                            "VALUES (?1, ?2, ") + opened_at + ", 'x', 10)")
        .bind_all(util::new_id(), odd)
        .run();
  }
  for (std::optional<std::string> query : {std::optional<std::string>(), std::optional<std::string>("Odd")}) {
    const auto list = list_archives(db_, query, std::nullopt);
    // Odd is second in the full list and alone in the search, so it is found by name, not by
    // place.
    const auto it = std::find_if(list.begin(), list.end(), [](const ArchiveSummary& s) { return s.display_name == "Odd"; });
    ASSERT_NE(it, list.end());
    EXPECT_EQ(it->session_count, 5);
    // The readable session's 100 plus four times 10 from the others.
    EXPECT_EQ(it->billed_cents, db::Figure(140));
    EXPECT_EQ(it->last_opened_at, "2026-01-01T09:00:00Z");
  }
  EXPECT_EQ(names(std::nullopt), (V{"Odd", "Plain"}));
  EXPECT_EQ(list_archives(db_, std::nullopt, std::nullopt).front().display_name, "Plain")
      << "Odd was last opened on Jan 1, before Plain's update";

  // Only sessions without a time: never opened, as far as the list can tell.
  db_.prepare("DELETE FROM session WHERE opened_at = '2026-01-01T09:00:00Z'").run();
  EXPECT_EQ(list_archives(db_, std::string("Odd"), std::nullopt).front().last_opened_at, std::nullopt);

  // A text, a fraction and a blob, none of which is an integer amount. The other three sessions
  // still hold 10 each, so a sum that skipped the bad one would show 30.
  for (const char* amount : {"'abc'", "1.5", "x'01'"}) {
    db_.prepare(std::string("UPDATE session SET amount_cents = ") + amount + " WHERE opened_at = 'zzz'").run();
    const auto list = list_archives(db_, std::string("Odd"), std::nullopt);
    ASSERT_EQ(list.size(), 1u) << amount;
    EXPECT_EQ(list[0].billed_cents, db::Figure::damaged()) << amount;
    EXPECT_EQ(archive_summary_to_json(list[0])["billed_cents"], "damaged") << amount;
  }
}

TEST_F(ArchiveListTest, EqualTimesListInIdOrder) {
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(insert_archive("A" + std::to_string(i)));
  insert_session(ids[3], "2026-01-01T00:00:00Z");  // the same text as the others' updated_at
  // Ids need not rise in the order they were created, so the expected order is sorted. One archive
  // ranks by its opening and four by updated_at, but all five keys are the same text, which leaves
  // the id to decide.
  std::vector<std::string> want = ids;
  std::sort(want.begin(), want.end());
  std::vector<std::string> got;
  for (const ArchiveSummary& s : list_archives(db_, std::nullopt, std::nullopt)) got.push_back(s.id);
  EXPECT_EQ(got, want);
}

}  // namespace
}  // namespace pendrel::cases
