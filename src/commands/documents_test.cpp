// Contract tests of the document, template and field commands through the dispatcher: the
// refusals of arguments that cannot be read, which no job runs for.
#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;

class DocumentCommands : public test_support::CommandTest {};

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
    Reply reply = call_raw("save_field_default", raw);
    EXPECT_EQ(reply.kind, Reply::Kind::Refusal) << raw << " answered " << reply.value.dump();
  }
  EXPECT_EQ(ok("list_field_defaults"), json::array()) << "a repeated member saves nothing";
  EXPECT_EQ(ok("save_template", {{"input", json::array({nullptr, "c", "es", "n", nullptr, body})}})["based_on"], nullptr);
}

}  // namespace
}  // namespace pendrel::commands
