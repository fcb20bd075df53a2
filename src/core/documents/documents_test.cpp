#include "core/documents/documents.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "core/cases/test_world.h"
#include "core/db/local_indexes.h"
#include "core/db/migrations.h"
#include "core/documents/document_search.h"
#include "core/documents/field_defaults.h"
#include "core/documents/field_memory.h"
#include "core/documents/templates.h"
#include "core/search/fold.h"

namespace pendrel::documents {
namespace {

using cases::test::error_of;
using json = nlohmann::json;

std::string doc_with(const json& inlines) {
  return json{{"type", "doc"}, {"content", json::array({{{"type", "paragraph"}, {"content", inlines}}})}}.dump();
}
std::string doc_text(const std::string& text) { return doc_with(json::array({{{"type", "text"}, {"text", text}}})); }
json field(const std::string& key, const std::string& label, const std::optional<std::string>& value) {
  json attrs = {{"key", key}, {"label", label}};
  if (value) attrs["value"] = *value;
  return {{"type", "placeholder"}, {"attrs", attrs}};
}

class DocumentStore : public cases::test::World {
 protected:
  DocumentStore() : archive_(insert_archive("Luis Vega")), session_(insert_session(archive_)) {
    db::install_local_indexes(db_);
  }

  cases::Access open_access() { return access(session_); }
  Document create(const std::string& title, const std::string& body,
                  std::optional<std::string> case_id = std::nullopt) {
    return create_document(open_access(), archive_, case_id, title, body, std::nullopt);
  }
  // A row written as sync or a restore would: no checks at all.
  std::string insert_raw(const std::string& title, const std::string& body, const std::string& updated_at,
                         std::optional<std::string> case_id = std::nullopt, std::string id = "") {
    if (id.empty()) id = util::new_id();
    db_.prepare(
          "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at, case_id) "
          "VALUES (?1, ?2, ?3, ?4, ?5, ?5, ?6)")
        .bind_all(id, archive_, title, body, updated_at, case_id)
        .run();
    return id;
  }
  std::string insert_case(const std::string& title, bool deleted = false) {
    std::string id = util::new_id();
    db_.prepare(
          "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at, "
          "deleted_at) VALUES (?1, ?2, (SELECT count(*) + 1 FROM legal_case), ?3, 'open', '2026-01-01', 'x', 'x', ?4)")
        .bind_all(id, archive_, title, deleted ? std::optional<std::string>("x") : std::nullopt)
        .run();
    return id;
  }
  std::vector<std::string> listed(const search::CaseFilter& filter = search::CaseFilter::all()) {
    std::vector<std::string> out;
    for (const auto& item : list_documents_query(db_, archive_, filter)) out.push_back(item.id);
    return out;
  }

  std::string archive_;
  std::string session_;
};

TEST_F(DocumentStore, StoredBodiesAreNeverTrustedWhenRead) {
  // Bodies that no save would accept, arriving through sync or a restore.
  std::string quotes = R"({"type":"paragraph","content":[)" + field("custom.a", "Lost", std::nullopt).dump() + "]}";
  for (int i = 0; i < 13; ++i) quotes = R"({"type":"blockquote","content":[)" + quotes + "]}";
  std::string too_deep = R"({"type":"doc","content":[)" + quotes + "]}";
  std::string arrays(1'000'000, '[');
  arrays += std::string(1'000'000, ']');
  std::string huge = doc_with(json::array({field("custom.b", "Huge", std::nullopt)}));
  huge.append(kBodyByteLimit + 1 - huge.size(), ' ');
  struct Case {
    const char* what;
    std::string title;
    std::string body;
  } cases[] = {
      {"too deep", "Profundo", too_deep},
      {"a million arrays", "Millon", arrays},
      {"over the size limit", "Enorme", huge},
      {"not JSON", "Roto", "{"},
  };
  for (const auto& c : cases) {
    std::string id = insert_raw(c.title, c.body, "2026-01-01T00:00:00Z");
    auto items = list_documents_query(db_, archive_, search::CaseFilter::of_case("none"));
    EXPECT_TRUE(items.empty());
    for (const auto& item : list_documents_query(db_, archive_, search::CaseFilter::all())) {
      if (item.id == id) { EXPECT_TRUE(item.missing_fields().empty()) << c.what; }
    }
    EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), c.title), std::vector<std::string>{id})
        << c.what << ": found by its title";
    EXPECT_TRUE(search_documents(db_, archive_, search::CaseFilter::all(), "lost huge").empty()) << c.what;
    EXPECT_EQ(get_document_by_id(db_, id).body_json, c.body) << c.what << ": read in full, never parsed";
  }
}

TEST_F(DocumentStore, ListingOrderAndDocumentsOfDeletedCases) {
  std::string gone = insert_case("Cerrado", true);
  std::string a = insert_raw("a", doc_text("a"), "2026-01-02T00:00:00Z", gone, "01-a");
  std::string b = insert_raw("b", doc_text("b"), "2026-01-02T00:00:00Z", std::nullopt, "01-b");
  std::string c = insert_raw("c", doc_text("c"), "2026-01-03T00:00:00Z");
  EXPECT_EQ(listed(), (std::vector<std::string>{c, b, a})) << "equal times: greater id first";
  EXPECT_EQ(listed(search::CaseFilter::of_case(gone)), std::vector<std::string>{a})
      << "a document whose case was deleted is still listed under that case";
  EXPECT_EQ(get_document_by_id(db_, a).case_id, gone);
}

TEST_F(DocumentStore, ListRowsCarryTheirRowsCaseAndCreationTimeWhateverTheCaseIs) {
  std::string live = insert_case("Vivo");
  std::string gone = insert_case("Borrado", true);
  std::string elsewhere = util::new_id();  // a case of another archive, as a merged row could name
  db_.prepare(
        "INSERT INTO legal_case (id, archive_id, number, title, status, opened_on, created_at, updated_at) "
        "VALUES (?1, ?2, 1, 'Ajeno', 'open', '2026-01-01', 'x', 'x')")
      .bind_all(elsewhere, insert_archive("Otro"))
      .run();
  std::string in_live = insert_raw("v", doc_text("v"), "2026-01-04T00:00:00Z", live);
  std::string in_gone = insert_raw("g", doc_text("g"), "2026-01-03T00:00:00Z", gone);
  std::string in_other = insert_raw("o", doc_text("o"), "2026-01-02T00:00:00Z", elsewhere);
  std::string general = insert_raw("n", doc_text("n"), "2026-01-01T00:00:00Z");
  for (int pass = 0; pass < 2; ++pass) {  // facts worked out from the bodies, then stored ones
    for (const search::CaseFilter& filter :
         {search::CaseFilter::all(), search::CaseFilter::of_case(live), search::CaseFilter::of_case(elsewhere)}) {
      for (const DocumentListItem& item : list_documents_query(db_, archive_, filter)) {
        Document d = get_document_by_id(db_, item.id);
        EXPECT_EQ(item.case_id, d.case_id) << item.title;
        EXPECT_EQ(item.created_at, d.created_at) << item.title;
        EXPECT_EQ(item.updated_at, d.updated_at) << item.title;
      }
    }
  }
  EXPECT_EQ(count("SELECT count(*) FROM document_body_facts"), 4) << "the first listing wrote the facts it lacked";
  EXPECT_EQ(listed(), (std::vector<std::string>{in_live, in_gone, in_other, general}));
}

