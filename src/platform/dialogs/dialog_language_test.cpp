#include "platform/dialogs/dialog_language.h"

#include <gtest/gtest.h>
#include <libintl.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace pendrel::dialogs {
namespace {

// A word of GTK's own, as its file dialogs show it.
std::string cancel() { return ::dgettext("gtk30", "_Cancel"); }

TEST(DialogLanguage, GtkWordsFollowEachChangeAtOnce) {
  if (!std::filesystem::exists("/usr/share/locale/es/LC_MESSAGES/gtk30.mo")) {
    GTEST_SKIP() << "GTK's Spanish words are not installed";
  }
  // The process's messages locale, as GTK sets it from the environment at its start; gettext
  // ignores LANGUAGE under the plain "C" locale.
  const std::string locale_before = std::setlocale(LC_MESSAGES, nullptr);
  ASSERT_NE(std::setlocale(LC_MESSAGES, "C.UTF-8"), nullptr);
  const char* before = std::getenv("LANGUAGE");
  const std::optional<std::string> language_before = before ? std::optional<std::string>(before) : std::nullopt;
  ::setenv("LANGUAGE", "es", 1);  // as the start leaves it

  EXPECT_EQ(cancel(), "_Cancelar");
  // Each word already looked up once in the other language, so that a cached one would show.
  for (const auto& [language, expected] : {std::pair{"en", "_Cancel"}, std::pair{"es", "_Cancelar"},
                                           std::pair{"en", "_Cancel"}, std::pair{"en", "_Cancel"}}) {
    SCOPED_TRACE(language);
    speak_language(language);
    EXPECT_STREQ(std::getenv("LANGUAGE"), language);
    EXPECT_EQ(cancel(), expected);
  }

  // Never added where the start left none.
  ::unsetenv("LANGUAGE");
  speak_language("es");
  EXPECT_EQ(std::getenv("LANGUAGE"), nullptr);

  if (language_before) ::setenv("LANGUAGE", language_before->c_str(), 1);
  std::setlocale(LC_MESSAGES, locale_before.c_str());
}

}  // namespace
}  // namespace pendrel::dialogs
