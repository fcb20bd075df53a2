// For the export tests: the text of a PDF as poppler reads it back, with a sample page image
// on request.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::exporting::test_pdf {

// The text of `pdf` (pdftotext -layout): each page ends with '\f', a line-end hyphen joins its
// word again and runs of blanks are one space. With `artifact`, its first pages are also drawn
// to PNG under $PENDREL_TEST_ARTIFACTS, or typeset-artifacts.
inline std::string pdf_text(const std::string& pdf, const std::string& artifact = {}) {
  testing::TempDir dir;
  testing::write_file(dir / "d.pdf", pdf);
  std::string out = testing::command_output("pdftotext -layout '" + (dir / "d.pdf").string() + "' - 2>/dev/null");
  if (!artifact.empty()) {
    const char* env = std::getenv("PENDREL_TEST_ARTIFACTS");
    std::filesystem::path adir = env ? env : "typeset-artifacts";
    std::filesystem::create_directories(adir);
    std::string cmd = "pdftoppm -png -r 80 -f 1 -l 2 '" + (dir / "d.pdf").string() + "' '" +
                      (adir / artifact).string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
  out = std::regex_replace(out, std::regex("\u00ad\\s*\n\\s*"), "");
  return std::regex_replace(out, std::regex("[ \t]+"), " ");
}

}  // namespace pendrel::exporting::test_pdf