TEST_F(DocumentStore, OneSaveWritesOneTimeAndItsLogPayloadInKeyOrder) {
  std::string case_id = insert_case("Divorcio");
  Document d = create_document(open_access(), archive_, case_id, "Poder", doc_text("x"), "builtin:poa");
  EXPECT_EQ(d.created_at, "2026-01-05T10:00:00Z");
  EXPECT_EQ(d.updated_at, d.created_at);
  EXPECT_EQ(text("SELECT created_at FROM document_revision"), d.created_at);
  EXPECT_EQ(text("SELECT at FROM event_log WHERE kind = 'document_created'"), d.created_at);
  std::string revision = *text("SELECT id FROM document_revision");
  EXPECT_EQ(last_payload("document_created"),
            R"({"case_id":")" + case_id + R"(","revision_id":")" + revision + R"(","template":"builtin:poa"})");

  advance(5);
  Document copy = copy_document(open_access(), d.id, std::nullopt);
  EXPECT_EQ(last_payload("document_copied"), R"({"from":")" + case_id + R"(","source":")" + d.id + R"(","to":null})");
  EXPECT_EQ(text("SELECT session_id FROM event_log WHERE kind = 'document_copied'"), session_);
  Document moved = move_document(open_access(), copy.id, case_id);
  EXPECT_EQ(last_payload("document_moved"), R"({"from":null,"to":")" + case_id + "\"}");
  EXPECT_EQ(moved.created_at, copy.created_at);
  EXPECT_EQ(moved.updated_at, "2026-01-05T10:00:05Z");
}

TEST_F(DocumentStore, RevisionsAreAppendOnlyInSql) {
  Document d = create("Contrato", doc_text("x"));
  for (const char* sql : {"UPDATE document_revision SET title = 'changed'", "DELETE FROM document_revision"}) {
    try {
      db_.exec(sql);
      FAIL() << sql;
    } catch (const db::Error& e) {
      EXPECT_NE(std::string(e.what()).find("document_revision is append-only"), std::string::npos) << e.what();
    }
  }
  delete_document(open_access(), d.id);
  EXPECT_EQ(document_revisions(db_, d.id).size(), 1u);
}

