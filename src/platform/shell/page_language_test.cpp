/*
 * Runs a table of calls through chosen_locale, pairing each accepted form with failed, malformed
 * or unrelated ones.
 */
#include "platform/shell/page_language.h"

#include <gtest/gtest.h>

namespace pendrel::shell {
namespace {

// Leaves the reply's kind at its default, which the rows rely on being Ok. A null value becomes
// the text "null", so the set_locale rows can only get their locale from the arguments.
ports::Reply ok(nlohmann::ordered_json value) {
  ports::Reply reply;
  reply.text = value.dump();
  return reply;
}

TEST(PageLanguage, FollowsTheStatusAndTheStoredChoiceOnly) {
  ports::Reply failed;
  failed.kind = ports::Reply::Kind::Error;
  failed.text = R"({"code":"io"})";
  struct Case {
    const char* command;
    const char* args;
    ports::Reply reply;
    std::optional<std::string> locale;
  } cases[] = {
      {"app_status", "{}", ok({{"stage", "locked"}, {"locale", "en"}}), "en"},
      {"app_status", "{}", ok({{"locale", "es"}}), "es"},
      {"set_locale", R"({"locale": "en"})", ok(nullptr), "en"},
      {"set_locale", R"({"locale": "es"})", failed, std::nullopt},       // not stored
      {"set_locale", R"({"locale": "fr"})", ok(nullptr), std::nullopt},
      {"set_locale", "not json", ok(nullptr), std::nullopt},
      {"app_status", "{}", ok({{"locale", 5}}), std::nullopt},
      {"setup", R"({"locale": "en"})", ok({{"recovery_key", "X"}}), std::nullopt},  // never read
      {"get_profile", "{}", ok({{"locale", "en"}}), std::nullopt},
  };
  // The setup and get_profile rows do carry a valid locale, so reading it without checking the
  // command would fail here.
  for (const Case& c : cases) {
    EXPECT_EQ(chosen_locale(c.command, c.args, c.reply), c.locale) << c.command << " " << c.args;
  }
}

}  // namespace
}  // namespace pendrel::shell
