// Contract tests of the document, template and field commands through the dispatcher: the
// refusals of arguments that cannot be read, which no job runs for.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/documents/body_facts.h"
#include "core/documents/document_search.h"
#include "core/documents/test_bodies.h"
#include "lib/typeset/engine.h"
#include "lib/typeset/fonts.h"
#include "core/export/typeset.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;

// Waits up to a minute for `done`, checking every few milliseconds.
template <class F>
bool eventually(F done) {
  for (int i = 0; i < 6000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

class DocumentCommands : public test_support::CommandTest {
 protected:
  // Archive 'a' with a small document, unlocked and brought in step by the upkeep; then a large
  // body 'large' written by a path that starts no upkeep of its own (as an older program's
  // merge wrote them), with the events told so far forgotten.
  void write_a_large_body_after_the_upkeep() {
    db::Db db = new_store();
    db.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) "
            "VALUES ('a', 'person', 'A', 'x', 'x')");
    db.exec("INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) "
            "VALUES ('small', 'a', 'Nota', '{\"type\":\"doc\",\"content\":[{\"type\":\"paragraph\"}]}', 'x', 'x')");
    open_store(std::move(db));
    EXPECT_EQ(call("try_auto_unlock").value, json(true));
    // The upkeep's last part makes the search ready and ends the upkeep under one hold of the
    // state. A limit, not a pause.
    ASSERT_TRUE(eventually([&] {
      auto guard = services_->state.lock();
      return documents::document_search_is_ready(guard->open_db->db);
    }));
    auto guard = services_->state.lock();
    guard->open_db->db
        .prepare("INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) "
                 "VALUES ('large', 'a', 'Contrato', ?1, 'x', 'x')")
        .bind_all(documents::test::large_body_with_a_field())
        .run();
    host_.events.clear();
  }
};