TEST_F(DocumentStore, AFailingFieldMemoryOrLogRollsTheWholeSaveBack) {
  db_.exec(
      "CREATE TEMP TRIGGER refuse_memory BEFORE INSERT ON archive_field_value "
      "BEGIN SELECT RAISE(ABORT, 'memory refused'); END;");
  std::string body = doc_with(json::array({field("custom.city", "", "Ponce")}));
  EXPECT_EQ(error_of([&] { create("Poder", body); }), "database: step: memory refused");
  EXPECT_EQ(count("SELECT count(*) FROM document"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM document_revision"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM event_log"), 0);
  db_.exec("DROP TRIGGER refuse_memory");

  Document d = create("Poder", doc_text("x"));
  db_.exec(
      "CREATE TEMP TRIGGER refuse_log BEFORE INSERT ON event_log "
      "BEGIN SELECT RAISE(ABORT, 'log refused'); END;");
  EXPECT_EQ(error_of([&] { update_document(open_access(), d.id, "Poder", body); }), "database: step: log refused");
  EXPECT_EQ(count("SELECT count(*) FROM document_revision"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM archive_field_value"), 0);
  EXPECT_EQ(get_document_by_id(db_, d.id).body_json, doc_text("x"));
}

TEST_F(DocumentStore, ACommittedChangeWhoseReadBackFailsAnswersWhatWasWritten) {
  Document written{"no-such-row", archive_, std::nullopt, "T", std::nullopt, "{}", "a", "b", 4};
  Document answered = read_back_or(db_, written);
  EXPECT_EQ(answered.id, written.id);
  EXPECT_EQ(answered.revision_count, 4);
  Document live = create("Vivo", doc_text("x"));
  Document wanted;
  wanted.id = live.id;
  EXPECT_EQ(read_back_or(db_, wanted).title, "Vivo") << "a readable row is read back";

  // A stored row of another storage class (a name put there by a trigger after the write) no
  // longer fails the read-back: it is read as the screen shows it, damaged, and the save is
  // stored once.
  db_.exec(
      "CREATE TEMP TRIGGER blob_title AFTER INSERT ON document "
      "BEGIN UPDATE document SET title = x'00' WHERE id = NEW.id; END;"
      "CREATE TEMP TRIGGER blob_name AFTER INSERT ON template "
      "BEGIN UPDATE template SET name = x'00' WHERE id = NEW.id; END;");
  Document created = create("Escrito", doc_text("x"));
  EXPECT_EQ(created.title, std::string(db::kDamagedValue));
  EXPECT_EQ(created.revision_count, 1);
  EXPECT_EQ(count("SELECT count(*) FROM document WHERE id = '" + created.id + "'"), 1);
  Template saved = save_template(open_access(), {std::nullopt, "Poderes", "es", "Modelo", {}, doc_text("x"), {}});
  EXPECT_EQ(saved.name, std::string(db::kDamagedValue));
  EXPECT_EQ(count("SELECT count(*) FROM template WHERE id = '" + saved.id + "'"), 1);
}

TEST_F(DocumentStore, ChecksComeInTheirOrder) {
  std::string other = insert_archive("Otro");
  std::string body = doc_text("x");
  EXPECT_EQ(error_of([&] { create_document(access(), archive_, std::nullopt, "", body, std::nullopt); }),
            "no_open_session") << "no session beats an empty title";
  EXPECT_EQ(error_of([&] { create_document(open_access(), other, std::nullopt, "t", body, std::nullopt); }),
            "no_open_session") << "the session is on another archive";
  EXPECT_EQ(error_of([&] { create_document(open_access(), archive_, "nope", "", body, std::nullopt); }),
            "not_found: case") << "the case before the title";
  EXPECT_EQ(error_of([&] { create_document(locked_access(session_), archive_, std::nullopt, "t", body, std::nullopt); }),
            "locked");
  EXPECT_EQ(error_of([&] { save_template(locked_access(), {std::nullopt, "c", "xx", "n", {}, body, {}}); }),
            "validation: locale must be es or en") << "input checks before the locked data";
}

TEST_F(DocumentStore, FieldMemoryWritesOnlyQualifyingPairs) {
  std::string value_2001(2001, 'v');
  std::string body = doc_with(json::array({
      field("custom.", "", "bare prefix"),
      field("custom", "", "too short"),
      field("Custom.x", "", "wrong case"),
      field("custom.long", "", value_2001),
      field("custom.long", "", "later fits but the first filled one decides"),
      field("custom.two", "", std::string(1999, 'v')),
  }));
  create("Campos", body);
  auto memory = field_memory(db_, archive_);
  ASSERT_EQ(memory.size(), 2u);
  EXPECT_EQ(memory[0], (std::pair<std::string, std::string>{"custom.", "bare prefix"}));
  EXPECT_EQ(memory[1].first, "custom.two");
  EXPECT_EQ(text("SELECT updated_at FROM archive_field_value WHERE key = 'custom.two'"), "2026-01-05T10:00:00Z");
}

// How a document's body reaches the table decides nothing: a save writes its facts, anything
// else (a merge, a restored row, an older program) leaves the document without them until the
// list or the search works them out again.
TEST_F(DocumentStore, StoredBodyFactsNeverAnswerAnOlderBody) {
  auto find = [&](const std::string& query) { return search_documents(db_, archive_, search::CaseFilter::all(), query); };
  auto facts_rows = [&] {
    const std::int64_t n = count("SELECT count(*) FROM document_body_facts");
    EXPECT_EQ(count("SELECT count(*) FROM document_body_text"), n) << "written and dropped together";
    return n;
  };
  Document d = create("Contrato", doc_with(json::array({field("client.name", "Uno", std::nullopt)})));
  EXPECT_EQ(*text("SELECT missing_fields FROM document_body_facts WHERE document_id = '" + d.id + "'"), "3:Uno")
      << "the save wrote the facts";
  EXPECT_EQ(find("uno"), std::vector<std::string>{d.id});
  EXPECT_EQ(list_documents_query(db_, archive_, search::CaseFilter::all())[0].missing_fields(),
            std::vector<std::string>{"Uno"});

  // Two saves in the same second with bodies of the same size.
  update_document(open_access(), d.id, "Contrato", doc_with(json::array({field("client.name", "Dos", std::nullopt)})));
  EXPECT_EQ(find("uno"), std::vector<std::string>{});
  EXPECT_EQ(find("dos"), std::vector<std::string>{d.id});
  update_document(open_access(), d.id, "Contrato", doc_with(json::array({field("client.name", "Dos", "Ana")})));
  EXPECT_TRUE(list_documents_query(db_, archive_, search::CaseFilter::all())[0].missing_fields().empty());
  EXPECT_EQ(find("ana"), std::vector<std::string>{d.id});
  EXPECT_EQ(find("contrato ana"), std::vector<std::string>{d.id});
  EXPECT_EQ(find("ana dos"), std::vector<std::string>{}) << "a filled field is found by its value only";
  update_document(open_access(), d.id, "Acuerdo", doc_with(json::array({field("client.name", "Dos", "Ana")})));
  EXPECT_EQ(find("acuerdo ana"), std::vector<std::string>{d.id}) << "a new title alone";
  Document copy = copy_document(open_access(), d.id, std::nullopt);
  EXPECT_EQ(facts_rows(), 2) << "the copy wrote its own";

  // A body changed in place, as a merge from another computer changes it: same time, same
  // length, no new revision. Its facts go at once, and the next search works them out again.
  db_.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1")
      .bind_all(d.id, doc_with(json::array({field("client.name", "Dos", "Eva")})))
      .run();
  EXPECT_EQ(facts_rows(), 1);
  EXPECT_EQ(find("eva"), std::vector<std::string>{d.id});
  EXPECT_EQ(find("ana"), std::vector<std::string>{copy.id});
  EXPECT_EQ(facts_rows(), 2) << "written back by the search";

  // A merge that removes a row, then brings a row of that id back with another body (a
  // restored row): nothing of the first is left.
  std::string raw = insert_raw("Nota", doc_text("primera"), "2026-01-01T00:00:00Z");
  EXPECT_EQ(find("primera"), std::vector<std::string>{raw});
  EXPECT_EQ(facts_rows(), 3);
  db_.prepare("DELETE FROM document WHERE id = ?1").bind_all(raw).run();
  EXPECT_EQ(facts_rows(), 2) << "a removed document keeps no facts";
  insert_raw("Nota", doc_text("segunda"), "2026-01-01T00:00:00Z", std::nullopt, raw);
  EXPECT_EQ(find("primera"), std::vector<std::string>{});
  EXPECT_EQ(find("segunda"), std::vector<std::string>{raw});

  // Facts written by rules of another version count as missing.
  db_.exec("UPDATE document_body_facts SET version = 0, missing_fields = '5:Stale'");
  db_.exec("UPDATE document_body_text SET folded_text = 'stale'");
  EXPECT_EQ(find("stale"), std::vector<std::string>{});
  EXPECT_EQ(list_documents_query(db_, archive_, search::CaseFilter::all())[0].missing_fields(),
            std::vector<std::string>{}) << "a filled field";
  EXPECT_EQ(find("eva segunda"), std::vector<std::string>{});
  EXPECT_EQ(find("eva"), std::vector<std::string>{d.id});

  // A deleted document is neither listed nor found, its facts or not.
  delete_document(open_access(), d.id);
  EXPECT_EQ(find("eva"), std::vector<std::string>{});
  EXPECT_EQ(listed(), (std::vector<std::string>{copy.id, raw}));
}

// The list and the search give the same answers whether the facts were written by a save,
// worked out by the list or the search, or filled for a database that had none.
TEST_F(DocumentStore, SearchFollowsTheSharedFoldingTableWhereverTheFactsComeFrom) {
  std::ifstream file(PENDREL_FOLDING_CASES);
  ASSERT_TRUE(file) << PENDREL_FOLDING_CASES;
  std::stringstream content;
  content << file.rdbuf();
  const json table = json::parse(content.str());
  struct Row {
    std::string id;
    std::string query;
    bool match;
  };
  std::vector<Row> rows;
  int n = 0;
  for (const auto& c : table["cases"]) {
    // Saved, or written as a merge would (no facts), in turn.
    const std::string body = doc_text(c["text"].get<std::string>());
    const std::string id = ++n % 2 ? create("Titulo", body).id : insert_raw("Titulo", body, "2026-01-01T00:00:00Z");
    rows.push_back({id, c["query"], c["match"]});
  }
  ASSERT_FALSE(rows.empty());
  const auto check = [&](const char* how) {
    for (const Row& row : rows) {
      const std::vector<std::string> found = search_documents(db_, archive_, search::CaseFilter::all(), row.query);
      const bool hit = std::find(found.begin(), found.end(), row.id) != found.end();
      EXPECT_EQ(hit, row.match) << how << ": " << row.query;
    }
  };
  check("saved or worked out on the way");
  check("stored");
  db_.exec("DELETE FROM document_body_facts");
  EXPECT_EQ(fill_body_facts(db_), rows.size());
  db_.exec("DELETE FROM document_body_text WHERE rowid % 2 = 0");
  EXPECT_EQ(fill_body_facts(db_), rows.size() / 2) << "a document missing either row";
  EXPECT_EQ(fill_body_facts(db_), 0u) << "nothing left to fill";
  check("filled");
}

// The trigram index answers every query exactly as reading the texts does: the shared folding
// table and texts the index could read otherwise than the program (U+0000, which it skips;
// U+FFFD to U+FFFF, which it reads alike), each case's query run over all the documents.
TEST_F(DocumentStore, IndexedSearchAnswersAsReadingEveryText) {
  std::ifstream file(PENDREL_FOLDING_CASES);
  ASSERT_TRUE(file) << PENDREL_FOLDING_CASES;
  std::stringstream content;
  content << file.rdbuf();
  struct Case {
    std::string text;
    std::string query;
    bool match;
  };
  std::vector<Case> cases;
  const json table = json::parse(content.str());
  for (const auto& c : table["cases"]) cases.push_back({c["text"], c["query"], c["match"]});
  const std::vector<Case> more = {
      {std::string("ab\0c", 4), "abc", false},
      {std::string("ab\0c", 4), std::string("b\0c", 3), true},
      {"x\xEF\xBF\xBEyz", "x\xEF\xBF\xBDy", false},
      {"x\xEF\xBF\xBDyz", "x\xEF\xBF\xBDyz", true},
      {"x\xEF\xBF\xBFyz", "\xEF\xBF\xBFyz", true},
      {"Cláusula tercera", "CLAUSULA terc", true},
      {"Cláusula tercera", "clausulas", false},
      {"résumé", "sum", true},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  std::vector<std::string> ids;
  for (const Case& c : cases) ids.push_back(create("Titulo", doc_text(c.text)).id);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"),
            static_cast<std::int64_t>(cases.size()))
      << "every saved text is indexed";
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string& query = cases[i].query;
    const auto indexed = search_documents(db_, archive_, search::CaseFilter::all(), query);
    EXPECT_EQ(indexed, search_documents(db_, archive_, search::CaseFilter::all(), query, SearchPath::PlainText))
        << "query " << query;
    EXPECT_EQ(std::find(indexed.begin(), indexed.end(), ids[i]) != indexed.end(), cases[i].match)
        << "text " << cases[i].text << ", query " << query;
  }
}

// Query texts that mean something to the full-text syntax are searched for as they stand.
TEST_F(DocumentStore, QueryTextsAreNeverReadAsIndexSyntax) {
  const std::vector<std::string> texts = {
      "dice \"hola\" y se va", "precio*total", "uno OR dos", "NEAR(uno dos)", "pre-contrato",
      "folded_text:abc", "^inicio", "a AND NOT b", "{col1 col2}:x", "clausula tercera"};
  std::vector<std::string> ids;
  for (const std::string& text : texts) ids.push_back(create("T", doc_text(text)).id);
  const struct {
    std::string query;
    std::vector<std::size_t> found;  // indexes into texts
  } cases[] = {
      {"\"hola\"", {0}},
      {"\"hola", {0}},
      {"hola\"", {0}},
      {"\"\"\"", {}},
      {"precio*", {1}},
      {"clau*", {}},
      {"*", {1}},
      {"or", {2}},
      {"uno OR", {2}},
      {"dos)", {3}},
      {"near(uno", {3}},
      {"NEAR(", {3}},
      {"-contrato", {4}},
      {"pre-", {4}},
      {"folded_text:abc", {5}},
      {"folded_text:", {5}},
      {"^ini", {6}},
      {"not", {7}},
      {"{col1", {8}},
      {"col2}:x", {8}},
      {"clausula -tercera", {}},
      {"'", {}},
      {"\\", {}},
      {"(", {3}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      const std::size_t at = static_cast<std::size_t>(ids.rend() - it - 1);
      if (std::find(c.found.begin(), c.found.end(), at) != c.found.end()) expected.push_back(*it);
    }
    std::vector<std::string> got;
    EXPECT_NO_THROW(got = search_documents(db_, archive_, search::CaseFilter::all(), c.query)) << c.query;
    // The list's order: the newest first; documents saved in the same second by greater id.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.query;
  }
  EXPECT_EQ(trigram_match_text("a\"b"), "\"a\"\"b\"");
}

// A text written by anything that does not index it (an older program, a row replaced in
// place) is never answered from the index's entry of the text before it.
TEST_F(DocumentStore, TextsWrittenBehindTheIndexAreFoundByWhatTheyNowHold) {
  auto find = [&](const std::string& query) { return search_documents(db_, archive_, search::CaseFilter::all(), query); };
  Document d = create("Contrato", doc_text("arrendamiento"));
  Document other = get_document_by_id(db_, insert_raw("Contrato", doc_text("compraventa"), "2026-01-01T00:00:00Z"));
  EXPECT_EQ(fill_body_facts(db_), 1u);
  const auto current_entries = [&] { return count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"); };
  ASSERT_EQ(current_entries(), 2);

  // An older program writes the text as it always did: replaced, no index entry.
  db_.prepare("INSERT OR REPLACE INTO document_body_text (document_id, folded_text) VALUES (?1, 'permuta')")
      .bind_all(d.id)
      .run();
  EXPECT_EQ(find("arrendamiento"), std::vector<std::string>{});
  EXPECT_EQ(find("permuta"), std::vector<std::string>{d.id});
  // ... or changed in place, whatever rowid it gets.
  db_.prepare("UPDATE document_body_text SET folded_text = 'donacion' WHERE document_id = ?1").bind_all(other.id).run();
  EXPECT_EQ(find("compraventa"), std::vector<std::string>{});
  EXPECT_EQ(find("donacion"), std::vector<std::string>{other.id});

  // The upkeep after the next open drops the stale entries and indexes the texts again.
  EXPECT_EQ(db::index_document_bodies(db_), 2u);
  EXPECT_EQ(current_entries(), 2);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows"), 2) << "no entry of a row that is gone";
  EXPECT_EQ(find("permuta"), std::vector<std::string>{d.id});
  EXPECT_EQ(find("arrendamiento"), std::vector<std::string>{});
  EXPECT_EQ(db::index_document_bodies(db_), 0u) << "in step";

  // A merge rewrites the body, a restore brings the row back: found by the body they bring.
  db_.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1").bind_all(d.id, doc_text("hipoteca")).run();
  EXPECT_EQ(current_entries(), 1) << "the merged body's entry is stale at once";
  EXPECT_EQ(find("permuta"), std::vector<std::string>{});
  EXPECT_EQ(find("hipoteca"), std::vector<std::string>{d.id});
  EXPECT_EQ(current_entries(), 2) << "indexed again by the search that worked its facts out";
  db_.prepare("DELETE FROM document WHERE id = ?1").bind_all(other.id).run();
  insert_raw("Contrato", doc_text("fianza"), "2026-01-01T00:00:00Z", std::nullopt, other.id);
  EXPECT_EQ(find("donacion"), std::vector<std::string>{});
  EXPECT_EQ(find("fianza"), std::vector<std::string>{other.id});
  EXPECT_EQ(find("hipoteca fianza"), std::vector<std::string>{});
}

// A database of a program without the index (the text tables filled, no index, no triggers on
// the texts) is indexed after its next open; so is one that lost half of it. Until then the
// search reads the texts.
TEST_F(DocumentStore, ADatabaseWithoutTheIndexIsIndexedAfterOpen) {
  Document a = create("Uno", doc_text("Cláusula penal"));
  Document b = create("Dos", doc_text("Fianza solidaria"));
  db_.exec(
      "DROP TABLE document_body_trigrams; DROP TABLE document_body_trigram_rows;"
      "DROP TRIGGER local_document_text_on_insert; DROP TRIGGER local_document_text_on_change;"
      "DROP TRIGGER local_document_text_on_delete;");
  db::install_local_indexes(db_);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows"), 0) << "the open does not index";
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "clausula"), std::vector<std::string>{a.id});
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "la"), std::vector<std::string>{a.id});
  EXPECT_EQ(db::index_document_bodies(db_), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigrams WHERE document_body_trigrams MATCH '\"penal\"'"), 1);
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "clausula"), std::vector<std::string>{a.id});

  db_.exec("DROP TABLE document_body_trigram_rows;");
  db::install_local_indexes(db_);
  EXPECT_EQ(db::index_document_bodies(db_), 2u);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigrams WHERE document_body_trigrams MATCH '\"solidaria\"'"), 1)
      << "made again, not added to";
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "solidaria"), std::vector<std::string>{b.id});
}

