// Documents, templates, field memory and field defaults driven through the built
// pendrel-headless, as scripts drive the program.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "commands/headless_driver.h"
#include "testing/temp_dir.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using test_support::Headless;
using test_support::kPassword;


// Editor bodies as the interface writes them.
json text_node(const std::string& t) { return {{"type", "text"}, {"text", t}}; }
// An empty value becomes JSON null, the form of a field nobody has filled in, while a string of
// blanks stays a string. Tests use both, since the program treats them alike when it lists missing
// fields but receives them differently.
json field_node(const std::string& key, const std::string& label, const std::optional<std::string>& value) {
  json attrs = {{"key", key}, {"label", label}};
  // Both arms are wrapped in json because the conditional needs one common type; a bare string and
  // nullptr would not compile.
  attrs["value"] = value ? json(*value) : json(nullptr);
  return {{"type", "placeholder"}, {"attrs", attrs}};
}
json para_node(json content) { return {{"type", "paragraph"}, {"content", std::move(content)}}; }
// Commands take a body as a string holding JSON, not as a nested object, so the tree is dumped
// here and travels escaped inside the arguments.
std::string doc(json content) { return json{{"type", "doc"}, {"content", std::move(content)}}.dump(); }
std::string doc_text(const std::string& t) { return doc(json::array({para_node(json::array({text_node(t)}))})); }
// Puts all the openers first and then all the closers: nested(2, "[", "]") gives "[[]]". The text
// is built in loops, so a depth of a million costs this process no recursion.
std::string nested(int depth, const std::string& open, const std::string& close) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += open;
  for (int i = 0; i < depth; ++i) out += close;
  return out;
}
// Wraps an empty paragraph in `levels` blockquotes: quotes(2) is doc, blockquote, blockquote,
// paragraph. The paragraph and the doc are not counted in `levels`, which matters when reading the
// 12 and 13 of the limit tests.
std::string quotes(int levels) {
  json node = para_node(json::array());
  // The right side copies the current node before the assignment replaces it, so each round adds
  // one layer around the previous tree.
  for (int i = 0; i < levels; ++i) node = {{"type", "blockquote"}, {"content", json::array({node})}};
  return doc(json::array({node}));
}
// A body of exactly `bytes` bytes (white space after the value).
std::string padded_body(std::size_t bytes) {
  // `bytes` must be at least the size of the small document, because the subtraction below is
  // unsigned and would wrap. Trailing blanks leave the JSON valid, so only the size differs
  // between an accepted and a refused body.
  std::string body = doc_text("x");
  body.append(bytes - body.size(), ' ');
  return body;
}
// Counts units, not bytes. With the two-byte "\xC3\xA1" and 200 times, the result has 200
// characters but 400 bytes, which is how the tests tell character limits from byte limits.
std::string repeat(const std::string& unit, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += unit;
  return out;
}

// Drives one program instance over a temporary data directory. GoogleTest builds a new fixture for
// each test, so a test starts with two archives, no documents of its own making and an open
// session on archive_ alone. Helpers that go through app_.ok are for calls expected to succeed;
// error and message are for calls expected to be answered with an error object. Tests that need
// archive_ without a session use close_session or switch_to_other_archive.
class DocumentScenario : public ::testing::Test {
 protected:
  DocumentScenario() : app_(dir_ / "data") {
    // The clock is set before anything is stored, because tests compare whole timestamps. Each
    // expected time is this instant plus the seconds advanced so far: after one advance of 60 it
    // is 09:01:00.
    app_.control({{"clock", "2026-03-02T09:00:00Z"}});
    app_.ok("setup", {{"profile", {{"full_name", "Ana Ruiz"}, {"email", "ana@firm.es"}, {"firm_name", "Ruiz"},
                                   {"bar_number", "B-1"}}},
                      {"password", kPassword},
                      {"locale", "es"}});
    archive_ = app_.ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Luis Vega"}}}})["archive"]["id"];
    other_ = app_.ok("create_archive", {{"input", {{"kind", "entity"}, {"display_name", "Bravo LLC"}}}})["archive"]["id"];
    // A case of the other archive, made in a session of its own.
    std::string other_session = app_.ok("open_archive", {{"id", other_}})["session"]["id"];
    // Kept so that tests can offer a case that exists but belongs to the wrong archive, which is
    // answered differently from a case that does not exist.
    foreign_ = app_.ok("create_case", {{"archiveId", other_}, {"input", {{"title", "Ajeno"}, {"status", "open"}}}})["id"];
    // The other archive's session ends here, so that the session opened next is the one the tests
    // work in.
    app_.ok("close_session", {{"sessionId", other_session}, {"lines", {{{"revision_type_id", "consultation"}}}},
                              {"summary", "intake"}, {"caseId", nullptr}});
    // The id is kept for two uses: closing the session later, and checking that revisions record
    // the session they were written in.
    session_ = app_.ok("open_archive", {{"id", archive_}})["session"]["id"];
  }

