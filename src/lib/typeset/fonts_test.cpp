// Which face draws a character: the engine's own whenever one has it, else a face installed on
// the computer, else none, and then the render names it. Checked through what poppler reads
// back (pdftotext, pdffonts). The scripts drawn by installed faces need the fonts that
// scripts/setup-deps installs (WenQuanYi Micro Hei, Garuda, Symbola).
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/typeset/engine.h"
#include "lib/typeset/test_resources.h"
#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::typeset {
namespace {
namespace fonts_test {

using nlohmann::json;

struct ReadBack {
  std::string text;                // pdftotext, blanks and line ends taken out
  std::vector<std::string> fonts;  // pdffonts: each face's name without its subset tag
  bool all_embedded = true;        // every face embedded as a subset
};

ReadBack read_back(const std::string& pdf) {
  testing::TempDir dir;
  const auto path = (dir / "out.pdf").string();
  testing::write_file(path, pdf);
  ReadBack back;
  for (char c : testing::command_output("pdftotext '" + path + "' - 2>/dev/null"))
    if (c != ' ' && c != '\n' && c != '\f') back.text += c;
  std::istringstream lines(testing::command_output("pdffonts '" + path + "' 2>/dev/null"));
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2 || line.empty()) continue;
    std::string name = line.substr(0, line.find(' '));
    if (name.size() < 8 || name[6] != '+' || line.find(" yes yes ") == std::string::npos) back.all_embedded = false;
    back.fonts.push_back(name.size() > 7 ? name.substr(7) : name);
  }
  return back;
}

// A document whose running header and body both show `$t`.
RenderOutcome render_text(const std::string& text) {
  const std::string tmpl = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 11pt, lang: "es") {
  header { par { $t } }
  par { "Cliente: " $t }
  par { b { $t } " " i { $t } }
})";
  return render(tmpl, json{{"t", text}}.dump(), test::assets_resources);
}

bool any_font_starts(const std::vector<std::string>& fonts, const std::string& prefix) {
  for (const std::string& f : fonts)
    if (f.rfind(prefix, 0) == 0) return true;
  return false;
}

TEST(FontFallback, TextNoEmbeddedFaceHasIsDrawnByAnInstalledFace) {
  struct Case {
    const char* name;
    const char* text;
    const char* face;  // the installed face expected to draw it
  };
  const Case cases[] = {
      {"Chinese", "合同编号 王小明", "WenQuanYi"},
      {"Japanese", "契約書 やまだ カタカナ", "WenQuanYi"},
      {"Thai", "สมชาย", "Garuda"},
      {"emoji", "\U0001F600\U0001F4DD", "Symbola"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOutcome r = render_text(std::string("Ana ") + c.text);
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    EXPECT_TRUE(r.undrawn.empty()) << r.undrawn.size() << " characters undrawn, the first U+" << std::hex
                                   << (r.undrawn.empty() ? 0 : static_cast<unsigned>(r.undrawn[0]));
    const ReadBack back = read_back(r.pdf);
    std::string want;
    for (const char* p = c.text; *p; ++p)
      if (*p != ' ') want += *p;
    EXPECT_NE(back.text.find("Cliente:Ana" + want), std::string::npos) << back.text;
    EXPECT_TRUE(any_font_starts(back.fonts, c.face)) << c.face << " is not installed (scripts/setup-deps)";
    EXPECT_TRUE(back.all_embedded);
    EXPECT_TRUE(any_font_starts(back.fonts, "LibertinusSerif-Regular"));
  }
}

TEST(FontFallback, TextAnEmbeddedFaceHasStaysWithIt) {
  // None of the signs after the name is in the text face; the embedded math or mono faces have
  // them, and so do installed faces (DejaVu Sans and Serif, Symbola), which must not take them
  // over. Set in italic too, where the math face has no italic and installed faces do
  // (DejaVu Sans Oblique, DejaVu Serif Italic: fonts-dejavu-extra).
  RenderOutcome r = render_text("Ana ─ ✓ ⌘ ☠ ♔ ∑ → Ж ℋ ℛ ⁑ ℘");
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.undrawn.empty());
  const ReadBack back = read_back(r.pdf);
  EXPECT_NE(back.text.find("Cliente:Ana─✓⌘☠♔∑→Жℋℛ⁑℘"), std::string::npos) << back.text;
  const std::set<std::string> embedded = {
      "LibertinusSerif-Regular", "LibertinusSerif-Bold", "LibertinusSerif-Italic",
      "NewCMMath-Regular",       "NewCMMath-Book",       "NewCMMath-Bold",
      "DejaVuSansMono",          "DejaVuSansMono-Bold",  "DejaVuSansMono-Oblique"};
  for (const std::string& f : back.fonts) EXPECT_TRUE(embedded.count(f)) << "drawn by " << f;
}

TEST(FontFallback, CharactersNoFaceHasAreNamedOnceAndTheRestIsDrawn) {
  // U+0378 is unassigned and U+10FFFD private: no face has either. Each shows in the header,
  // the body, bold and italic, and is named once.
  RenderOutcome r = render_text("Ana \u0378 合同 \U0010FFFD \u0378 fin");
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.undrawn, (std::vector<char32_t>{0x378, 0x10FFFD}));
  const ReadBack back = read_back(r.pdf);
  EXPECT_NE(back.text.find("合同"), std::string::npos) << back.text;
  EXPECT_NE(back.text.find("fin"), std::string::npos) << back.text;
  EXPECT_TRUE(back.all_embedded);

  // The next render starts with none named.
  RenderOutcome clean = render_text("Ana");
  ASSERT_TRUE(clean.ok);
  EXPECT_TRUE(clean.undrawn.empty());
}

TEST(FontFallback, OnAComputerWithNoFacesInstalledTheOthersAreNamed) {
  if (resources_built()) GTEST_SKIP() << "needs a process of its own (ctest runs each test alone)";
  // Fontconfig reads the computer's set-up from this file: one with no folders lists no faces.
  testing::TempDir dir;
  const auto conf = (dir / "fonts.conf").string();
  testing::write_file(conf, "<?xml version=\"1.0\"?>\n<fontconfig><cachedir>" + (dir / "cache").string() +
                                "</cachedir></fontconfig>\n");
  ASSERT_EQ(setenv("FONTCONFIG_FILE", conf.c_str(), 1), 0);
  RenderOutcome r = render_text("Ana 合同 ─ \U0001F600");
  unsetenv("FONTCONFIG_FILE");
  ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
  EXPECT_EQ(r.undrawn, (std::vector<char32_t>{0x5408, 0x540C, 0x1F600}));
  const ReadBack back = read_back(r.pdf);
  EXPECT_NE(back.text.find("Cliente:Ana"), std::string::npos) << back.text;
  EXPECT_NE(back.text.find("─"), std::string::npos) << back.text;
}

}  // namespace fonts_test
}  // namespace
}  // namespace pendrel::typeset
