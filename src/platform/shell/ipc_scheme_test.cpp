/*
 * Pins the ipc scheme's rules without a web view: reading the command from an address, admitting
 * pages by origin, routing commands and shaping answers. Most refusals are near misses of an
 * accepted value, so a looser comparison would fail. The last test covers turning a list of file
 * addresses into paths.
 */
#include "platform/shell/ipc_scheme.h"

#include <gtest/gtest.h>

#include "platform/shell/uri_list.h"

namespace pendrel::shell {
namespace {

TEST(IpcScheme, ReadsTheCommandNameFromTheAddressOnly) {
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/app_status"), "app_status");
  // "%3A" decodes to ":" and "%7C" to "|", giving the exact text that route_call compares.
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/plugin%3Awindow%7Cdestroy"), "plugin:window|destroy");
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/x?y=1#z"), "x");
  // The prefix matches but the name after it is empty, which counts as no command.
  EXPECT_EQ(command_from_ipc_uri("ipc://localhost/"), std::nullopt);
  EXPECT_EQ(command_from_ipc_uri("ipc://elsewhere/app_status"), std::nullopt);
  EXPECT_EQ(command_from_ipc_uri("app://main/app_status"), std::nullopt);
}

TEST(IpcScheme, OnlyPagesOfTheAppOriginMayCall) {
  EXPECT_TRUE(is_app_page("app://main/index.html"));
  EXPECT_TRUE(is_app_page("app://main/archives/1"));
  // These include a longer host, the app address inside another address's path, and the bare
  // origin, which lacks the closing slash.
  for (const char* other : {"vault://localhost/abc", "app://mainx/index.html", "app://main.evil/",
                            "http://127.0.0.1:4000/app://main/", "about:blank", "", "app://main"}) {
    EXPECT_FALSE(is_app_page(other)) << other;
  }
}

TEST(IpcScheme, ServesWindowDestroyAndRefusesEveryOtherBuiltInCommand) {
  EXPECT_EQ(route_call("app_status"), CallRoute::Backend);
  EXPECT_EQ(route_call("plugin:window|destroy"), CallRoute::DestroyWindow);
  EXPECT_EQ(route_call("plugin:updater|check"), CallRoute::UpdaterCheck);
  EXPECT_EQ(route_call("plugin:updater|download_and_install"), CallRoute::UpdaterInstall);
  EXPECT_EQ(route_call("plugin:process|restart"), CallRoute::Restart);
  // "destroyx" extends an accepted name and "plugin:updater|install" resembles one, so matching
  // must be on the whole name.
  for (const char* refused : {"plugin:window|close", "plugin:process|exit", "plugin:app|exit", "plugin:dialog|open",
                              "plugin:dialog|save", "plugin:window|set_title", "plugin:window|destroyx",
                              "plugin:updater|install", "plugin:process|relaunch"}) {
    EXPECT_EQ(route_call(refused), CallRoute::Refused) << refused;
  }
  IpcAnswer refusal = refusal_not_allowed("plugin:window|close");
  EXPECT_EQ(refusal.status, 403);
  EXPECT_EQ(refusal.body, "Command plugin:window|close not allowed by ACL");
}

TEST(IpcScheme, AnswersResultsErrorObjectsAndRefusalsWithTheirOwnTypes) {
  ports::Reply ok;
  // The kind is left at its default, which the checks below expect to be treated as Ok.
  ok.text = R"({"stage":"locked"})";
  EXPECT_EQ(answer_for(ok).status, 200);
  EXPECT_EQ(answer_for(ok).content_type, "application/json");
  EXPECT_EQ(answer_for(ok).body, R"({"stage":"locked"})");

  ports::Reply error;
  error.kind = ports::Reply::Kind::Error;
  error.text = R"({"code":"locked","message":"the database is locked"})";
  IpcAnswer e = answer_for(error);
  EXPECT_EQ(e.status, 400);
  EXPECT_EQ(e.content_type, "application/json");
  EXPECT_EQ(e.body, error.text);

  ports::Reply refusal;
  refusal.kind = ports::Reply::Kind::Refusal;
  refusal.text = "Command x not found";
  IpcAnswer r = answer_for(refusal);
  EXPECT_EQ(r.status, 400);
  // Finding the text at position 0 is a starts-with test, so a charset parameter may follow.
  EXPECT_EQ(r.content_type.rfind("text/plain", 0), 0u);
  EXPECT_EQ(r.body, "Command x not found");
}

TEST(UriList, KeepsLocalFilePathsInOrderAndDecodesThem) {
  // Web addresses, files on another host and text that is no address are dropped without
  // disturbing the order of the rest. "%C3%B1" is the two UTF-8 bytes of one letter.
  EXPECT_EQ(paths_from_uris({"file:///home/ana/Contrato%20final.pdf", "https://example.com/a.pdf",
                             "file://otherhost/x.pdf", "not a uri", "file:///tmp/%C3%B1.txt"}),
            (std::vector<std::filesystem::path>{"/home/ana/Contrato final.pdf", "/tmp/ñ.txt"}));
}

}  // namespace
}  // namespace pendrel::shell