// Queries with words of one and two letters find exactly what a plain substring search of the
// folded title and text finds, whichever way the index holds each text: with the end mark (this
// program), without it (an older program's entries), or not at all. The texts put the short
// words at their very ends and starts, next to U+0000 and U+FFFD, and make them the whole text.
TEST_F(DocumentStore, ShortWordsFindWhatAPlainSubstringSearchFinds) {
  struct Text {
    std::string title;
    std::string body;
  };
  const std::vector<Text> texts = {
      {"Contrato", "Cláusula de pago"},
      {"Poder", "acreedor y deudor de la parte"},
      {"Nota", "la"},
      {"Nota", "de"},
      {"Nota", "d"},
      {"Nota", ""},
      {"Carta", "termina en ed"},
      {"Carta", "empieza, de golpe"},
      {"De oficio", "sin las palabras"},
      {"Recibo", std::string("pago\0de", 7)},
      {"Recibo", "x\xEF\xBF\xBD" "de\xEF\xBF\xBF"},
      {"Acta", "Ñandú en él, ÉL"},
      {"Acta", "año 2026, nº 7"},
      {"Acta", "\"de\" OR la*"},
  };
  const std::vector<std::string> queries = {
      "de", "la", "y", "d", "e", "a", "ed", "el", "DE CLAUSULA", "de la", "la de", "de pago", "n", "nd", "an",
      "20", "7", "\"", "*", "or", ",", "de zzz", "o ", "ÉL", "e d", "x", "golpe de", "s"};
  std::vector<std::string> ids;
  for (const Text& t : texts) ids.push_back(create(t.title, doc_text(t.body)).id);
  // What a plain substring search answers, in the list's order (the newest first; created in
  // the same second, so by greater id).
  const auto plain = [&](const std::string& query) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const std::string text = search::fold_for_search(texts[i].title) + "\n" + search::fold_for_search(texts[i].body);
      bool all = true;
      for (const std::string& term : search::search_query_terms(query)) all = all && text.find(term) != std::string::npos;
      if (all) out.push_back(ids[i]);
    }
    std::sort(out.rbegin(), out.rend());
    return out;
  };
  const auto check = [&](const char* how) {
    for (const std::string& query : queries) {
      EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), query), plain(query)) << how << ": " << query;
    }
  };
  check("held with the end mark");
  // An older program's entries: each text alone, without the end mark.
  db_.exec("DELETE FROM document_body_trigrams; UPDATE document_body_trigram_rows SET current = 1;");
  db_.exec("INSERT INTO document_body_trigrams (rowid, folded_text) SELECT rowid, folded_text FROM document_body_text");
  check("held without the end mark");
  EXPECT_EQ(db::index_document_bodies(db_), texts.size()) << "written again with the end mark";
  check("written again");
  db_.exec("UPDATE document_body_trigram_rows SET current = 0 WHERE text_rowid % 2 = 0");
  check("half of them stale");
}