  // A null case puts the document in the general part of the archive. The whole stored document is
  // returned, so a test can later compare it with another answer to prove that nothing changed.
  json create(const std::string& title, const std::string& body, json case_id = nullptr,
              json template_ref = nullptr) {
    return app_.ok("create_document", {{"archiveId", archive_}, {"caseId", case_id}, {"title", title},
                                       {"bodyJson", body}, {"templateRef", template_ref}});
  }
  // Uses EXPECT rather than ASSERT because GoogleTest's fatal assertions only work in functions
  // returning void. The answer is cut to 300 characters in the failure text, as bodies here can
  // run to megabytes.
  json error(const std::string& name, const json& args) {
    json answer = app_.call(name, args);
    EXPECT_TRUE(answer.contains("err") && answer["err"].is_object()) << name << ": " << answer.dump().substr(0, 300);
    return answer.value("err", json());
  }
  std::string message(const std::string& name, const json& args) { return error(name, args).value("message", ""); }
  std::string new_case(const std::string& title) {
    return app_.ok("create_case", {{"archiveId", archive_},
                                   {"input", {{"title", title}, {"status", "open"}}}})["id"];
  }
  // Three cases of the archive: one open, one closed and one deleted.
  struct CaseIds {
    std::string live, closed, deleted;
  };
  // Gives one id for each state a case can be in for these tests. The closed case is created open
  // and then updated, with its title sent again beside the new status. The deleted id is kept on
  // purpose, to be used as a reference to a case that is gone.
  CaseIds cases_of_each_state() {
    CaseIds ids{new_case("Divorcio"), new_case("Herencia"), ""};
    app_.ok("update_case", {{"id", ids.closed}, {"input", {{"title", "Herencia"}, {"status", "closed"}}}});
    ids.deleted = new_case("Desistido");
    app_.ok("delete_case", {{"id", ids.deleted}});
    return ids;
  }
  // Entries of one kind in the archive's activity.
  int logged(const std::string& kind) {
    // The comparison yields a bool that adds 0 or 1. Tests use the count to show that a refused or
    // no-op command left no entry, which the command's own answer could not show.
    int n = 0;
    for (const auto& entry : app_.ok("archive_activity", {{"archiveId", archive_}})) n += entry["kind"] == kind;
    return n;
  }
  // Takes items that are bare ids as well as objects with an id, so one helper serves different
  // answers. The order is kept, so comparing the result with a list of ids also checks the
  // sorting.
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> out;
    for (const auto& item : list) out.push_back(item.is_string() ? item.get<std::string>() : item["id"].get<std::string>());
    return out;
  }
  std::vector<std::string> listed(const std::string& filter) {
    return ids(app_.ok("list_documents", {{"archiveId", archive_}, {"caseFilter", filter}}));
  }
  // An empty query matches every document under the filter, so found("") can be compared directly
  // with listed().
  std::vector<std::string> found(const std::string& query, const std::string& filter = "all") {
    return ids(app_.ok("search_documents", {{"archiveId", archive_}, {"caseFilter", filter}, {"query", query}}));
  }
  // Moves to another archive's session (this archive's session is closed and billed).
  void close_session() {
    // session_ still holds the old id afterwards, so a test calls this once at most, either
    // directly or through switch_to_other_archive.
    app_.ok("close_session", {{"sessionId", session_}, {"lines", {{{"revision_type_id", "consultation"}}}},
                              {"summary", "drafting"}, {"caseId", nullptr}});
  }
  // Afterwards a session is open, but not the one for archive_. Commands on archive_'s documents
  // must then answer no_open_session, which shows that the guard looks at the document's archive
  // and not just at whether some session exists.
  void switch_to_other_archive() {
    close_session();
    app_.ok("open_archive", {{"id", other_}});
  }

  // Must stay declared before app_: members are initialised in declaration order and app_ takes
  // its path from dir_. Destruction runs in reverse, so app_ goes before the directory does.
  pendrel::testing::TempDir dir_;
  Headless app_;
  std::string archive_;
  std::string other_;
  std::string foreign_;  // a case of the other archive
  std::string session_;
};

// Pairs each limit with the value just past it. Five of the fourteen cases are accepted. Title
// length counts characters after trimming: 200 two-byte letters pass, as do 200 letters between
// blanks, including a Unicode wide space. Body size counts bytes.
TEST_F(DocumentScenario, TitleAndBodyLimitsHoldAtTheirEdges) {
  const std::string invalid = "invalid input: ";
  // Some rows fix the order of the checks. Five million and one braces are not JSON, yet the
  // answer is "too large", so size comes before parsing. A million arrays have no doc root, yet
  // the answer is "nested too deeply", so depth comes before the root check. For JSON depth the
  // outer object is one level: 1 + 126 arrays = 127 passes, 1 + 127 = 128 does not.
  struct Case {
    const char* what;
    std::string title;
    std::string body;
    std::string error;  // empty: accepted
  } cases[] = {
      {"200 characters", repeat("\xC3\xA1", 200), doc_text("x"), ""},
      {"201 characters", repeat("a", 201), doc_text("x"), "title is too long"},
      {"surrounded by spaces", "  " + repeat("a", 200) + "\xE2\x80\x83", doc_text("x"), ""},
      {"blank title", " \xC2\xA0\t", doc_text("x"), "title is required"},
      {"5,000,000 bytes", "t", padded_body(5'000'000), ""},
      {"5,000,001 bytes", "t", padded_body(5'000'001), "document is too large"},
      {"5,000,001 bytes of no JSON", "t", std::string(5'000'001, '{'), "document is too large"},
      {"12 nested blocks", "t", quotes(12), ""},
      {"13 nested blocks", "t", quotes(13), "document is nested too deeply"},
      {"127 JSON levels", "t", R"({"type":"doc","x":)" + nested(126, "[", "]") + "}", ""},
      {"128 JSON levels", "t", R"({"type":"doc","x":)" + nested(127, "[", "]") + "}", "document is nested too deeply"},
      {"a million nested arrays", "t", nested(1'000'000, "[", "]"), "document is nested too deeply"},
      {"not a doc", "t", R"({"type":"Doc"})", "document root must be a doc node"},
      {"a second value", "t", doc_text("x") + " {}", "document is not valid JSON"},
  };
  // Counts accepted rows as they happen, so the totals after the loop stay right when rows are
  // added to the table.
  int created = 0;
  for (const auto& c : cases) {
    // Uses call rather than ok because a row may go either way. caseId and templateRef are left
    // out, so this also shows that both are optional.
    json answer = app_.call("create_document", {{"archiveId", archive_}, {"title", c.title}, {"bodyJson", c.body}});
    if (c.error.empty()) {
      // Fatal, so that the lines below do not index into an answer of the wrong kind.
      ASSERT_TRUE(answer.contains("ok")) << c.what << ": " << answer.dump().substr(0, 300);
      EXPECT_EQ(answer["ok"]["revision_count"], 1) << c.what;
      ++created;
    } else {
      ASSERT_TRUE(answer.contains("err")) << c.what;
      EXPECT_EQ(answer["err"]["code"], "validation") << c.what;
      EXPECT_EQ(answer["err"]["message"], invalid + c.error) << c.what;
    }
  }
  EXPECT_EQ(listed("all").size(), static_cast<std::size_t>(created)) << "a refused body writes nothing";
  // The activity must agree with the list: one entry for each accepted row and none for a refused
  // one.
  EXPECT_EQ(logged("document_created"), created);
  // Comes after the totals are compared, since it adds one more document. The trimmed title must
  // be in both the document and its first revision.
  json trimmed = create("  " + repeat("a", 200) + " ", doc_text("x"));
  EXPECT_EQ(trimmed["title"], repeat("a", 200));
  EXPECT_EQ(app_.ok("document_revisions", {{"id", trimmed["id"]}})[0]["title"], repeat("a", 200));
}

