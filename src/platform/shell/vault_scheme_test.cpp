/*
 * Checks the caller rule as a table of view, page address and Origin header, and the shape of the
 * two answers that need no lookup. No WebKit object is created, as both tests call functions on
 * plain values.
 */
#include "platform/shell/vault_scheme.h"

#include <gtest/gtest.h>

namespace pendrel::shell {
namespace {

TEST(VaultScheme, AnswersOnlyTheWindowsOwnViewShowingAnAppPage) {
  struct Case {
    bool own_view;
    const char* page;
    std::optional<std::string_view> origin;
    bool allowed;
  } cases[] = {
      {true, "app://main/index.html", std::nullopt, true},  // <img>: no Origin sent
      {true, "app://main/index.html", "app://main", true},  // fetch()
      {true, "app://main/archive/7", "app://main", true},
      {false, "app://main/index.html", "app://main", false},  // another view
      {true, "vault://localhost/abc", std::nullopt, false},   // an attachment opened as the page
      {true, "http://127.0.0.1:8000/", std::nullopt, false},
      {true, "app://mainx/index.html", std::nullopt, false},
      {true, "", std::nullopt, false},                        // nothing loaded yet
      {true, "app://main/index.html", "null", false},         // a sandboxed frame inside the page
      {true, "app://main/index.html", "http://evil.example", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(vault_caller_allowed(c.own_view, c.page, c.origin), c.allowed)
        << c.page << " " << c.origin.value_or("<none>");
  }
}

TEST(VaultScheme, RefusalsAndFailuresAreBareAndCarryTheCommonHeaders) {
  for (const auto& [answer, status] : {std::pair{vault_refusal(), 403}, std::pair{vault_failure(), 500}}) {
    EXPECT_EQ(answer.status, status);
    EXPECT_FALSE(answer.body);
    // Without this header on an error answer, the page's fetch() would see a network error instead
    // of the status.
    EXPECT_EQ(vault::find_header(answer.headers, "Access-Control-Allow-Origin"), "app://main");
    EXPECT_EQ(vault::find_header(answer.headers, "Cache-Control"), "no-store");
    EXPECT_EQ(vault::find_header(answer.headers, "X-Content-Type-Options"), "nosniff");
    EXPECT_FALSE(vault::find_header(answer.headers, "Content-Type"));
  }
}

}  // namespace
}  // namespace pendrel::shell