TEST_F(DocumentCommands, RecordArgumentsThatCannotBeReadAreRefusedWithTheReaderReason) {
  open_store();
  const std::string body = R"({"type":"doc"})";
  const std::string prefix = "invalid args `input` for command ";
  struct Case {
    const char* command;
    json input;
    std::string reason;
  } cases[] = {
      {"save_template", {{"category", "c"}, {"locale", "es"}, {"Name", "n"}, {"body_json", body}}, "missing field `name`"},
      {"save_template", {{"category", "c"}, {"locale", "es"}, {"name", "n"}}, "missing field `body_json`"},
      {"save_template", json::array({nullptr, "c", "es", "n", nullptr}),
       "invalid length 5, expected struct TemplateInput with 7 elements"},
      {"save_template", json::array({nullptr, "c", "es", "n", nullptr, body, nullptr, 1}),
       "invalid length 8, expected fewer elements in array"},
      {"save_template", json::array({nullptr, "c", "es", 5, nullptr, body}),
       "invalid type: number, expected a string for `name`"},
      {"save_field_default", {{"key", "k"}, {"value", "v"}}, "missing field `label`"},
      {"save_field_default", json::array({"k", "l"}), "invalid length 2, expected struct FieldDefault with 3 elements"},
      {"save_field_default", {{"key", "k"}, {"label", nullptr}, {"value", "v"}},
       "invalid type: null, expected a string for `label`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(c.command, {{"input", c.input}}), prefix + "`" + c.command + "`: " + c.reason) << c.input.dump();
  }
  EXPECT_NE(refusal("create_document", {{"archiveId", "a"}, {"title", "t"}})
                .find("command create_document missing required key bodyJson"),
            std::string::npos);
  for (const char* raw : {R"({"input":{"key":"a","key":"b","label":"l","value":"v"}})",
                          R"({"input":{"key":"a","label":"l","value":"v"},"input":{"key":"b","label":"l","value":"v"}})"}) {
    ports::Reply reply = call_raw("save_field_default", raw);
    EXPECT_EQ(reply.kind, ports::Reply::Kind::Refusal) << raw << " answered " << reply.value.dump();
  }
  EXPECT_EQ(ok("list_field_defaults"), json::array()) << "a repeated member saves nothing";
  EXPECT_EQ(ok("save_template", {{"input", json::array({nullptr, "c", "es", "n", nullptr, body})}})["based_on"], nullptr);
}

TEST_F(DocumentCommands, OtherCommandsAnswerWhileADocumentIsLaidOut) {
  db::Db db = new_store();
  db.exec("INSERT INTO profile (id, full_name, email, firm_name, bar_number, created_at, updated_at) "
          "VALUES ('p', 'Ana Ruiz', 'ana@firm.es', 'Ruiz', 'B-1', 'x', 'x')");
  open_store(std::move(db));
  const std::string archive = ok("create_archive", {{"input", {{"kind", "person"}, {"display_name", "Uno"}}}})["archive"]["id"];
  ok("open_archive", {{"id", archive}});
  const std::string id = ok("create_document", {{"archiveId", archive}, {"caseId", nullptr}, {"title", "Acta"},
                                                {"bodyJson", R"({"type":"doc","content":[{"type":"paragraph"}]})"},
                                                {"templateRef", nullptr}})["id"];
  host_.save_answer = picked_ / "Acta.pdf";

  // The test holds the engine's one turn, so the export stops where it lays the document out.
  auto& engine = typeset::shared_resources(exporting::embedded_typeset_resources);
  std::unique_lock turn(engine.render_lock);
  std::promise<ports::Reply> exported;
  dispatcher_->dispatch("export_document",
                        Body{{"id", id}, {"format", "pdf"}, {"lang", "es"}, {"fileName", "Acta"}}.dump(),
                        [&exported](ports::Reply reply) { exported.set_value(std::move(reply)); });
  ASSERT_TRUE(eventually([] { return typeset::renders_waiting() == 1; }));

  // Meanwhile a command that needs the state answers.
  std::promise<ports::Reply> listed;
  dispatcher_->dispatch("list_documents", Body{{"archiveId", archive}, {"caseFilter", "all"}}.dump(),
                        [&listed](ports::Reply reply) { listed.set_value(std::move(reply)); });
  auto list_answer = listed.get_future();
  const bool answered = list_answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  turn.unlock();
  ASSERT_TRUE(answered) << "the state was held while the document was laid out";
  EXPECT_EQ(list_answer.get().value.size(), 1u);

  auto export_answer = exported.get_future();
  ASSERT_EQ(export_answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(export_answer.get().value, (picked_ / "Acta.pdf").string());
  EXPECT_TRUE(std::filesystem::exists(picked_ / "Acta.pdf"));
  EXPECT_EQ(log_entries("document_exported"), 1);
}

// An unlock answers before the stored facts of an older program's documents and their index are
// worked out; the upkeep after it brings them in step and tells its progress, from nothing done
// to all of it. A body too large to work out under the state is worked out between its parts.
TEST_F(DocumentCommands, AfterAnUnlockTheDocumentsAreBroughtInStepWithProgress) {
  db::Db db = new_store();
  db.exec("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES ('a', 'person', 'A', 'x', 'x')");
  constexpr int kDocuments = 40;
  std::string large_text;
  while (large_text.size() <= documents::kHeldBodyBytes) large_text += "la fianza del local ";
  for (int n = 0; n < kDocuments; ++n) {
    const std::string text = n == kDocuments / 2 ? large_text : "de la";
    db.prepare("INSERT INTO document (id, archive_id, title, body_json, created_at, updated_at) "
               "VALUES (?1, 'a', 'T', ?2, 'x', 'x')")
        .bind_all("d" + std::to_string(n),
                  R"({"type":"doc","content":[{"type":"paragraph","content":[{"type":"text","text":")" + text +
                      R"("}]}]})")
        .run();
  }
  open_store(std::move(db));
  EXPECT_EQ(call("try_auto_unlock").value, json(true));
  // A limit, not a pause: the upkeep's parts are short, but the build may be slow.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  std::size_t left = kDocuments;
  while (left > 0 && std::chrono::steady_clock::now() < deadline) {
    {
      auto guard = services_->state.lock();
      left = documents::BodyUpkeep::find(guard->open_db->db).total();
    }
    if (left > 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(left, 0u);
  // The last part wrote and told under one hold of the state: its event is in.
  std::vector<nlohmann::json> progress;
  for (const auto& [name, payload] : host_.events) {
    if (name == "documents-preparing") progress.push_back(payload);
  }
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(progress.front(), (nlohmann::json{{"done", 0}, {"total", kDocuments}}));
  EXPECT_EQ(progress.back(), (nlohmann::json{{"done", kDocuments}, {"total", kDocuments}}));
  {
    auto guard = services_->state.lock();
    db::Stmt rows = guard->open_db->db.prepare("SELECT count(*) FROM document_body_facts");
    ASSERT_TRUE(rows.step());
    EXPECT_EQ(rows.column_int64(0), kDocuments);
  }
  ok("open_archive", {{"id", "a"}});
  EXPECT_EQ(ok("search_documents", {{"archiveId", "a"}, {"caseFilter", "all"}, {"query", "fianza"}}),
            json::array({"d" + std::to_string(kDocuments / 2)}));
}

// A body written after the unlock's upkeep has ended by a path that starts no upkeep of its own
// (as an older program's merge wrote them) is not left unknown until the next unlock: the list
// that meets it starts the upkeep again, which works the body out between its parts.
TEST_F(DocumentCommands, AListThatMeetsAnUnknownBodyAfterTheUpkeepEndedStartsItAgain) {
  write_a_large_body_after_the_upkeep();
  const auto fields_of_large = [&] {
    for (const auto& item : ok("list_documents", {{"archiveId", "a"}, {"caseFilter", "all"}})) {
      if (item["id"] == "large") return item["missing_fields"];
    }
    return json("not listed");
  };
  EXPECT_EQ(fields_of_large(), json(nullptr)) << "too large to be worked out while the list holds the state";
  json fields;
  EXPECT_TRUE(eventually([&] { return !(fields = fields_of_large()).is_null(); }));
  EXPECT_EQ(fields, json::array({"Ciudad"}));
  ok("open_archive", {{"id", "a"}});
  EXPECT_EQ(ok("search_documents", {{"archiveId", "a"}, {"caseFilter", "all"}, {"query", "fianza"}}),
            json::array({"large"}));
}

// A search that meets a body not worked out yet answers the ids it found, a plain list, and the
// upkeep it starts tells the interface that texts are still being prepared and when they are
// all ready, when a search finds everything.
TEST_F(DocumentCommands, ASearchThatMeetsAnUnknownBodyIsFollowedByTheUpkeepsProgress) {
  write_a_large_body_after_the_upkeep();
  ok("open_archive", {{"id", "a"}});
  EXPECT_EQ(ok("search_documents", {{"archiveId", "a"}, {"caseFilter", "all"}, {"query", "fianza"}}), json::array())
      << "too large to be worked out while the search holds the state";
  // The upkeep tells under the state lock: read under it.
  const auto progress = [&] {
    auto guard = services_->state.lock();
    std::vector<json> told;
    for (const auto& [name, payload] : host_.events) {
      if (name == "documents-preparing") told.push_back(payload);
    }
    return told;
  };
  ASSERT_TRUE(eventually([&] { return !progress().empty() && progress().back()["done"] == 1; }));
  EXPECT_EQ(progress().front(), (json{{"done", 0}, {"total", 1}}));
  EXPECT_EQ(progress().back(), (json{{"done", 1}, {"total", 1}}));
  EXPECT_EQ(ok("search_documents", {{"archiveId", "a"}, {"caseFilter", "all"}, {"query", "fianza"}}),
            json::array({"large"}));
}

}  // namespace
}  // namespace pendrel::commands