TEST_F(DocumentScenario, ANoOpUpdateWritesNothingWhileReorderedKeysAreANewRevision) {
  // The keys are written type first. The reordered text further down holds the same tree with
  // other key order, so the two differ only as strings.
  const std::string body = R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":"uno"}]}]})";
  json created = create("Poder", body, nullptr, "builtin:poa-es");
  EXPECT_EQ(created["template_ref"], "builtin:poa-es");
  EXPECT_EQ(created["created_at"], created["updated_at"]);
  const std::string id = created["id"];

  // Time moves on first, so that a stray write would show up as a changed updated_at in the
  // comparison with `created`.
  app_.control({{"advance", 60}});
  // The title differs only by outer blanks. It must be trimmed before it is compared with the
  // stored one, or this would count as a change.
  json same = app_.ok("update_document", {{"id", id}, {"title", " Poder\t"}, {"bodyJson", body}});
  EXPECT_EQ(same, created) << "same title and body: the stored document, untouched";
  EXPECT_EQ(logged("document_revised"), 0);
  EXPECT_EQ(app_.ok("document_revisions", {{"id", id}}).size(), 1u);

  // Equal as JSON but not as text. Expecting a second revision means bodies are compared as
  // strings; comparing parsed trees would make this save a no-op.
  const std::string reordered = R"({"content":[{"content":[{"text":"uno","type":"text"}],"type":"paragraph"}],"type":"doc"})";
  json changed = app_.ok("update_document", {{"id", id}, {"title", "Poder"}, {"bodyJson", reordered}});
  EXPECT_EQ(changed["revision_count"], 2);
  EXPECT_EQ(changed["updated_at"], "2026-03-02T09:01:00Z");
  EXPECT_EQ(changed["created_at"], created["created_at"]);
  EXPECT_EQ(changed["body_json"], reordered) << "stored byte for byte";
  EXPECT_EQ(logged("document_revised"), 1);

  app_.control({{"advance", 60}});
  // Only the title changes here, and that alone is enough for a third revision.
  json titled = app_.ok("update_document", {{"id", id}, {"title", "Poder especial"}, {"bodyJson", reordered}});
  EXPECT_EQ(titled["revision_count"], 3);
  json revisions = app_.ok("document_revisions", {{"id", id}});
  ASSERT_EQ(revisions.size(), 3u);
  // Revisions run from oldest to newest: index 0 is the body at creation and index 2 the last
  // title. Each holds its own title and body.
  EXPECT_EQ(revisions[0]["body_json"], body);
  EXPECT_EQ(revisions[2]["title"], "Poder especial");
  for (const auto& r : revisions) EXPECT_EQ(r["session_id"], session_);

  // A no-op update still needs a valid title and body and the open session.
  EXPECT_EQ(message("update_document", {{"id", id}, {"title", ""}, {"bodyJson", reordered}}),
            "invalid input: title is required");
  switch_to_other_archive();
  // Title and body equal what is stored, so this save would write nothing even with a session. The
  // session is still required, so the guard comes before the comparison.
  EXPECT_EQ(error("update_document", {{"id", id}, {"title", "Poder especial"}, {"bodyJson", reordered}})["code"],
            "no_open_session");
}