// The upkeep after an open brings a store whose facts and index are out of step in step part
// by part, skipping what a listing or a save did meanwhile; the search answers the same at
// every part.
TEST_F(DocumentStore, TheUpkeepBringsFactsAndIndexInStepPartByPart) {
  std::vector<std::string> raw;
  for (const char* body : {"de la casa", "el pago", "arrendamiento de local", "la fianza"}) {
    raw.push_back(insert_raw("Doc", doc_text(body), "2026-01-01T00:00:00Z"));
  }
  const std::string saved = create("Saved", doc_text("la renta")).id;
  const std::string older = create("Older", doc_text("de nuevo")).id;
  db_.prepare("UPDATE document_body_trigram_rows SET current = 1 WHERE text_rowid = "
              "(SELECT rowid FROM document_body_text WHERE document_id = ?1)")
      .bind_all(older)
      .run();
  const std::vector<std::pair<const char*, std::vector<std::string>>> expected = {
      {"de", {older, raw[2], raw[0]}},
      {"la", {saved, raw[3], raw[0]}},
      {"el pago", {raw[1]}},
      {"de local", {raw[2]}},
      {"zz", {}},
  };
  const auto check = [&](const std::string& when) {
    for (const auto& [query, found] : expected) {
      EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), query), found) << when << ": " << query;
    }
  };
  BodyUpkeep upkeep = BodyUpkeep::find(db_);
  EXPECT_EQ(upkeep.total(), 5u) << "four documents without facts, one entry of an older program";
  upkeep.run(db_, std::chrono::steady_clock::duration::zero());
  EXPECT_EQ(upkeep.done(), 1u) << "one item at least, and no more once the budget is spent";
  EXPECT_EQ(count("SELECT count(*) FROM document_body_facts"), 3);
  upkeep.run(db_, std::chrono::steady_clock::duration::zero());
  // A listing works the facts of the other two out meanwhile.
  list_documents_query(db_, archive_, search::CaseFilter::all());
  EXPECT_EQ(count("SELECT count(*) FROM document_body_facts"), 6);
  while (!upkeep.finished()) {
    check("after " + std::to_string(upkeep.done()));
    upkeep.run(db_, std::chrono::steady_clock::duration::zero());
  }
  EXPECT_EQ(upkeep.done(), upkeep.total());
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"), 6);
  EXPECT_TRUE(db::document_texts_out_of_step(db_).empty());
  EXPECT_EQ(BodyUpkeep::find(db_).total(), 0u) << "in step";
  upkeep.run(db_, std::chrono::hours(1));
  EXPECT_EQ(upkeep.done(), upkeep.total()) << "a finished upkeep does nothing";
  check("at the end");
}

// A part of the upkeep holds the data while it writes and flushes its items, so their number is
// bounded: one in the first part, then at most twice the part before, fewer when the part
// before took longer than its budget allows; once every item is in step, one last part makes
// the search ready.
TEST_F(DocumentStore, TheUpkeepsPartsGrowByNoMoreThanTwiceAndShrinkWhenSlow) {
  for (int i = 0; i < 20; ++i) insert_raw("Doc", doc_text("texto " + std::to_string(i)), "2026-01-01T00:00:00Z");
  BodyUpkeep upkeep = BodyUpkeep::find(db_);
  ASSERT_EQ(upkeep.total(), 20u);
  const auto part = [&](std::chrono::steady_clock::duration budget) {
    const std::size_t before = upkeep.done();
    upkeep.run(db_, budget);
    return upkeep.done() - before;
  };
  const std::chrono::hours ample(1);
  const std::chrono::steady_clock::duration spent = std::chrono::steady_clock::duration::zero();
  EXPECT_EQ(upkeep.part_size(), 1u);
  EXPECT_EQ(part(ample), 1u) << "the first part: its pace is not known yet";
  EXPECT_EQ(part(ample), 2u);
  EXPECT_EQ(part(ample), 4u);
  EXPECT_EQ(upkeep.part_size(), 8u);
  EXPECT_EQ(part(spent), 1u) << "no more once the budget is spent";
  EXPECT_EQ(upkeep.part_size(), 1u) << "a part over its budget makes the next smaller";
  EXPECT_EQ(part(ample), 1u);
  EXPECT_EQ(part(ample), 2u);
  EXPECT_EQ(part(ample), 4u);
  EXPECT_EQ(part(ample), 5u) << "the rest";
  EXPECT_EQ(upkeep.done(), upkeep.total());
  EXPECT_FALSE(upkeep.finished());
  EXPECT_FALSE(document_search_is_ready(db_));
  EXPECT_EQ(part(ample), 0u);
  EXPECT_TRUE(upkeep.finished());
  EXPECT_TRUE(document_search_is_ready(db_)) << "the last part made the search ready";
  EXPECT_TRUE(db::document_texts_out_of_step(db_).empty());

  // A store in step: the upkeep is the part that makes the search ready.
  BodyUpkeep in_step = BodyUpkeep::find(db_);
  EXPECT_EQ(in_step.total(), 0u);
  EXPECT_FALSE(in_step.finished());
  in_step.run(db_, spent);
  EXPECT_TRUE(in_step.finished());
}

