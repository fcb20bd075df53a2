/*
 * Runs clean_save_name over a table of suggested names, covering the removed characters, the
 * fallback name and the text that must pass through unchanged.
 */
#include "platform/dialogs/save_name.h"

#include <gtest/gtest.h>

namespace pendrel::dialogs {
namespace {

TEST(CleanSaveName, RemovesOnlyTheNineForbiddenCharactersAndFallsBackWhenNothingVisibleIsLeft) {
  struct Case {
    std::string suggested;
    std::string extension;
    std::string expected;
  };
  // In the first row the slash, colon and question mark go while the inner space stays, giving "AB
  // Smith".
  const Case cases[] = {
      {"A/B: Smith?", "pdf", "AB Smith"},
      {"\\/:*?\"<>|", "pdf", "pendrel.pdf"},
      {" / : ", "pdf", "pendrel.pdf"},
      {"", "csv", "pendrel.csv"},
      {"\xE3\x80\x80|\xC2\xA0", "docx", "pendrel.docx"},  // ideographic and no-break spaces only
      {" Informe.pdf", "pdf", " Informe.pdf"},              // surrounding spaces are kept
      {"Pendrel-respaldo-2026.pendrel", "pendrel", "Pendrel-respaldo-2026.pendrel"},
      {"Peña <García> \"acta\".docx", "docx", "Peña García acta.docx"},
      {"tab\there\x01.txt", "txt", "tab\there\x01.txt"},    // control characters pass through
  };
  // EXPECT_EQ lets the remaining rows run after a failure.
  for (const Case& c : cases) EXPECT_EQ(clean_save_name(c.suggested, c.extension), c.expected) << c.suggested;
}

}  // namespace
}  // namespace pendrel::dialogs