TEST_F(DocumentScenario, DeleteKeepsRevisionsAndHidesTheDocumentFromEveryCommand) {
  const std::string id = create("Contrato", doc_text("uno"))["id"];
  app_.ok("update_document", {{"id", id}, {"title", "Contrato"}, {"bodyJson", doc_text("dos")}});
  EXPECT_EQ(app_.ok("delete_document", {{"id", id}}), nullptr);
  EXPECT_EQ(logged("document_deleted"), 1);
  EXPECT_EQ(app_.ok("document_revisions", {{"id", id}}).size(), 2u) << "revisions outlive the document";
  // One argument object serves four commands. get_document and delete_document have no use for
  // caseId and must still reach the lookup and answer not_found.
  for (const char* name : {"get_document", "delete_document", "copy_document", "move_document"}) {
    json err = error(name, {{"id", id}, {"caseId", nullptr}});
    EXPECT_EQ(err["code"], "not_found") << name;
    EXPECT_EQ(err["message"], "document not found") << name;
  }
  // Kept out of the loop because update_document also takes a title and a body; both are valid, so
  // the missing document is what gets reported.
  EXPECT_EQ(error("update_document", {{"id", id}, {"title", "x"}, {"bodyJson", doc_text("x")}})["message"],
            "document not found");
  EXPECT_TRUE(listed("all").empty());
  EXPECT_TRUE(found("contrato").empty());
  // An unknown id gives an empty list rather than an error, unlike the other document commands
  // above.
  EXPECT_TRUE(app_.ok("document_revisions", {{"id", "no such id"}}).empty());
}