// A search keeps on the connection which documents' texts are stored and how the index holds
// them; every kind of write drops it, so that no search answers from the texts or entries of
// bodies that are gone. After each write the search answers as a plain reading of the bodies
// does, and a save leaves the search nothing to work out again (it writes nothing).
TEST_F(DocumentStore, WhatTheSearchKeepsIsDroppedByEveryWrite) {
  std::map<std::string, std::string> bodies;  // id -> the text of its body, as it is now
  const auto save = [&](const std::string& text) {
    const std::string id = create("Doc", doc_text(text)).id;
    bodies[id] = text;
    return id;
  };
  // Written as sync writes it: its facts are worked out by the first search.
  const std::string a = insert_raw("Doc", doc_text("arrendamiento de local"), "2026-01-01T00:00:00Z");
  bodies[a] = "arrendamiento de local";
  const std::string b = save("la fianza");
  const std::string c = save("compraventa de la casa");
  const auto plain = [&](const std::string& query) {
    std::vector<std::string> out;
    for (const auto& [id, text] : bodies) {
      const std::string folded = "doc\n" + search::fold_for_search(text);
      bool all = true;
      for (const std::string& term : search::search_query_terms(query)) all = all && folded.find(term) != std::string::npos;
      if (all) out.push_back(id);
    }
    return out;
  };
  const auto same_as_plain = [&](const std::string& when) {
    for (const char* query : {"arrendamiento", "fianza", "compraventa", "permuta", "hipoteca", "donacion", "de", "la",
                              "de la", "doc"}) {
      std::vector<std::string> found = search_documents(db_, archive_, search::CaseFilter::all(), query);
      std::sort(found.begin(), found.end());
      EXPECT_EQ(found, plain(query)) << when << ": " << query;
    }
  };
  const auto body_changed_by_another_connection = [&](const std::string& id, const std::string& text) {
    db::Db other = db::Db::open(sqlite3_db_filename(db_.handle(), "main"));
    other.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1").bind_all(id, doc_text(text)).run();
    bodies[id] = text;
  };
  const struct {
    const char* name;
    bool saved;  // written with its facts and index entry, nothing left to work out
    std::function<void()> write;
  } writes[] = {
      {"a save of a new document", true, [&] { save("hipoteca de la finca"); }},
      {"a save of a changed body", true,
       [&] {
         update_document(open_access(), b, "Doc", doc_text("permuta"));
         bodies[b] = "permuta";
       }},
      {"a delete", true,
       [&] {
         delete_document(open_access(), c);
         bodies.erase(c);
       }},
      {"a row restored from elsewhere", false,
       [&] {
         db_.prepare("DELETE FROM document WHERE id = ?1").bind_all(a).run();
         insert_raw("Doc", doc_text("donacion"), "2026-01-01T00:00:00Z", std::nullopt, a);
         bodies[a] = "donacion";
       }},
      {"a merge that changes a body in place", false,
       [&] {
         db_.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1").bind_all(b, doc_text("fianza de")).run();
         bodies[b] = "fianza de";
       }},
      {"a merge committed by another connection", false, [&] { body_changed_by_another_connection(a, "arrendamiento"); }},
      // Its facts and text stay: only the row's rowid, by which the search finds them, moves.
      {"a row given another rowid", true,
       [&] { db_.prepare("UPDATE document SET rowid = rowid + 1000 WHERE id = ?1").bind_all(a).run(); }},
  };
  same_as_plain("at first");
  for (const auto& w : writes) {
    ASSERT_TRUE(document_search_is_ready(db_)) << "kept by the searches before " << w.name;
    w.write();
    EXPECT_FALSE(document_search_is_ready(db_)) << w.name;
    const std::int64_t changes = sqlite3_total_changes64(db_.handle());
    same_as_plain(w.name);
    if (w.saved) { EXPECT_EQ(sqlite3_total_changes64(db_.handle()), changes) << w.name << ": the search wrote"; }
  }

  // Inside a transaction nothing is served or kept: its writes may yet be undone.
  db_.exec("BEGIN");
  const std::map<std::string, std::string> before = bodies;
  db_.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1").bind_all(b, doc_text("compraventa")).run();
  bodies[b] = "compraventa";
  same_as_plain("inside a transaction");
  EXPECT_FALSE(document_search_is_ready(db_));
  db_.exec("ROLLBACK");
  bodies = before;
  same_as_plain("after the roll back");
  EXPECT_TRUE(document_search_is_ready(db_));
}

// The search finds each listed document's stored text by the rowid of its row, whatever the
// rowids are: close together, below zero, far apart, at the ends of their range.
TEST_F(DocumentStore, StoredTextsAreFoundWhateverTheRowidsOfTheRows) {
  const std::vector<std::string> texts = {"la cláusula tercera", "de la fianza", "permuta"};
  std::vector<std::string> ids;
  for (const std::string& text : texts) ids.push_back(create("Doc", doc_text(text)).id);
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    const char* name;
    std::int64_t rowids[3];
  } layouts[] = {
      {"close together", {10, 12, 11}},
      {"below zero", {-5, 20, -4}},
      {"far apart", {100, std::int64_t{1} << 40, 200}},
      {"at the ends", {kMax, kMin, 300}},
  };
  // A damaged row of another archive, its id not a text (NULL), is none of them.
  const std::string other = insert_archive("Otra");
  db_.prepare(
        "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) "
        "VALUES (NULL, ?1, 'Doc', ?2, 'x', 'x')")
      .bind_all(other, doc_text("la fianza"))
      .run();
  const std::vector<std::pair<std::string, std::vector<std::string>>> queries = {
      {"clausula", {ids[0]}}, {"la", {ids[0], ids[1]}}, {"de fianza", {ids[1]}}, {"zzzz", {}}, {"doc permuta", {ids[2]}}};
  for (const auto& layout : layouts) {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      db_.prepare("UPDATE document SET rowid = ?2 WHERE id = ?1").bind_all(ids[i], layout.rowids[i]).run();
    }
    const std::int64_t changes = sqlite3_total_changes64(db_.handle());
    for (const auto& [query, expected] : queries) {
      std::vector<std::string> found = search_documents(db_, archive_, search::CaseFilter::all(), query);
      EXPECT_EQ(found, search_documents(db_, archive_, search::CaseFilter::all(), query, SearchPath::PlainText))
          << layout.name << ": " << query;
      std::sort(found.begin(), found.end());
      std::vector<std::string> sorted = expected;
      std::sort(sorted.begin(), sorted.end());
      EXPECT_EQ(found, sorted) << layout.name << ": " << query;
    }
    EXPECT_EQ(sqlite3_total_changes64(db_.handle()), changes)
        << layout.name << ": every stored text was found, none worked out again";
  }
}

// The list of one case or of the general part reads its rows from an index in the list's
// order, like the whole archive's list, never the rows with their long bodies: the pages it
// reads do not grow with the bodies.
TEST_F(DocumentStore, ListsOfACaseOrTheGeneralPartReadNoBody) {
  const std::string case_id = insert_case("Caso");
  const std::string body = doc_text(std::string(30000, 'x'));
  for (int n = 0; n < 60; ++n) create("Doc", body, n % 2 ? std::optional<std::string>(case_id) : std::nullopt);
  // Whether or not the store holds statistics of its tables and indexes for the planner.
  for (const bool analysed : {false, true}) {
    if (analysed) db_.exec("ANALYZE");
    for (const auto& filter : {search::CaseFilter::all(), search::CaseFilter::general(), search::CaseFilter::of_case(case_id)}) {
      sqlite3_db_release_memory(db_.handle());
      int misses = 0;
      int unused = 0;
      sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 1);
      const std::size_t rows = list_documents_query(db_, archive_, filter).size();
      sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 0);
      EXPECT_EQ(rows, filter == search::CaseFilter::all() ? 60u : 30u);
      EXPECT_LT(misses, 30) << "pages read for " << rows << " rows of 30 KB bodies" << (analysed ? ", analysed" : "");
    }
  }
}

// A body of paragraphs of `words` repeated, of about `bytes` of text.
std::string long_body(const std::string& words, std::size_t bytes) {
  json paragraphs = json::array();
  for (std::size_t size = 0; size < bytes; size += 20 * (words.size() + 1)) {
    std::string text;
    for (int k = 0; k < 20; ++k) text += words + " ";
    paragraphs.push_back({{"type", "paragraph"}, {"content", json::array({{{"type", "text"}, {"text", text}}})}});
  }
  return json{{"type", "doc"}, {"content", paragraphs}}.dump();
}

