/*
 * Checks that a stored locale replaces the LANGUAGE the session had, and that a data folder that
 * does not exist gives Spanish. The variable belongs to the whole process, so the test puts back
 * what it found.
 */
#include "app/dialog_language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/lockout/config.h"
#include "testing/temp_dir.h"

namespace pendrel::app {
namespace {

std::optional<std::string> language() {
  const char* value = std::getenv("LANGUAGE");
  // Unset becomes nullopt and stays apart from an empty value; the copy also outlasts later setenv
  // calls.
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(DialogLanguage, FollowsTheStoredInterfaceLanguage) {
  const std::optional<std::string> before = language();
  testing::TempDir dir;
  const auto data = dir / "data";
  struct Case {
    const char* what;
    std::optional<lockout::Locale> stored;
    const char* expected;
  };
  // English comes again after Spanish, so an answer kept from an earlier read would fail.
  for (const Case& c : {Case{"English stored", lockout::Locale::En, "en"}, Case{"Spanish stored", lockout::Locale::Es, "es"},
                        Case{"English again", lockout::Locale::En, "en"}}) {
    SCOPED_TRACE(c.what);
    lockout::Config config;
    config.locale = *c.stored;
    lockout::write_config(data, config);
    ::setenv("LANGUAGE", "fr:de", 1);  // what the session had chosen
    speak_stored_language(data);
    EXPECT_EQ(language(), c.expected);
  }
  // No data folder yet: the first start's interface speaks Spanish, and so do the dialogs.
  ::setenv("LANGUAGE", "en", 1);
  speak_stored_language(dir / "none");
  EXPECT_EQ(language(), "es");

  if (before) ::setenv("LANGUAGE", before->c_str(), 1);
  else ::unsetenv("LANGUAGE");
}

}  // namespace
}  // namespace pendrel::app