// Puts one document in the general part, one in an open case and one in a closed case, then runs
// each filter through both list and search. A deleted or foreign case cannot receive a document,
// so those filters must come back empty.
TEST_F(DocumentScenario, EveryCaseFilterOnGeneralLiveClosedAndDeletedCases) {
  const auto [live, closed, deleted] = cases_of_each_state();
  const std::string foreign = foreign_;

  const std::string general = create("General", doc_text("g"))["id"];
  // One second between documents gives them distinct times, which makes the expected newest-first
  // order certain.
  app_.control({{"advance", 1}});
  const std::string in_live = create("Vivo", doc_text("v"), live)["id"];
  app_.control({{"advance", 1}});
  const std::string in_closed = create("Cerrado", doc_text("c"), closed)["id"];
  EXPECT_EQ(message("create_document", {{"archiveId", archive_}, {"caseId", deleted}, {"title", "x"},
                                        {"bodyJson", doc_text("x")}}),
            "case not found");
  EXPECT_EQ(message("create_document", {{"archiveId", archive_}, {"caseId", foreign}, {"title", "x"},
                                        {"bodyJson", doc_text("x")}}),
            "invalid input: case belongs to another archive");
  // An empty string is looked up as an id and not found. Only null or an absent caseId means the
  // general part.
  EXPECT_EQ(message("create_document", {{"archiveId", archive_}, {"caseId", ""}, {"title", "x"},
                                        {"bodyJson", doc_text("x")}}),
            "case not found");

  using V = std::vector<std::string>;
  // An empty filter acts like "all". Anything other than the exact words "all" and "general" is
  // taken as a case id, with no trimming or case folding, so "ALL", " all" and "General" match
  // nothing and give an empty list, not an error.
  struct Case {
    std::string filter;
    V want;
  } cases[] = {
      {"", {in_closed, in_live, general}},
      {"all", {in_closed, in_live, general}},
      {"general", {general}},
      {live, {in_live}},
      {closed, {in_closed}},
      {deleted, {}},
      {foreign, {}},
      {"ALL", {}},
      {" all", {}},
      {"General", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(listed(c.filter), c.want) << "list " << c.filter;
    EXPECT_EQ(found("", c.filter), c.want) << "search " << c.filter;
  }
  // Filtering by the open case leaves a single row, so index 0 is the document in that case.
  json row = app_.ok("list_documents", {{"archiveId", archive_}, {"caseFilter", live}})[0];
  EXPECT_FALSE(row.contains("body_json")) << "the list carries no bodies";
  EXPECT_EQ(row["case_id"], live);
  EXPECT_TRUE(app_.ok("list_documents", {{"archiveId", "no such archive"}, {"caseFilter", "all"}}).empty());
}

TEST_F(DocumentScenario, TheListNamesUnfilledFieldsOnceInDocumentOrder) {
  // Five fields give three names. "Cliente" is unfilled twice under different keys and appears
  // once; custom.city has a value and is left out; custom.court holds only blanks and counts as
  // unfilled; custom.x has no label, so its key stands in. The last one sits inside a list item,
  // so the walk must go below top-level paragraphs.
  json body = json::array({para_node(json::array({field_node("client.name", "Cliente", std::nullopt),
                                            field_node("custom.city", "", "Ponce"),
                                            field_node("custom.court", "Tribunal", "   "),
                                            field_node("client.id", "Cliente", std::nullopt)})),
                           {{"type", "bulletList"},
                            {"content", json::array({{{"type", "listItem"},
                                                      {"content", json::array({para_node(json::array(
                                                                      {field_node("custom.x", "", std::nullopt)}))})}}})}}});
  create("Con campos", doc(body));
  EXPECT_EQ(app_.ok("list_documents", {{"archiveId", archive_}, {"caseFilter", "all"}})[0]["missing_fields"],
            json({"Cliente", "Tribunal", "custom.x"}));
}

// The three documents are a second apart, so the blank queries at the end of the table have a
// fixed order, newest first.
TEST_F(DocumentScenario, SearchFoldsAccentsAndFindsEveryWordInAnyOrder) {
  auto body = [](json inlines) { return doc(json::array({para_node(std::move(inlines))})); };
  const std::string camion = create("Camión", body(json::array({text_node("García, Ana")})))["id"];
  app_.control({{"advance", 1}});
  // The e is followed by a separate combining accent, while the query "café" uses the single
  // composed letter. Both must fold to the same text. The sharp s is matched as itself and not
  // spread to "ss", so "strasse" finds nothing.
  const std::string cafe = create("Nota", body(json::array({text_node("cafe\xCC\x81 y STRAßE")})))["id"];
  app_.control({{"advance", 1}});
  // An unfilled field is searched as its label in brackets, a filled one as its value. So
  // "[cliente]" matches here, while "[ciudad]" does not, because that field holds "Mayagüez".
  const std::string fields = create("Poder", body(json::array({field_node("client.name", "Cliente", std::nullopt),
                                                               text_node(" de "),
                                                               field_node("custom.city", "Ciudad", "Mayagüez")})))["id"];
  using V = std::vector<std::string>;
  // Each word of the query must occur somewhere in the title or body, in any order and with any
  // blanks between. "anagarcia" fails because words are not joined across a gap. A query of blanks
  // only, including a no-break space, has no words and matches everything.
  struct Case {
    std::string query;
    V want;
  } cases[] = {
      {"camion", {camion}},
      {"CAMIÓN", {camion}},
      {"ana garcía", {camion}},
      {"garcia   ANA", {camion}},
      {"anagarcia", {}},
      {"camion ana", {camion}},  // one word in the title, one in the body
      {"cafe", {cafe}},
      {"café", {cafe}},
      {"strasse", {}},
      {"straße", {cafe}},
      {"[cliente]", {fields}},
      {"cliente", {fields}},
      {"[ciudad]", {}},  // filled: found by its value
      {"mayaguez", {fields}},
      {"", {fields, cafe, camion}},
      {" \xC2\xA0", {fields, cafe, camion}},
  };
  for (const auto& c : cases) EXPECT_EQ(found(c.query), c.want) << c.query;
}

TEST_F(DocumentScenario, CopyAndMoveStayInsideTheArchiveAndANoOpMoveWritesNothing) {
  const auto [live, closed, deleted] = cases_of_each_state();
  const std::string foreign = foreign_;
  json source = create("Demanda", doc_text("texto"), nullptr, "tmpl-1");
  const std::string id = source["id"];

  app_.control({{"advance", 30}});
  // The copy gets its own id, times and a single revision, but keeps title, body and template
  // reference. The time is the start plus the 30 seconds just advanced.
  json copy = app_.ok("copy_document", {{"id", id}, {"caseId", live}});
  EXPECT_NE(copy["id"], id);
  EXPECT_EQ(copy["case_id"], live);
  EXPECT_EQ(copy["title"], "Demanda");
  EXPECT_EQ(copy["template_ref"], "tmpl-1");
  EXPECT_EQ(copy["body_json"], source["body_json"]);
  EXPECT_EQ(copy["revision_count"], 1);
  EXPECT_EQ(copy["created_at"], "2026-03-02T09:00:30Z");
  EXPECT_EQ(copy["updated_at"], copy["created_at"]);
  // Copies the copy, which sits in the open case. Leaving caseId out does not mean "same case":
  // the new document lands in the general part.
  EXPECT_EQ(app_.ok("copy_document", {{"id", copy["id"]}})["case_id"], nullptr) << "absent caseId: general part";
  EXPECT_EQ(app_.ok("get_document", {{"id", id}}), source) << "the source is untouched";
  EXPECT_EQ(logged("document_copied"), 2);

  app_.control({{"advance", 30}});
  // The clock has moved to 09:01:00, so equality with `source` also proves that updated_at was not
  // touched.
  json unmoved = app_.ok("move_document", {{"id", id}, {"caseId", nullptr}});
  EXPECT_EQ(unmoved, source) << "general to general: nothing written";
  EXPECT_EQ(logged("document_moved"), 0);
  // A real move changes the case and updated_at but adds no revision, as title and body stay the
  // same.
  json moved = app_.ok("move_document", {{"id", id}, {"caseId", closed}});
  EXPECT_EQ(moved["case_id"], closed) << "a closed case takes documents";
  EXPECT_EQ(moved["updated_at"], "2026-03-02T09:01:00Z");
  EXPECT_EQ(moved["revision_count"], 1);
  // Repeating the move is a no-op again, this time within a case, so the activity count stays at
  // one.
  EXPECT_EQ(app_.ok("move_document", {{"id", id}, {"caseId", closed}}), moved);
  EXPECT_EQ(logged("document_moved"), 1);

  // Copy and move must refuse the same targets with the same words. A case of another archive is a
  // validation error, whereas a deleted case or an empty id is simply not found.
  for (const char* name : {"copy_document", "move_document"}) {
    EXPECT_EQ(message(name, {{"id", id}, {"caseId", foreign}}), "invalid input: case belongs to another archive") << name;
    EXPECT_EQ(message(name, {{"id", id}, {"caseId", deleted}}), "case not found") << name;
    EXPECT_EQ(message(name, {{"id", id}, {"caseId", ""}}), "case not found") << name;
    EXPECT_EQ(message(name, {{"id", ""}, {"caseId", nullptr}}), "document not found") << name;
    // A missing id or one of the wrong type is checked through refused, apart from the error
    // messages that well-formed calls receive.
    EXPECT_TRUE(app_.refused(name, {{"caseId", nullptr}})) << name;
    EXPECT_TRUE(app_.refused(name, {{"id", 5}})) << name;
  }
  // The three are the source, the copy in the open case and the copy of that copy.
  EXPECT_EQ(listed("all").size(), 3u) << "refusals write nothing";

  switch_to_other_archive();
  EXPECT_EQ(error("move_document", {{"id", id}, {"caseId", closed}})["code"], "no_open_session")
      << "even a move that would change nothing needs the archive's session";
  EXPECT_EQ(error("copy_document", {{"id", id}, {"caseId", nullptr}})["code"], "no_open_session");
}

TEST_F(DocumentScenario, TemplatesInBothInputFormsAndTheirRefusals) {
  const std::string body = doc_text("plantilla");
  // The object form. Category and name are trimmed, a description of blanks becomes null, and keys
  // are case-sensitive: the extra "Name" is ignored and does not replace "name".
  json created = app_.ok("save_template", {{"input", {{"category", " contracts "}, {"locale", "es"}, {"name", " Arriendo "},
                                                      {"description", "   "}, {"body_json", body},
                                                      {"based_on", "lease-es"}, {"Name", "ignored"}}}});
  EXPECT_EQ(created["category"], "contracts");
  EXPECT_EQ(created["name"], "Arriendo");
  EXPECT_EQ(created["description"], nullptr);
  EXPECT_EQ(created["based_on"], "lease-es");
  const std::string id = created["id"];

  app_.control({{"advance", 60}});
  // The array form is positional: id, category, locale, name, description, body and an optional
  // based_on. The id of a stored template makes this an update. based_on is left off here, and the
  // old value survives.
  json as_array = app_.ok("save_template", {{"input", json::array({id, "Contracts", "en", "Lease", " short ", body})}});
  EXPECT_EQ(as_array["id"], id);
  EXPECT_EQ(as_array["locale"], "en");
  EXPECT_EQ(as_array["description"], "short");
  EXPECT_EQ(as_array["based_on"], "lease-es") << "kept from creation";
  EXPECT_EQ(as_array["updated_at"], "2026-03-02T09:01:00Z");
  // A null id in first place asks for a new template; this is also the seven-item form, with
  // based_on given as null.
  json fresh = app_.ok("save_template", {{"input", json::array({nullptr, "a", "es", "B", nullptr, body, nullptr})}});
  json listed = app_.ok("list_templates");
  ASSERT_EQ(listed.size(), 2u);
  // Categories sort by byte value, where capital C (0x43) comes before small a (0x61); an
  // alphabetical sort would reverse the two.
  EXPECT_EQ(listed[0]["id"], id) << "category Contracts before a";
  EXPECT_EQ(listed[1]["id"], fresh["id"]);

  // The first row has both a blank name and a bad locale and expects the name error, so the name
  // is checked first. The category limit is 50 bytes, not characters: 26 two-byte letters make 52
  // bytes and are refused. Locales must match exactly, so "ES" and "es-ES" fail.
  struct Case {
    json input;
    std::string error;
  } refusals[] = {
      {{{"category", "c"}, {"locale", "xx"}, {"name", " "}, {"body_json", body}}, "title is required"},
      {{{"category", "c"}, {"locale", "es"}, {"name", repeat("n", 201)}, {"body_json", body}}, "title is too long"},
      {{{"category", repeat("c", 51)}, {"locale", "es"}, {"name", "n"}, {"body_json", body}}, "invalid category"},
      {{{"category", repeat("\xC3\xA1", 26)}, {"locale", "es"}, {"name", "n"}, {"body_json", body}}, "invalid category"},
      {{{"category", " "}, {"locale", "es"}, {"name", "n"}, {"body_json", body}}, "invalid category"},
      {{{"category", "c"}, {"locale", "ES"}, {"name", "n"}, {"body_json", body}}, "locale must be es or en"},
      {{{"category", "c"}, {"locale", "es-ES"}, {"name", "n"}, {"body_json", body}}, "locale must be es or en"},
      {{{"category", "c"}, {"locale", "es"}, {"name", "n"}, {"body_json", padded_body(5'000'001)}}, "document is too large"},
      {{{"category", "c"}, {"locale", "es"}, {"name", "n"}, {"body_json", quotes(13)}}, "document is nested too deeply"},
  };
  for (const auto& c : refusals) EXPECT_EQ(message("save_template", {{"input", c.input}}), "invalid input: " + c.error) << c.error;
  // The accepted side of the limits above: 50 bytes of category and 200 characters of name. This
  // template stays stored and counts in the final total.
  EXPECT_TRUE(app_.ok("save_template", {{"input", {{"category", repeat("c", 50)}, {"locale", "en"}, {"name", repeat("n", 200)},
                                                   {"body_json", body}}}})
                  .contains("id"));
  // Inputs of the wrong shape: "Name" in place of "name", a number as name, arrays of five and
  // eight items, and a plain string. Together with the calls above, this fixes the array form at
  // six or seven items.
  for (const json& input : {json{{"category", "c"}, {"locale", "es"}, {"Name", "n"}, {"body_json", body}},
                            json{{"category", "c"}, {"locale", "es"}, {"name", 5}, {"body_json", body}},
                            json::array({nullptr, "c", "es", "n", nullptr}),
                            json::array({nullptr, "c", "es", "n", nullptr, body, nullptr, "x"}), json("text")}) {
    EXPECT_TRUE(app_.refused("save_template", {{"input", input}})) << input.dump();
  }
  // Saving under an unknown id is an error; the id is not used to create a template. The same
  // holds further down for an id that was just deleted.
  EXPECT_EQ(message("save_template", {{"input", json::array({"no such id", "c", "es", "n", nullptr, body})}}),
            "template not found");

  EXPECT_EQ(app_.ok("delete_template", {{"id", id}}), nullptr);
  EXPECT_EQ(message("delete_template", {{"id", id}}), "template not found");
  EXPECT_EQ(message("save_template", {{"input", json::array({id, "c", "es", "n", nullptr, body})}}), "template not found");
  // Three templates were created and one deleted. The refused calls in between added none.
  EXPECT_EQ(app_.ok("list_templates").size(), 2u);
}

TEST_F(DocumentScenario, FieldMemoryKeepsTheFirstFilledValueAndTheLastSaveWins) {
  auto body = [](json fields) { return doc(json::array({para_node(std::move(fields))})); };
  // 2000 characters in 4000 bytes. It is remembered, so the length limit for values counts
  // characters.
  const std::string long_value = repeat("\xC3\xA1", 2000);
  // Of the three custom.city fields the first is empty, the second gives "Ponce" after trimming,
  // and the third comes too late. "custom." is 7 bytes, so 93 more make a key of 100, which is
  // kept, and 94 make 101, which is dropped. custom.longer is 2001 characters with its blanks and
  // only 1999 without; it is dropped, so length is measured before trimming. lawyer.address is
  // filled but not remembered.
  const std::string first =
      create("Uno", body(json::array({field_node("custom.city", "", std::nullopt),
                                      field_node("custom.city", "", "  Ponce  "),
                                      field_node("custom.city", "", "Lares"),
                                      field_node("custom.court", "", "Tribunal A"),
                                      field_node("lawyer.address", "", "Calle 1"),
                                      field_node("custom." + repeat("k", 93), "", "key of 100 bytes"),
                                      field_node("custom." + repeat("k", 94), "", "key of 101 bytes"),
                                      field_node("custom.long", "", long_value),
                                      field_node("custom.longer", "", " " + repeat("x", 1999) + " "),
                                      field_node("custom.nul", "", std::string("a\0b", 3))})))["id"];
  json memory = app_.ok("field_memory", {{"archiveId", archive_}});
  // ordered_json objects compare in insertion order, so these assignments check the order of the
  // answer as well as its content.
  json want = json::object();  // in byte order of the keys
  want["custom.city"] = "Ponce";
  want["custom.court"] = "Tribunal A";
  want["custom." + repeat("k", 93)] = "key of 100 bytes";
  want["custom.long"] = long_value;
  // The length 3 is passed because a plain literal would end at the NUL and keep only "a".
  want["custom.nul"] = std::string("a\0b", 3);
  EXPECT_EQ(memory, want);

  app_.control({{"advance", 60}});
  // Saved later, so its court replaces the one from the first document. Memory is shared by all
  // documents of the archive.
  const std::string second = create("Dos", body(json::array({field_node("custom.court", "", "Tribunal B"),
                                                             field_node("custom.city", "", std::nullopt)})))["id"];
  memory = app_.ok("field_memory", {{"archiveId", archive_}});
  EXPECT_EQ(memory["custom.court"], "Tribunal B");
  EXPECT_EQ(memory["custom.city"], "Ponce") << "a blank field keeps what was remembered";

  // Renaming the first document saves its fields again; a no-op save does not.
  json stored = app_.ok("get_document", {{"id", first}});
  // Sends back exactly what is stored. If this no-op saved fields, the court would return to
  // "Tribunal A".
  app_.ok("update_document", {{"id", first}, {"title", "Uno"}, {"bodyJson", stored["body_json"]}});
  EXPECT_EQ(app_.ok("field_memory", {{"archiveId", archive_}})["custom.court"], "Tribunal B");
  // Only the title changes, but it is a real save, so all fields of the body are remembered again
  // and the older document's court wins.
  app_.ok("update_document", {{"id", first}, {"title", "Uno bis"}, {"bodyJson", stored["body_json"]}});
  EXPECT_EQ(app_.ok("field_memory", {{"archiveId", archive_}})["custom.court"], "Tribunal A");
  // The second document holds "Tribunal B", so a copy that saved its fields would be visible here.
  app_.ok("copy_document", {{"id", second}});
  EXPECT_EQ(app_.ok("field_memory", {{"archiveId", archive_}})["custom.court"], "Tribunal A") << "a copy remembers nothing";

  // Memory is kept per archive. An unknown archive gives an empty object, just like one with
  // nothing remembered.
  EXPECT_EQ(app_.ok("field_memory", {{"archiveId", other_}}), json::object());
  EXPECT_EQ(app_.ok("field_memory", {{"archiveId", "no such archive"}}), json::object());
  EXPECT_TRUE(app_.refused("field_memory", {{"archiveId", 1}}));
}

TEST_F(DocumentScenario, FieldDefaultsAreListedInByteOrderOfTheirLabels) {
  EXPECT_EQ(app_.ok("list_field_defaults"), json::array());
  // Key and value are stored trimmed, as the expected list below shows.
  app_.ok("save_field_default", {{"input", {{"key", " custom.city "}, {"label", "b"}, {"value", " Ponce "}}}});
  // The array form is key, label, value.
  app_.ok("save_field_default", {{"input", json::array({"lawyer.address", "B", "Calle 1"})}});
  // Each save answers with the full list, not just the saved entry. "Custom.city" and
  // "custom.city" are separate keys, so this adds a third default and does not overwrite the
  // first.
  json all = app_.ok("save_field_default", {{"input", {{"key", "Custom.city"}, {"label", " "}, {"value", "x"}}}});
  json want = json::parse(R"([{"key":"lawyer.address","label":"B","value":"Calle 1"},
                              {"key":"Custom.city","label":"Custom.city","value":"x"},
                              {"key":"custom.city","label":"b","value":"Ponce"}])");
  EXPECT_EQ(all, want) << "B before Custom.city before b; a blank label is the key";
  EXPECT_EQ(app_.ok("list_field_defaults"), all);

  // Keys refuse inner blanks, hyphens and non-ASCII letters, must not be blank, and end at 100.
  // Labels end at 100 too, and share the "value is too long" message with values, which end at
  // 2000 characters.
  struct Case {
    json input;
    std::string error;
  } refusals[] = {
      {{{"key", "a b"}, {"label", "l"}, {"value", "v"}}, "invalid field key"},
      {{{"key", "a-b"}, {"label", "l"}, {"value", "v"}}, "invalid field key"},
      {{{"key", "ciudad.a\xC3\xB1o"}, {"label", "l"}, {"value", "v"}}, "invalid field key"},
      {{{"key", "  "}, {"label", "l"}, {"value", "v"}}, "invalid field key"},
      {{{"key", repeat("k", 101)}, {"label", "l"}, {"value", "v"}}, "invalid field key"},
      {{{"key", "k"}, {"label", repeat("l", 101)}, {"value", "v"}}, "value is too long"},
      {{{"key", "k"}, {"label", "l"}, {"value", repeat("\xC3\xA1", 2001)}}, "value is too long"},
  };
  for (const auto& c : refusals) {
    EXPECT_EQ(message("save_field_default", {{"input", c.input}}), "invalid input: " + c.error) << c.input.dump();
  }
  // All three parts sit exactly on their limits. The value is 4000 bytes long, so it is counted in
  // characters.
  json edge = app_.ok("save_field_default", {{"input", {{"key", repeat("k", 100)}, {"label", repeat("l", 100)},
                                                        {"value", repeat("\xC3\xA1", 2000)}}}});
  EXPECT_EQ(edge.size(), 4u);
  // The label sent differs from the stored one, so the key alone decides which default goes. The
  // list is back to the three from before.
  json removed = app_.ok("save_field_default", {{"input", {{"key", repeat("k", 100)}, {"label", "l"}, {"value", "   "}}}});
  EXPECT_EQ(removed, want) << "a blank value removes the default";
  // Removing a default that was never set is not an error and leaves the list as it was.
  EXPECT_EQ(app_.ok("save_field_default", {{"input", {{"key", "never.set"}, {"label", ""}, {"value", ""}}}}), want);
  for (const json& input : {json{{"key", "k"}, {"label", "l"}}, json::array({"k", "l"}),
                            json{{"key", "k"}, {"label", "l"}, {"value", 1}}}) {
    EXPECT_TRUE(app_.refused("save_field_default", {{"input", input}})) << input.dump();
  }

  close_session();
  app_.ok("lock");
  // Two calls on a locked program show the order of the checks: a bad key still gets its
  // validation error, and only a good one reaches the lock.
  EXPECT_EQ(error("save_field_default", {{"input", {{"key", "a b"}, {"label", ""}, {"value", "v"}}}})["code"], "validation")
      << "the input is checked before the data is needed";
  EXPECT_EQ(error("save_field_default", {{"input", {{"key", "ok"}, {"label", ""}, {"value", "v"}}}})["code"], "locked");
}