// A part of the upkeep holds the data: it works out at most kHeldBodyBytes of bodies and indexes
// their texts, whatever its time budget. A larger body is read by one part, worked out while
// nothing is held, and put in place by the next; its text, longer than the index takes, is
// read by the search instead.
TEST_F(DocumentStore, TheUpkeepWorksOutALargeBodyWithoutHoldingTheData) {
  std::vector<std::string> small;
  for (int n = 0; n < 6; ++n) small.push_back(insert_raw("Doc", long_body("pago " + std::to_string(n), 90'000), "x"));
  const std::string large = insert_raw("Doc", long_body("la fianza del local", 1'200'000), "x");
  BodyUpkeep upkeep = BodyUpkeep::find(db_);
  ASSERT_EQ(upkeep.total(), 7u);
  bool worked_out = false;
  while (!upkeep.finished()) {
    upkeep.run(db_, std::chrono::hours(1));
    EXPECT_LE(upkeep.held_bytes(), 2 * kHeldBodyBytes) << "bodies and the index of their texts, after " << upkeep.done();
    if (upkeep.has_body_to_work_out()) {
      EXPECT_EQ(count("SELECT count(*) FROM document_body_facts WHERE document_id = '" + large + "'"), 0);
      upkeep.work_out_body();
      worked_out = true;
    }
  }
  EXPECT_TRUE(worked_out);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_facts"), 7);
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 3"), 1) << "the large text";
  EXPECT_EQ(count("SELECT count(*) FROM document_body_trigram_rows WHERE current = 2"), 6);
  EXPECT_EQ(BodyUpkeep::find(db_).total(), 0u) << "in step";
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "fianza"), std::vector<std::string>{large});
  EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), "pago 3"), std::vector<std::string>{small[3]});
}