TEST_F(DocumentScenario, EveryCommandAnswersLockedAfterLock) {
  // A real document is created first, so that the ids below would be found if the data were open;
  // the lock is then the only reason to fail.
  const std::string id = create("Contrato", doc_text("x"))["id"];
  const std::string body = doc_text("y");
  close_session();
  app_.ok("lock");
  // The arguments are complete and well formed, so no earlier check can answer first.
  // delete_template names an unknown id and must still say locked, because nothing can be looked
  // up.
  struct Call {
    const char* name;
    json args;
  } calls[] = {
      {"list_documents", {{"archiveId", archive_}, {"caseFilter", "all"}}},
      {"get_document", {{"id", id}}},
      {"search_documents", {{"archiveId", archive_}, {"caseFilter", "all"}, {"query", "x"}}},
      {"document_revisions", {{"id", id}}},
      {"list_templates", json::object()},
      {"field_memory", {{"archiveId", archive_}}},
      {"list_field_defaults", json::object()},
      {"update_document", {{"id", id}, {"title", "t"}, {"bodyJson", body}}},
      {"delete_document", {{"id", id}}},
      {"copy_document", {{"id", id}}},
      {"move_document", {{"id", id}}},
      {"delete_template", {{"id", "x"}}},
      {"save_template", {{"input", {{"category", "c"}, {"locale", "es"}, {"name", "n"}, {"body_json", body}}}}},
  };
  for (const auto& c : calls) {
    json err = error(c.name, c.args);
    EXPECT_EQ(err["code"], "locked") << c.name;
    EXPECT_EQ(err["message"], "the database is locked") << c.name;
  }
  // The title is blank as well, so this also places the session guard before validation.
  // update_document in the table above answers locked although no session is open there either.
  EXPECT_EQ(error("create_document", {{"archiveId", archive_}, {"title", ""}, {"bodyJson", body}})["code"],
            "no_open_session")
      << "no session is open: the session guard answers first";
}

TEST_F(DocumentScenario, ANulInsideATitleIsData) {
  // The explicit length keeps all three bytes; built from the bare literal, the title would be
  // just "a".
  const std::string title("a\0b", 3);
  json created = create(title, doc_text("x"));
  EXPECT_EQ(created["title"], title);
  EXPECT_EQ(app_.ok("get_document", {{"id", created["id"]}})["title"], title);
  // The query is two bytes, the NUL and b, and must match inside the title.
  EXPECT_EQ(found(std::string("\0b", 2)), std::vector<std::string>{created["id"]});
}

}  // namespace
}  // namespace pendrel::commands