// While a large body is worked out, commands run: the facts are put in place only if the
// document still has the body read and no facts of its own.
TEST_F(DocumentStore, ALargeBodyChangedWhileWorkedOutIsNotGivenTheFactsOfTheOldOne) {
  const struct {
    const char* meanwhile;
    const char* word;  // of the body read, and of no other
    std::function<void(const std::string&)> change;
    bool found;  // a search for the word finds the document
    bool facts;  // the document has facts after the part
  } cases[] = {
      {"nothing", "alfa", [](const std::string&) {}, true, true},
      {"a merge changed the body", "bravo",
       [&](const std::string& id) {
         db_.prepare("UPDATE document SET body_json = ?2 WHERE id = ?1").bind_all(id, doc_text("otro")).run();
       },
       false, false},
      {"a save", "charlie",
       [&](const std::string& id) { update_document(open_access(), id, "Doc", doc_text("guardado")); }, false, true},
      {"a deletion", "delta",
       [&](const std::string& id) {
         db_.prepare("UPDATE document SET deleted_at = 'x' WHERE id = ?1").bind_all(id).run();
       },
       false, false},
  };
  for (const auto& c : cases) {
    const std::string id = insert_raw("Doc", long_body(c.word, 600'000), "x");
    BodyUpkeep upkeep = BodyUpkeep::find(db_);
    upkeep.run(db_, std::chrono::hours(1));
    ASSERT_TRUE(upkeep.has_body_to_work_out()) << c.meanwhile;
    EXPECT_EQ(upkeep.done(), 0u);
    upkeep.work_out_body();
    c.change(id);
    upkeep.run(db_, std::chrono::hours(1));
    EXPECT_EQ(upkeep.done(), 1u) << c.meanwhile;
    EXPECT_EQ(count("SELECT count(*) FROM document_body_facts WHERE document_id = '" + id + "'"), c.facts ? 1 : 0)
        << c.meanwhile;
    EXPECT_EQ(search_documents(db_, archive_, search::CaseFilter::all(), c.word),
              c.found ? std::vector<std::string>{id} : std::vector<std::string>{})
        << c.meanwhile;
  }
}

// A search meets documents whose facts are not worked out yet (the upkeep after an unlock has
// not reached them): it works out a bounded share of them itself, answers from what is ready
// and says that it is not complete; once the upkeep has worked them out, it finds them.
TEST_F(DocumentStore, ASearchAnswersFromWhatIsReadyAndSaysSo) {
  const std::string small = insert_raw("Doc", doc_text("la renta"), "2026-01-03T00:00:00Z");
  const std::string large = insert_raw("Doc", long_body("la renta anual", 600'000), "2026-01-02T00:00:00Z");
  const std::string titled = insert_raw("Renta", long_body("otro", 600'000), "2026-01-01T00:00:00Z");
  const struct {
    const char* query;
    std::vector<std::string> ids;
    bool complete;
  } before[] = {
      {"renta", {small, titled}, false},  // the large one's body is not worked out
      {"otro", {}, false},
      {"", {small, large, titled}, true},
  };
  for (const auto& c : before) {
    const ReadySearch found = search_ready_documents(db_, archive_, search::CaseFilter::all(), c.query);
    EXPECT_EQ(found.ids, c.ids) << c.query;
    EXPECT_EQ(found.complete, c.complete) << c.query;
  }
  EXPECT_EQ(count("SELECT count(*) FROM document_body_facts"), 1) << "the small body, worked out by the search";
  BodyUpkeep upkeep = BodyUpkeep::find(db_);
  while (!upkeep.finished()) {
    upkeep.run(db_, std::chrono::hours(1));
    upkeep.work_out_body();
  }
  const ReadySearch after = search_ready_documents(db_, archive_, search::CaseFilter::all(), "renta");
  EXPECT_EQ(after.ids, (std::vector<std::string>{small, large, titled}));
  EXPECT_TRUE(after.complete);
}

// What runs after every unlock finds a store in step, and what the search keeps, from the
// tables' indexes: the pages it reads do not grow with the texts.
// A list that meets documents without facts works out at most kHeldBodyBytes of their bodies
// while it holds the data, most recent first; the others are listed with their fields unknown
// (null in the answer) until the upkeep has worked them out. Documents with facts list as ever.
TEST_F(DocumentStore, AListWorksOutABoundedShareOfBodiesWithoutFacts) {
  const Document ready = create("Listo", doc_with(json::array({field("client.name", "Uno", std::nullopt)})));
  std::vector<std::string> raw;
  for (int n = 0; n < 6; ++n) {
    raw.push_back(insert_raw("Doc", long_body("pago " + std::to_string(n), 90'000), "2026-01-0" + std::to_string(6 - n)));
  }
  raw.push_back(insert_raw("Grande", long_body("fianza", 600'000), "2026-01-00"));
  const auto bytes_worked_out = [&] {
    return count("SELECT coalesce(sum(octet_length(d.body_json)), 0) FROM document d JOIN document_body_facts f ON "
                 "f.document_id = d.id WHERE d.id != '" + ready.id + "'");
  };
  const std::vector<DocumentListItem> first = list_documents_query(db_, archive_, search::CaseFilter::all());
  ASSERT_EQ(first.size(), 8u);
  const auto of = [&](const std::string& id) {
    return *std::find_if(first.begin(), first.end(), [&](const DocumentListItem& item) { return item.id == id; });
  };
  EXPECT_TRUE(of(ready.id).fields_known);
  EXPECT_EQ(of(ready.id).missing_fields(), std::vector<std::string>{"Uno"});
  EXPECT_EQ(document_list_item_to_json(of(ready.id))["missing_fields"], json::array({"Uno"}));
  EXPECT_GT(bytes_worked_out(), 0);
  EXPECT_LE(bytes_worked_out(), static_cast<std::int64_t>(kHeldBodyBytes));
  std::size_t unknown = 0;
  for (const DocumentListItem& item : first) {
    const bool has_facts = count("SELECT count(*) FROM document_body_facts WHERE document_id = '" + item.id + "'") == 1;
    EXPECT_EQ(item.fields_known, has_facts) << item.title;
    if (!item.fields_known) {
      ++unknown;
      EXPECT_TRUE(document_list_item_to_json(item)["missing_fields"].is_null());
    }
  }
  EXPECT_TRUE(of(raw[0]).fields_known) << "the most recent first";
  EXPECT_FALSE(of(raw.back()).fields_known) << "a body larger than the bound is left to the upkeep";
  EXPECT_GE(unknown, 5u);

  BodyUpkeep upkeep = BodyUpkeep::find(db_);
  while (!upkeep.finished()) {
    upkeep.run(db_, std::chrono::hours(1));
    upkeep.work_out_body();
  }
  for (const DocumentListItem& item : list_documents_query(db_, archive_, search::CaseFilter::all())) {
    EXPECT_TRUE(item.fields_known) << item.title;
  }
}

TEST_F(DocumentStore, TheUpkeepOfAStoreInStepReadsNoText) {
  const std::string body = doc_text(std::string(30000, 'x'));
  for (int n = 0; n < 60; ++n) create("Doc", body);
  for (const bool analysed : {false, true}) {
    if (analysed) db_.exec("ANALYZE");
    sqlite3_db_release_memory(db_.handle());
    int misses = 0;
    int unused = 0;
    sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 1);
    BodyUpkeep upkeep = BodyUpkeep::find(db_);
    EXPECT_EQ(upkeep.total(), 0u);
    while (!upkeep.finished()) upkeep.run(db_, std::chrono::hours(1));
    sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 0);
    EXPECT_LT(misses, 30) << "pages read for 60 texts of 30 KB" << (analysed ? ", analysed" : "");
  }
}

// After an unlock the search's index is read into the page cache in parts: a part of a spent
// budget reads one row of it, and the reading stops at the index's end or once the cache is
// full, whichever comes first (a larger index is not read to its end in pages that only push
// each other out).
TEST_F(DocumentStore, TheSearchsIndexIsReadIntoTheCacheInPartsUntilTheCacheIsFull) {
  // Letters in no order, so that the index has many trigrams and so many rows.
  std::uint32_t seed = 7;
  for (int n = 0; n < 40; ++n) {
    std::string text;
    for (int i = 0; i < 4000; ++i) {
      seed = seed * 1103515245u + 12345u;
      text += i % 8 == 7 ? ' ' : static_cast<char>('a' + (seed >> 16) % 26);
    }
    create("Doc", doc_text(text));
  }
  const std::int64_t index_rows = count("SELECT count(*) FROM document_body_trigrams_data");
  ASSERT_GT(index_rows, 60);
  const auto pages_read = [&] {
    int misses = 0;
    int unused = 0;
    sqlite3_db_status(db_.handle(), SQLITE_DBSTATUS_CACHE_MISS, &misses, &unused, 0);
    return misses;
  };
  for (const int cache_pages : {4000, 40}) {
    db_.exec("PRAGMA cache_size = " + std::to_string(cache_pages));
    sqlite3_db_release_memory(db_.handle());
    const int before = pages_read();
    SearchCacheWarmup warmup;
    std::int64_t parts = 0;
    int most = 0;
    while (!warmup.done() && parts <= index_rows + 1) {
      const int at = pages_read();
      warmup.run(db_, std::chrono::steady_clock::duration::zero());
      // The first part reads the index's lookup table of segments besides.
      if (parts++ > 0) most = std::max(most, pages_read() - at);
    }
    const int read = pages_read() - before;
    EXPECT_TRUE(warmup.done()) << cache_pages;
    EXPECT_LE(most, 4) << "a part of a spent budget: one row and the pages that lead to it; cache " << cache_pages;
    if (cache_pages > 1000) {
      EXPECT_EQ(parts, index_rows + 1) << "a row a part, read to the index's end";
    } else {
      EXPECT_LE(read, cache_pages + 8) << "stopped once the cache was full";
      EXPECT_LT(parts, index_rows / 2);
    }
  }
  // An index that cannot be read ends the filling, not what comes after it.
  db_.exec("DROP TABLE document_body_trigrams");
  SearchCacheWarmup without_index;
  EXPECT_NO_THROW(without_index.run(db_, std::chrono::hours(1)));
  EXPECT_TRUE(without_index.done());
}

// A database written before the facts were kept (every document without them) gets the tables
// at its next open and is filled once, and lists and finds what it did before.
TEST(BodyFactsBackfill, ADatabaseFromBeforeTheFactsIsFilledAndAnswersAsBefore) {
  pendrel::testing::TempDir dir;
  db::Db db = db::Db::open(dir.path() / "old.db");
  db.exec("PRAGMA foreign_keys = ON;");
  const auto no_copy = [](db::Db&, const std::string&) -> std::string { return "none"; };
  db::run_migrations(db, dir.path() / "backups", "test", no_copy);
  db.exec(
      "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a', 'person', 'A', 'x', 'x');"
      "INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('b', 'person', 'B', 'x', 'x');");
  auto insert = db.prepare(
      "INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at, deleted_at) "
      "VALUES (?1, ?2, 'T', ?3, 'x', ?4, ?5)");
  const std::string placeholder =
      json{{"type", "placeholder"}, {"attrs", {{"key", "custom.x"}, {"label", "Ciudad"}}}}.dump();
  insert.bind_all("d1", "a", doc_with(json::array({json::parse(placeholder)})), "2", std::optional<std::string>()).run();
  insert.reset();
  insert.bind_all("d2", "a", doc_text("Cláusula"), "1", std::optional<std::string>()).run();
  insert.reset();
  insert.bind_all("d3", "b", doc_text("Cláusula"), "1", std::optional<std::string>()).run();
  insert.reset();
  insert.bind_all("d4", "a", doc_text("Cláusula"), "3", std::string("gone")).run();

  db::install_local_indexes(db);
  db::install_local_indexes(db);  // every open makes them; a second changes nothing
  EXPECT_EQ(fill_body_facts(db, std::string("b")), 1u) << "one archive";
  EXPECT_EQ(fill_body_facts(db), 2u) << "the live documents left";
  auto items = list_documents_query(db, "a", search::CaseFilter::all());
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].id, "d1");
  EXPECT_EQ(items[0].missing_fields(), std::vector<std::string>{"Ciudad"});
  EXPECT_TRUE(items[1].missing_fields().empty());
  EXPECT_EQ(search_documents(db, "a", search::CaseFilter::all(), "CLAUSULA"), std::vector<std::string>{"d2"});
}

TEST(BodyFacts, FieldLabelsComeBackAsWritten) {
  const std::vector<std::vector<std::string>> cases = {
      {}, {""}, {"Ciudad"}, {"12:ab", "", "a:b\n\x1f"}, {std::string(300, 'x'), "Nombre del cliente"}};
  for (const auto& labels : cases) EXPECT_EQ(decode_field_labels(encode_field_labels(labels)), labels);
  EXPECT_EQ(decode_field_labels("3:Uno9:cut"), std::vector<std::string>{"Uno"}) << "a damaged text stops";
  EXPECT_EQ(decode_field_labels("x"), std::vector<std::string>{});
}

}  // namespace
}  // namespace pendrel::documents
