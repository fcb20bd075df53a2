// The typesetting engine, checked through what poppler reads back from its PDFs: the text and
// its order (pdftotext -layout), the page count (pdfinfo) and the fonts (pdffonts). Sample pages
// are rendered to PNG (pdftoppm) under $PENDREL_TEST_ARTIFACTS, or build/typeset-artifacts.
#include "lib/typeset/engine.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <stop_token>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/typeset/fonts.h"
#include "lib/typeset/hyphenate.h"
#include "lib/typeset/markup.h"
#include "lib/typeset/test_resources.h"
#include "testing/command_output.h"
#include "testing/temp_dir.h"

namespace pendrel::typeset {
namespace {

using nlohmann::json;

std::string run(const std::string& command) { return testing::command_output(command); }

std::filesystem::path artifacts_dir() {
  const char* env = std::getenv("PENDREL_TEST_ARTIFACTS");
  std::filesystem::path dir = env ? env : "typeset-artifacts";
  std::filesystem::create_directories(dir);
  return dir;
}

struct Pdf {
  std::string raw;    // pdftotext -layout as it came
  std::string text;   // pdftotext -layout, soft hyphens and line-end hyphens joined
  int pages = 0;
  std::vector<std::string> fonts;  // pdffonts lines after the heading
};

Pdf read_back(const std::string& bytes, const std::string& name = {}) {
  testing::TempDir dir;
  auto path = dir / "out.pdf";
  testing::write_file(path, bytes);
  Pdf pdf;
  std::string raw = run("pdftotext -layout '" + path.string() + "' - 2>/dev/null");
  // A line-end hyphen comes back as U+00AD; join the word again.
  pdf.raw = raw;
  pdf.text = std::regex_replace(raw, std::regex("\u00ad\\s*\n\\s*"), "");
  pdf.text = std::regex_replace(pdf.text, std::regex("\u00ad"), "");
  std::string info = run("pdfinfo '" + path.string() + "' 2>/dev/null");
  std::smatch m;
  if (std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)"))) pdf.pages = std::stoi(m[1]);
  std::istringstream fonts(run("pdffonts '" + path.string() + "' 2>/dev/null"));
  std::string line;
  int i = 0;
  while (std::getline(fonts, line))
    if (i++ >= 2 && !line.empty()) pdf.fonts.push_back(line);
  if (!name.empty()) {
    auto dest = artifacts_dir() / name;
    run("pdftoppm -png -r 80 -f 1 -l 3 '" + path.string() + "' '" + dest.string() + "'");
  }
  return pdf;
}

RenderOutcome render_text(const std::string& tmpl, const json& data = json::object()) {
  return render(tmpl, data.dump(), test::assets_resources);
}

// Collapses runs of blanks so that layout columns do not matter.
std::string squeeze(const std::string& s) {
  return std::regex_replace(s, std::regex("[ \t]+"), " ");
}

const char* kDocHead = R"(data "/data.json"
document(title: "T", paper: letter, margin: 2cm, size: 11pt, lang: "es") {
)";

struct Case {
  const char* name;
  const char* body;   // inside the document element
  json data;
  std::vector<const char*> expect;  // each in order in the squeezed text
  int pages = 1;
};

TEST(Typeset, EachElementPrintsItsTextInOrder) {
  const std::vector<Case> cases = {
      {"paragraph", R"(par { "Hello " b { "bold" } " and " i { "italic" } })", json::object(),
       {"Hello bold and italic"}},
      {"values", R"(par { $who.name " owes " $amount })", json{{"who", {{"name", "Ana"}}}, {"amount", 12}},
       {"Ana owes 12"}},
      {"loop and condition",
       R"(for x in $xs { if $x.show { par { $x.t } } else { par { "hidden " $x.t } } })",
       json{{"xs", json::array({{{"t", "one"}, {"show", true}}, {{"t", "two"}, {"show", false}}})}},
       {"one", "hidden two"}},
      {"equality", R"(for x in $xs { if $x.t == "a" { par { "A" } } elif $x.t != "b" { par { "other" } } })",
       json{{"xs", json::array({{{"t", "a"}}, {{"t", "b"}}, {{"t", "c"}}})}}, {"A", "other"}},
      {"ordered list from a negative start",
       R"(list(ordered: true, start: $s) { item { "minus two" } item { "minus one" } item { "zero" } })",
       json{{"s", -2}}, {"-2. minus two", "-1. minus one", "0. zero"}},
      {"bullet list", R"(list { item { "first" } item { } item { par { "third" } } })", json::object(),
       {"\u2022 first", "\u2022", "\u2022 third"}},
      {"quote and rule", R"(quote { par { "quoted" } } rule(thickness: 0.5pt, grey: 120) par { "after" })",
       json::object(), {"quoted", "after"}},
      {"field box", R"(par { "Name: " field { "[" $f "]" } })", json{{"f", "Client"}}, {"Name: [Client]"}},
      {"grid cards",
       R"(grid(columns: [1fr, 1fr], gap: 8pt) { for c in $cards { cell(inset: 8pt, border: 0.5pt) { span(size: 8pt) { $c.l } br b { $c.v } } } })",
       json{{"cards", json::array({{{"l", "Total"}, {"v", "$10"}}, {{"l", "Time"}, {"v", "90min"}}})}},
       {"Total Time", "$10 90min"}},
      {"table", R"(table(columns: [auto, 1fr], inset: 4pt, header-rule: 0.7pt, row-rule: 0.3pt) {
          header-row { cell(bold: true) { "Date" } cell(bold: true) { "What" } }
          row { cell { "2025" } cell { "Filing" } } })",
       json::object(), {"Date What", "2025 Filing"}},
      {"page break", R"(par { "one" } pagebreak par { "two" })", json::object(), {"one", "two"}, 2},
      {"spaces in units", R"(space(1cm) space(-0.4em) par(indent: 1em, space-after: 12pt) { "x" })",
       json::object(), {"x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOutcome r = render_text(std::string(kDocHead) + c.body + "\n}", c.data);
    ASSERT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
    Pdf pdf = read_back(r.pdf);
    std::string text = squeeze(pdf.text);
    std::size_t at = 0;
    for (const char* e : c.expect) {
      std::size_t f = text.find(e, at);
      EXPECT_NE(f, std::string::npos) << "missing \"" << e << "\" in:\n" << text;
      if (f != std::string::npos) at = f + 1;
    }
    EXPECT_EQ(pdf.pages, c.pages);
  }
}

TEST(Typeset, OnlyEmbeddedSubsetFacesAreUsed) {
  RenderOutcome r = render_text(std::string(kDocHead) +
                                R"(par { "Serif " b { "bold" } " " i { "italic" } " "
                                    span(font: "DejaVu Sans Mono") { "mono" } " "
                                    span(font: "Times New Roman") { "unknown family" } }
                                    par(font: "monospace") { "generic" } })");
  ASSERT_TRUE(r.ok);
  Pdf pdf = read_back(r.pdf);
  ASSERT_FALSE(pdf.fonts.empty());
  std::set<std::string> names;
  for (const std::string& line : pdf.fonts) {
    std::istringstream in(line);
    std::string name;
    in >> name;
    ASSERT_GT(name.size(), 7u);
    EXPECT_EQ(name[6], '+') << "not a subset: " << line;
    names.insert(name.substr(7));
    EXPECT_NE(line.find(" yes yes "), std::string::npos) << "not embedded: " << line;
  }
  const std::set<std::string> allowed = {"LibertinusSerif-Regular", "LibertinusSerif-Bold",
                                         "LibertinusSerif-Italic", "DejaVuSansMono"};
  for (const std::string& n : names) EXPECT_TRUE(allowed.count(n)) << n;
}

TEST(Typeset, FacesAreTheSeventeenInOrder) {
  auto faces = built_faces(test::assets_resources);
  ASSERT_EQ(faces.size(), 17u);
  EXPECT_EQ(faces[0].family, "Libertinus Serif");
  EXPECT_EQ(faces[1].weight, 700);
  EXPECT_EQ(faces[4].weight, 600);
  // The faces name themselves without blanks ("NewComputerModernMath").
  auto bare = [](std::string s) { return std::regex_replace(s, std::regex(" "), ""); };
  EXPECT_EQ(bare(faces[6].family), "NewComputerModernMath");
  EXPECT_EQ(bare(faces[9].family), "NewComputerModern10");
  EXPECT_EQ(faces[13].weight, 700);
  EXPECT_EQ(faces[16].family, "DejaVu Sans Mono");
  EXPECT_EQ(faces[16].weight, 400);
  EXPECT_TRUE(resources_built());
}

TEST(Typeset, ResourcesAreBuiltOnceAndFailedRendersLeaveThemValid) {
  int loads = 0;
  auto counting = [&] {
    ++loads;
    return test::assets_resources();
  };
  const std::string t = "document { par { \"x\" } }";
  EXPECT_TRUE(render(t, "{}", counting).ok);
  EXPECT_FALSE(render("document { nope }", "{}", counting).ok);
  EXPECT_TRUE(render(t, "{}", counting).ok);
  EXPECT_LE(loads, 1);  // zero when an earlier test of this process built them
  EXPECT_TRUE(resources_built());
}

TEST(Typeset, DataTextWithMarkupCharactersPrintsLiterally) {
  const std::string nasty = R"(a "quoted" {brace} $meta.title [x] // not a comment <b>&amp; \n)";
  RenderOutcome r = render_text(std::string(kDocHead) + R"(par { $t } par { field { $t } } })",
                                json{{"t", nasty}, {"meta", {{"title", "SECRET"}}}});
  ASSERT_TRUE(r.ok) << r.errors[0];
  std::string text = squeeze(read_back(r.pdf).text);
  EXPECT_NE(text.find("a \"quoted\" {brace} $meta.title [x] // not a comment <b>&amp; \\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

TEST(Typeset, TemplateErrorsAreTheEngineMessagesInOrder) {
  struct Err {
    const char* name;
    std::string tmpl;
    std::vector<const char*> parts;  // each in its own message, in order
  };
  const std::vector<Err> cases = {
      {"another data file", "data \"/etc/passwd\"\ndocument { }", {"access denied: \"/etc/passwd\""}},
      {"include", "include \"other.tpl\"\ndocument { }", {"access denied: \"other.tpl\""}},
      {"image", "document { image(src: \"/home/x/logo.png\") }",
       {"access denied: \"/home/x/logo.png\""}},
      {"several lexical errors", "document { par { \"a\" ~ } ; }",
       {"line 1: unexpected character \"~\"", "line 1: unexpected character \";\""}},
      {"syntax", "document { par { \"a\" ", {"a \"{\" is never closed"}},
      {"unknown element and attribute, missing value",
       "data \"/data.json\"\ndocument {\n frame { }\n par(colour: 1) { $nope.x }\n}",
       {"line 3: unknown element \"frame\"", "line 4: unknown attribute \"colour\" of \"par\"",
        "line 4: the value \"$nope.x\" is not in the data"}},
      {"no document", "data \"/data.json\"", {"the template has no document element"}},
      {"page number in the body", "document { par { page } }", {"\"page\" belongs in the header or the footer"}},
  };
  for (const Err& c : cases) {
    SCOPED_TRACE(c.name);
    RenderOutcome r = render_text(c.tmpl);
    ASSERT_FALSE(r.ok);
    ASSERT_EQ(r.errors.size(), c.parts.size()) << r.errors[0];
    for (std::size_t i = 0; i < c.parts.size(); ++i)
      EXPECT_NE(r.errors[i].find(c.parts[i]), std::string::npos) << r.errors[i];
  }
}

TEST(Typeset, ReadsTheDataFileAgainAndGetsTheSameBytes) {
  RenderOutcome r = render_text("data \"/data.json\"\ndata \"/data.json\"\ndocument { par { $a } }",
                                json{{"a", "same"}});
  ASSERT_TRUE(r.ok);
  EXPECT_NE(read_back(r.pdf).text.find("same"), std::string::npos);
}

TEST(Typeset, TodayIsTheLocalCalendarDate) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char want[16];
  std::strftime(want, sizeof want, "%Y-%m-%d", &local);
  RenderOutcome r = render_text("document { par { today } }");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(read_back(r.pdf).text.find(want), std::string::npos);
}

TEST(Typeset, TwoRendersAreByteIdentical) {
  std::string t = std::string(kDocHead) + "par { \"same bytes\" } }";
  RenderOutcome a = render_text(t), b = render_text(t);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.pdf, b.pdf);
  // The data file handed over and let go once compiled gives the same bytes.
  RenderOutcome c = render_taking_data(t, std::string("{}"), test::assets_resources);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(a.pdf, c.pdf);
  EXPECT_NE(a.pdf.find("/Title"), std::string::npos);
}

// The data is made in the render's turn: a render waiting for it has made none yet, and once
// its turn comes the PDF is the one the same data gives handed over.
TEST(Typeset, DataMadeInTheTurnWaitsForItAndGivesTheSameBytes) {
  const std::string t = std::string(kDocHead) + "par { $t } }";
  const json data{{"t", "made in turn"}};
  const RenderOutcome given = render_text(t, data);
  ASSERT_TRUE(given.ok);

  std::atomic<bool> made{false};
  RenderOutcome waited;
  std::unique_lock turn(shared_resources(test::assets_resources).render_lock);
  std::thread waiting([&] {
    waited = render_making_data(
        t,
        [&] {
          made = true;
          return data.dump();
        },
        test::assets_resources);
  });
  while (renders_waiting() == 0) std::this_thread::yield();
  EXPECT_FALSE(made) << "the data was made before the render's turn";
  turn.unlock();
  waiting.join();
  EXPECT_TRUE(made);
  ASSERT_TRUE(waited.ok);
  EXPECT_EQ(waited.pdf, given.pdf);

  // What the maker throws reaches the caller, and the next render has its turn.
  EXPECT_THROW(render_making_data(
                   t, []() -> std::string { throw std::runtime_error("no data"); }, test::assets_resources),
               std::runtime_error);
  EXPECT_TRUE(render_text(t, data).ok);
}

// A render is given up by its caller, or stopped by the process's exit: it ends between two
// lines with a stopped outcome, long before its text is set, and the next render runs. While
// the exit lasts, a render asked for is stopped before it begins.
TEST(Typeset, AStoppedRenderEndsBetweenLinesAndTheNextOneRuns) {
  const std::string t = std::string(kDocHead) + "par { $t } }";
  const std::string text(2'000'000, 'a');  // one unbroken word, set window after window
  const std::string data = json{{"t", text}}.dump();
  struct Way {
    const char* name;
    std::function<void(std::stop_source&)> stop;
    std::function<void()> after;
  };
  const std::vector<Way> ways = {
      {"its caller gives up", [](std::stop_source& s) { s.request_stop(); }, [] {}},
      {"the process exits", [](std::stop_source&) { stop_renders(); },
       [&] {
         const RenderOutcome during = render_text(t, json{{"t", "during the exit"}});
         EXPECT_TRUE(during.stopped && !during.ok);
         resume_renders();
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::stop_source source;
    std::promise<void> begun;
    RenderOutcome r;
    std::thread caller([&] {
      r = render_making_data(
          t,
          [&] {
            begun.set_value();
            return data;
          },
          test::assets_resources, source.get_token());
    });
    begun.get_future().wait();
    way.stop(source);
    caller.join();
    EXPECT_TRUE(r.stopped);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.errors, std::vector<std::string>{std::string(kStoppedMessage)});
    EXPECT_LT(r.bytes_laid_out, static_cast<long long>(text.size() / 4)) << "it was set to the end";
    way.after();
    EXPECT_TRUE(render_text(t, json{{"t", "the next one"}}).ok);
  }
}

TEST(Typeset, LongTablePaginatesWithHeaderRowOnEveryPage) {
  json rows = json::array();
  for (int i = 1; i <= 1200; ++i) rows.push_back({{"n", "Row " + std::to_string(i)}, {"v", "value"}});
  const std::string tmpl = R"(data "/data.json"
document(title: "Long", paper: letter, landscape: true, margin: [2.2cm, 1.6cm, 2cm, 1.6cm], size: 10pt) {
  header { grid(columns: [1fr, auto]) { cell { span(size: 9pt, grey: 90) { "Firm" } } cell { "Generated" } } }
  footer { grid(columns: [1fr, auto]) { cell { "Lawyer" } cell(align: right) { "Página " page " / " pages } } }
  table(columns: [auto, 1fr], inset: [5pt, 4pt], header-rule: 0.7pt, row-rule: 0.3pt, row-rule-grey: 220) {
    header-row { cell(bold: true, size: 9pt) { "Number" } cell(bold: true, size: 9pt) { "Value" } }
    for r in $rows { row { cell { $r.n } cell { $r.v } } }
  }
})";
  RenderOutcome r = render_text(tmpl, json{{"rows", rows}});
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf, "long-table");
  ASSERT_EQ(pdf.pages, 60) << "adjust the row count so that the table fills 60 pages";
  std::vector<std::string> pages;
  std::stringstream ss(pdf.text);
  std::string page;
  while (std::getline(ss, page, '\f')) pages.push_back(page);
  ASSERT_GE(pages.size(), 60u);
  for (int p = 0; p < 60; ++p) {
    std::string text = squeeze(pages[p]);
    EXPECT_NE(text.find("Number Value"), std::string::npos) << "page " << p + 1;
    EXPECT_NE(text.find("Página " + std::to_string(p + 1) + " / 60"), std::string::npos) << "page " << p + 1;
  }
  EXPECT_NE(squeeze(pages[59]).find("Row 1200"), std::string::npos);
}

TEST(Typeset, RowTallerThanAPageGoesOnOverPagesWithItsHeader) {
  std::string summary;
  for (int i = 1; i <= 2500; ++i) summary += "w" + std::to_string(i) + " ";
  const std::string tmpl = R"(data "/data.json"
document(paper: letter, landscape: true, margin: 2cm, size: 10pt) {
  table(columns: [auto, 1fr], inset: 4pt, header-rule: 0.7pt, row-rule: 0.3pt) {
    header-row { cell(bold: true) { "Fecha" } cell(bold: true) { "Descripción" } }
    row { cell { "1 nov" } cell { $s } }
    row { cell { "2 nov" } cell { "after" } }
  }
})";
  RenderOutcome r = render_text(tmpl, json{{"s", summary}});
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf, "tall-row");
  ASSERT_GE(pdf.pages, 2);
  std::string text = std::regex_replace(pdf.text, std::regex("\\s+"), " ");
  for (int i = 1; i <= 2500; ++i)
    ASSERT_NE(text.find(" w" + std::to_string(i) + " "), std::string::npos) << "w" << i << " is lost";
  EXPECT_NE(text.find("after"), std::string::npos);
  std::stringstream pages(pdf.text);
  std::string page;
  int n = 0;
  while (std::getline(pages, page, '\f'))
    if (++n <= pdf.pages) { EXPECT_NE(page.find("Fecha"), std::string::npos) << "page " << n; }
}

TEST(Typeset, HeadingNeverEndsAPage) {
  std::string para;
  for (int i = 0; i < 40; ++i) para += "palabra ";
  RenderOutcome r = render_text(std::string(kDocHead) + "par { \"first\" } space(615pt)\n"
                                "par(bold: true, keep-with-next: true) { \"HEADING\" }\npar { \"" + para + "\" } }");
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf);
  ASSERT_EQ(pdf.pages, 2);
  std::string page2 = pdf.text.substr(pdf.text.find('\f'));
  EXPECT_NE(page2.find("HEADING"), std::string::npos);
}

TEST(Typeset, HardBreaksSetLinesAsSeparateParagraphsWould) {
  // 150 lines, one paragraph of breaks against 150 paragraphs: the same lines on the same
  // pages, nothing lost or doubled where long runs of breaks are laid out in parts.
  json lines = json::array();
  for (int i = 1; i <= 150; ++i) lines.push_back("L\u00ednea " + std::to_string(i));
  json data{{"lines", lines}};
  RenderOutcome broken = render_text(std::string(kDocHead) +
                                     "par(space-after: 0) { for l in $lines { $l br } } }", data);
  RenderOutcome separate = render_text(std::string(kDocHead) +
                                       "for l in $lines { par(space-after: 0) { $l } } }", data);
  ASSERT_TRUE(broken.ok && separate.ok);
  Pdf a = read_back(broken.pdf);
  Pdf b = read_back(separate.pdf);
  EXPECT_EQ(a.pages, 4);
  EXPECT_EQ(a.pages, b.pages);
  // The paragraph ends with a break: one empty line more, which prints nothing.
  EXPECT_EQ(squeeze(a.raw), squeeze(b.raw));

  // Line ends written into the data: a carriage return with its line feed is one break, also
  // where the parts meet, and an empty line between two breaks stays.
  std::string text;
  for (int i = 1; i <= 70; ++i) text += "x" + std::to_string(i) + (i == 65 ? "\r\n\n" : i == 66 ? "\r" : "\n");
  RenderOutcome written = render_text(std::string(kDocHead) + "par { $t } }", json{{"t", text}});
  ASSERT_TRUE(written.ok);
  std::string got = read_back(written.pdf).raw;
  std::string expected;
  for (int i = 1; i <= 70; ++i) expected += "x" + std::to_string(i) + (i == 65 ? "\n\n" : "\n");
  EXPECT_EQ(std::regex_replace(got, std::regex("[ \f]+"), ""), expected);
}

// The words of `text` (split at blanks), each found in order in `pdf`'s text; the first
// missing one, or "" when none is.
std::string first_missing_word(const std::string& text, const Pdf& pdf) {
  const std::string got = std::regex_replace(pdf.text, std::regex("\\s+"), " ");
  std::istringstream words(text);
  std::size_t at = 0;
  for (std::string word; words >> word;) {
    std::size_t found = got.find(word, at);
    if (found == std::string::npos) return word;
    at = found + word.size();
  }
  return "";
}

// One paragraph of numbered words, `bytes` long.
constexpr std::size_t kBeyondOneLayout = 700'000;  // wider on one line than Pango can sum

std::string numbered_words(std::size_t bytes) {
  std::string text;
  for (int i = 1; text.size() < bytes; ++i) text += "acta" + std::to_string(i) + " ";
  return text;
}

// A paragraph wider on one line than Pango can sum in 32 bits (about two million points).
TEST(Typeset, AParagraphTooLongForOneLayoutComesOutWhole) {
  const std::string text = numbered_words(kBeyondOneLayout);
  RenderOutcome r = render_text(std::string(kDocHead) + "par { $t } }", json{{"t", text}});
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf);
  EXPECT_GT(pdf.pages, 140);
  EXPECT_EQ(first_missing_word(text, pdf), "");
  EXPECT_LE(r.largest_layout, 8192) << "no layout holds the paragraph whole";
}

// Laid out whole, the same paragraph loses its lines: the render says so rather than answer a
// PDF without them.
TEST(Typeset, ARenderThatLosesTextFails) {
  set_layout_window(std::size_t{1} << 30);
  RenderOutcome r = render_text(std::string(kDocHead) + "par { $t } }", json{{"t", numbered_words(kBeyondOneLayout)}});
  set_layout_window(0);
  ASSERT_FALSE(r.ok);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_NE(r.errors[0].find("a paragraph could not be set whole"), std::string::npos) << r.errors[0];
}

// A long paragraph is laid out in windows; its lines are those of the paragraph laid out whole,
// line for line, hyphens, justification and indents included.
TEST(Typeset, AParagraphSetInWindowsBreaksItsLinesAsWhole) {
  const char* sentences[] = {
      "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. ",
      "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan. ",
      "La responsabilidad extracontractual del arrendador queda expresamente excluida. ",
      "El pago se efectuará dentro de los primeros cinco días laborables de cada mes. ",
  };
  std::string text;
  for (int i = 0; i < 120; ++i) text += sentences[i % 4];
  std::string broken;  // hard breaks, fewer than make a piece, with long lines between them
  for (int i = 0; i < 40; ++i) broken += std::string(sentences[i % 4]) + sentences[(i + 1) % 4] + (i % 3 ? "\n" : " ");
  struct Window {
    const char* name;
    std::string body;
  };
  const std::vector<Window> cases = {
      {"justified and hyphenated", R"(par(align: justify) { $t })"},
      {"left, no hyphenation", R"(par(align: left, hyphenate: false) { $t })"},
      {"first-line indent", R"(par(align: justify, first-indent: 2em) { $t })"},
      {"hanging indent", R"(par(align: justify, indent: 3em, first-indent: -2em) { $t })"},
      {"styles and field boxes",
       R"(par(align: justify) { $t b { $t } field { "[Nombre del cliente]" } i { $t } field { "[Fecha]" } })"},
      {"hard breaks", R"(par(align: justify) { $b })"},
  };
  for (const Window& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string tmpl = std::string(kDocHead) + c.body + " }";
    const json data{{"t", text}, {"b", broken}};
    RenderOutcome windows = render_text(tmpl, data);
    set_layout_window(std::size_t{1} << 30);
    RenderOutcome whole = render_text(tmpl, data);
    set_layout_window(0);
    ASSERT_TRUE(windows.ok && whole.ok);
    EXPECT_LE(windows.largest_layout, 4096);
    EXPECT_GT(whole.largest_layout, 4096);
    EXPECT_EQ(read_back(windows.pdf).raw, read_back(whole.pdf).raw);
  }
}

// Text that Pango sets in more than linear time when it is one layout: a word with no break
// point, one letter under thousands of combining marks, placeholders side by side, short lines
// between hard breaks, and plain words. The work of a render (the bytes laid out, the layouts
// made, the characters measured) grows as the text does, no layout holds more than a few
// kilobytes, and every character comes out.
TEST(Typeset, TheWorkOfARenderGrowsAsItsText) {
  struct Growth {
    const char* name;
    std::string (*text)(int n);
  };
  auto bare = [](const std::string& t) { return std::regex_replace(t, std::regex("[\\s\\[\\]]+"), ""); };
  const std::vector<Growth> cases = {
      {"one unbroken word", [](int n) { return std::string(static_cast<std::size_t>(n), 'a'); }},
      {"combining marks",
       [](int n) {
         std::string t = "a";
         for (int i = 0; i < n / 2; ++i) t += "\u0301";
         return t;
       }},
      {"placeholders",
       [](int n) {
         std::string t;
         for (int i = 0; i < n / 10; ++i) t += "[Nombre]  ";
         return t;
       }},
      {"hard breaks",
       [](int n) {
         std::string t;
         for (int i = 0; t.size() < static_cast<std::size_t>(n); ++i) t += "L" + std::to_string(i) + "\n";
         return t;
       }},
      {"words", [](int n) { return numbered_words(static_cast<std::size_t>(n)); }},
  };
  for (const Growth& c : cases) {
    SCOPED_TRACE(c.name);
    // Placeholders are field boxes; the rest plain data text.
    const std::string body = std::string(c.name) == "placeholders"
                                 ? R"(par { for f in $fields { field { $f } "  " } } })"
                                 : R"(par { $t } })";
    auto render_n = [&](int n) {
      const std::string text = c.text(n);
      json data{{"t", text}, {"fields", json::array()}};
      if (std::string(c.name) == "placeholders")
        for (int i = 0; i < n / 10; ++i) data["fields"].push_back("[Nombre]");
      RenderOutcome r = render_text(std::string(kDocHead) + body, data);
      EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors[0]);
      EXPECT_LE(r.largest_layout, 4096);
      // Every character drawn comes back, but poppler gives a cluster of many marks as its first
      // few characters only. No hyphen is drawn inside a word too long to be one.
      if (r.ok && std::string(c.name) != "combining marks") {
        const std::string got = bare(read_back(r.pdf).text), want = bare(text);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "the text drawn is not the text set";
      }
      return r;
    };
    const RenderOutcome small = render_n(10'000), large = render_n(40'000);
    ASSERT_GT(small.bytes_laid_out, 0);
    EXPECT_LE(large.bytes_laid_out, 5 * small.bytes_laid_out);
    EXPECT_LE(large.layouts_made, 5 * std::max(small.layouts_made, 1));
    EXPECT_LE(large.chars_measured, 5 * std::max<long long>(small.chars_measured, 1000));
  }
}

// A paragraph of placeholders as the document template sets them: each field box from pieces
// ("[", its label, "]"), a space between boxes. Pango walks to every attribute range from the
// start of its layout's text and splits a line's runs at each: boxes set as one range per
// piece, in windows of a hundred boxes, cost twenty times the processor time of plain text of
// the same length. A box set from pieces is drawn as the same box set whole, and no layout
// holds more than a few dozen boxes' ranges (each box has four: language, no break, no
// hyphen, fill), however many the paragraph has; every label comes out.
TEST(Typeset, PlaceholdersCostAFewAttributeRangesEach) {
  const char* labels[] = {"Nombre del cliente", "Fecha", "Dirección del inmueble", "Importe"};
  json data{{"labels", json::array()}, {"boxes", json::array()}};
  std::string text;
  for (int i = 0; i < 3000; ++i) {
    data["labels"].push_back(labels[i % 4]);
    data["boxes"].push_back("[" + std::string(labels[i % 4]) + "]");
    text += "[" + std::string(labels[i % 4]) + "] ";
  }
  const RenderOutcome pieces = render_text(
      std::string(kDocHead) + R"(par(align: justify) { for l in $labels { field { "[" $l "]" } " " } } })", data);
  const RenderOutcome whole =
      render_text(std::string(kDocHead) + R"(par(align: justify) { for b in $boxes { field { $b } " " } } })", data);
  ASSERT_TRUE(pieces.ok && whole.ok);
  EXPECT_TRUE(pieces.pdf == whole.pdf) << "a box set from pieces is not the box set whole";
  EXPECT_EQ(pieces.attribute_ranges, whole.attribute_ranges);
  EXPECT_LE(pieces.most_attribute_ranges, 256);
  EXPECT_LE(pieces.largest_layout, 4096);
  auto bare = [](const std::string& t) { return std::regex_replace(t, std::regex("\\s+"), ""); };
  EXPECT_TRUE(bare(read_back(pieces.pdf).text) == bare(text)) << "the text drawn is not the text set";
}

TEST(Typeset, FieldBoxNeverSplitsAcrossLines) {
  // Narrow column, many boxes: each label must come back whole on one line.
  std::string body;
  for (int i = 0; i < 30; ++i) body += "\"word word \" field { \"[Nombre del cliente " + std::to_string(i) + "]\" } ";
  RenderOutcome r = render_text(std::string(kDocHead) + "par(align: justify) { " + body + "} }");
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf, "field-boxes");
  std::string text = squeeze(pdf.text);
  for (int i = 0; i < 30; ++i)
    EXPECT_NE(text.find("[Nombre del cliente " + std::to_string(i) + "]"), std::string::npos) << i;
}

TEST(Typeset, LongWordsAreHyphenatedAndComeBackWhole) {
  std::string words;
  for (int i = 0; i < 10; ++i) words += "responsabilidad extraordinariamente constitucionalidad ";
  std::string pars;
  for (int i = 0; i < 40; ++i) pars += "par(align: justify) { \"" + words + "\" }\n";
  RenderOutcome r = render_text(std::string(kDocHead) + pars + "}");
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.pdf.size(), 0u);
  Pdf pdf = read_back(r.pdf, "hyphenation");
  EXPECT_NE(squeeze(pdf.text).find("extraordinariamente constitucionalidad"), std::string::npos);
  // Words are broken at hyphenation points, but never on more than two lines in a row.
  std::istringstream lines(pdf.raw);
  std::string line;
  int hyphenated = 0, run = 0, longest = 0;
  while (std::getline(lines, line)) {
    bool h = line.size() >= 2 && line.compare(line.size() - 2, 2, "\u00ad") == 0;
    hyphenated += h;
    run = h ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  EXPECT_GT(hyphenated, 5);
  EXPECT_LE(longest, 2);
  // No page ends inside a broken word.
  ASSERT_GT(pdf.pages, 2);
  std::stringstream pages(pdf.raw);
  std::string page;
  while (std::getline(pages, page, '\f')) {
    std::string last;
    std::istringstream in(page);
    while (std::getline(in, line))
      if (line.find_first_not_of(" ") != std::string::npos) last = line;
    EXPECT_FALSE(last.size() >= 2 && last.compare(last.size() - 2, 2, "\u00ad") == 0) << last;
  }
}

// Lines of pdftotext -layout: the text without soft hyphens, and whether it ends with one.
std::vector<std::pair<std::string, bool>> broken_lines(const std::string& raw) {
  std::vector<std::pair<std::string, bool>> out;
  std::istringstream in(raw);
  for (std::string line; std::getline(in, line);) {
    while (!line.empty() && line.back() == ' ') line.pop_back();
    bool hyphen = line.size() >= 2 && line.compare(line.size() - 2, 2, "\u00ad") == 0;
    out.emplace_back(std::regex_replace(line, std::regex("\u00ad"), ""), hyphen);
  }
  return out;
}

// Where a hyphen is taken away from a line end (the third in a row), the line is set in the
// paragraph's face at its pitch like every other: nothing another face would set is left in it.
TEST(Typeset, LinesWhoseHyphenWasTakenAwayKeepThePitch) {
  std::string words;
  for (int i = 0; i < 40; ++i) words += "responsabilidad extraordinariamente constitucionalidad ";
  RenderOutcome r = render_text(std::string(kDocHead) + "par(align: justify) { \"" + words + "\" } }");
  ASSERT_TRUE(r.ok);
  testing::TempDir dir;
  testing::write_file(dir / "out.pdf", r.pdf);
  const std::string boxes = run("pdftotext -f 1 -l 1 -bbox-layout '" + (dir / "out.pdf").string() + "' - 2>/dev/null");
  std::vector<double> tops;
  const std::regex line("<line xMin=\"[0-9.]+\" yMin=\"([0-9.]+)\"");
  for (auto m = std::sregex_iterator(boxes.begin(), boxes.end(), line); m != std::sregex_iterator(); ++m)
    tops.push_back(std::stod((*m)[1]));
  ASSERT_GT(tops.size(), 20u);
  int hyphenated = 0;
  for (const auto& l : broken_lines(read_back(r.pdf).raw)) hyphenated += l.second;
  EXPECT_GT(hyphenated, 10);
  for (std::size_t i = 2; i < tops.size(); ++i)
    EXPECT_NEAR(tops[i] - tops[i - 1], tops[1] - tops[0], 0.05) << "line " << i + 1;
}

TEST(Typeset, HyphenatingOnlyWordsAtLineEndsBreaksTheSameLines) {
  // The engine hyphenates only the words that can end a line. The same paragraphs with every
  // long word's break points written in as soft hyphens (hyphenation off, so the engine adds
  // none) must break at the same places, hyphens and all, also where no more than two lines in
  // a row may end with a hyphen.
  const char* sentences[] = {
      "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. ",
      "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan. ",
      "La presente cláusula no limita los derechos que la ley reconoce a la parte perjudicada. ",
      "El pago se efectuará dentro de los primeros cinco días laborables de cada mes. ",
      "La responsabilidad extracontractual del arrendador queda expresamente excluida. ",
  };
  Shared& shared = shared_resources(test::assets_resources);
  std::string selective, written;
  for (int p = 0; p < 30; ++p) {
    std::string text;
    for (int k = 0; k < 7; ++k) text += sentences[(p + k * 3) % 5];
    // Long words only: hyphens pile up and the run limit takes some away.
    if (p % 6 == 5)
      for (int k = 0; k < 6; ++k) text += "responsabilidad extraordinariamente constitucionalidad ";
    std::string full;
    std::vector<LongWord> words;
    find_long_words(text, 0, words);
    std::size_t from = 0;
    for (const LongWord& w : words) {
      full += text.substr(from, w.start - from) + hyphenate_word(shared.hyphen_es, text.substr(w.start, w.end - w.start));
      from = w.end;
    }
    full += text.substr(from);
    std::string width = p % 3 == 0 ? "" : p % 3 == 1 ? ", indent: 3cm" : ", indent: 5.5cm";
    selective += "par(align: justify" + width + ") { \"" + text + "\" }\n";
    written += "par(align: justify, hyphenate: false" + width + ") { \"" + full + "\" }\n";
  }
  RenderOutcome a = render_text(std::string(kDocHead) + selective + "}");
  RenderOutcome b = render_text(std::string(kDocHead) + written + "}");
  ASSERT_TRUE(a.ok && b.ok);
  auto lines_a = broken_lines(read_back(a.pdf, "hyphenation-selective").raw);
  auto lines_b = broken_lines(read_back(b.pdf).raw);
  EXPECT_EQ(lines_a, lines_b);
  int hyphenated = 0;
  for (const auto& l : lines_a) hyphenated += l.second;
  EXPECT_GT(hyphenated, 20);
}

// Hyphens that pile up at line ends: a word of syllables joined by soft hyphens (every line
// ends with one), and a text of long words each hyphenated. Taking the third hyphen of a run
// away may set the rest of a window again, and taking them away one break point at a time laid
// a window out once per syllable: such a text was laid out fifty to two hundred times over. Its
// work stays within a few times that of ordinary text of the same length, no more than two
// lines in a row end with a hyphen, and every letter comes out.
TEST(Typeset, HyphensThatPileUpCostAboutWhatOrdinaryTextDoes) {
  constexpr std::size_t kBytes = 20'000;
  struct Piled {
    const char* name;
    std::string text;
  };
  std::string syllables, long_words;
  for (int i = 0; syllables.size() < kBytes; ++i) syllables += std::string(i % 3 ? "ber" : "ta") + "\u00ad";
  while (long_words.size() < kBytes) long_words += "extraordinariamente responsabilidades constitucionalidad ";
  const RenderOutcome ordinary = render_text(std::string(kDocHead) + "par { $t } }", json{{"t", numbered_words(kBytes)}});
  ASSERT_TRUE(ordinary.ok);
  for (const Piled& c : {Piled{"soft hyphens", syllables}, Piled{"long words", long_words}}) {
    SCOPED_TRACE(c.name);
    const RenderOutcome r = render_text(std::string(kDocHead) + "par(align: justify) { $t } }", json{{"t", c.text}});
    ASSERT_TRUE(r.ok) << r.errors[0];
    EXPECT_LE(r.bytes_laid_out, 6 * ordinary.bytes_laid_out);
    EXPECT_LE(r.layouts_made, 6 * ordinary.layouts_made);
    EXPECT_LE(r.largest_layout, 4096);
    EXPECT_LE(r.chars_measured, 4 * static_cast<long long>(kBytes));
    const Pdf pdf = read_back(r.pdf);
    auto bare = [](const std::string& t) { return std::regex_replace(t, std::regex("[\\s\u00ad]+"), ""); };
    EXPECT_TRUE(bare(pdf.text) == bare(c.text)) << "the text drawn is not the text set";
    int run = 0, longest = 0;
    for (const auto& line : broken_lines(pdf.raw)) longest = std::max(longest, run = line.second ? run + 1 : 0);
    EXPECT_LE(longest, 2);
  }
}

TEST(Typeset, AutomaticColumnsKeepEveryWordWhole) {
  // A long description beside a long word that must not break: the word's column is at
  // least the word, the description's takes the rest.
  std::string description;
  for (int i = 0; i < 12; ++i) description += "Reunión con el cliente para revisar la demanda. ";
  RenderOutcome r = render_text(std::string(kDocHead) + R"(
    table(columns: [auto, auto, auto], inset: 4pt) {
      row { cell { $d } cell(hyphenate: false) { "Anticonstitucionalmente" } cell { "$1,250.00" } }
    }
  })", json{{"d", description}});
  ASSERT_TRUE(r.ok) << r.errors[0];
  Pdf pdf = read_back(r.pdf, "auto-columns");
  EXPECT_NE(pdf.raw.find("Anticonstitucionalmente"), std::string::npos) << pdf.raw;
  EXPECT_NE(pdf.raw.find("$1,250.00"), std::string::npos) << pdf.raw;
  EXPECT_EQ(pdf.pages, 1);
}

TEST(Typeset, EachPagesLayoutsAreLetGoOnceDrawn) {
  auto document = [](int paragraphs) {
    std::string body;
    for (int i = 0; i < paragraphs; ++i)
      body += "par(align: justify) { \"Párrafo " + std::to_string(i) +
              ": las partes acuerdan someter cualquier controversia a los tribunales de San Juan, "
              "y el arrendatario se compromete a mantener la propiedad en buenas condiciones.\" }\n";
    std::string footer = R"(footer { par { "Página " page " / " pages } })";
    RenderOutcome r = render_text(std::string(kDocHead) + footer + body + "}");
    EXPECT_TRUE(r.ok);
    return r;
  };
  // Pages are held laid out until the page count is known only within the held-pages budget;
  // past it, a page's worth of layouts at most, however many pages.
  set_held_pages_budget(20 * 1024);
  RenderOutcome few = document(30), many = document(600);
  set_held_pages_budget(0);
  ASSERT_GE(read_back(many.pdf).pages, 10 * read_back(few.pdf).pages);
  EXPECT_GT(few.peak_layouts, 0);
  EXPECT_LE(many.peak_layouts, few.peak_layouts + 2);
}

// The columns of a pdffonts line that do not depend on where the face's objects were written:
// name, type, encoding, embedded, subset, unicode.
std::string font_columns(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  if (words.size() > 2) words.resize(words.size() - 2);  // the object and generation numbers
  std::string out;
  for (const std::string& w : words) out += w + " ";
  return out;
}

// A document is kept laid out until its page count is known, and laid out once, as long as its
// pages fit the engine's budget; past it, they are dropped and the body is laid out a second
// time, each page written as soon as it is full. Either way the reader sees the same PDF, byte
// for byte: every page numbered of the right count, the body whole and in order, the same text, and
// the same faces embedded as subsets with their text extractable.
TEST(Typeset, ALongDocumentIsHeldWithinItsBudgetAndReadsTheSameEitherWay) {
  auto document = [](int lines) {
    std::string body;
    for (int i = 0; i < lines; ++i)
      body += "par { \"Línea " + std::to_string(i) + " del \" b { \"acuerdo\" } \".\" }\n";
    RenderOutcome r = render_text(std::string(kDocHead) + R"(footer { par { "Página " page " / " pages } })" + body + "}");
    EXPECT_TRUE(r.ok) << (r.errors.empty() ? "" : r.errors.front());
    return r;
  };
  constexpr std::size_t kSmallBudget = 100 * 1024;  // a page or two of these lines
  for (const int lines : {200, 3000}) {
    SCOPED_TRACE(lines);
    RenderOutcome held = document(lines);
    set_held_pages_budget(kSmallBudget);
    RenderOutcome twice = document(lines);
    set_held_pages_budget(0);
    Pdf a = read_back(held.pdf), b = read_back(twice.pdf);
    ASSERT_GE(a.pages, lines / 100);
    // Within the engine's budget the whole document is held and its body laid out once.
    EXPECT_EQ(held.peak_pages_held, a.pages);
    EXPECT_LT(held.peak_bytes_held, 32ll << 20);
    // Past a budget, no more than it is held, and the body is laid out a second time.
    EXPECT_LT(twice.peak_pages_held, a.pages);
    EXPECT_LE(twice.peak_bytes_held, static_cast<long long>(kSmallBudget));
    EXPECT_GT(twice.bytes_laid_out, held.bytes_laid_out * 3 / 2);

    // Held or laid out again, each page's body is drawn straight into its page, after its
    // running lines: the same file, byte for byte (a held page replayed as a form of its own
    // would cost the writer a copy of every page).
    EXPECT_TRUE(held.pdf == twice.pdf) << "the held document and the one laid out twice differ";
    EXPECT_EQ(held.pdf.find("/Subtype /Form"), std::string::npos);
    EXPECT_EQ(a.pages, b.pages);
    EXPECT_EQ(a.raw, b.raw);
    ASSERT_EQ(a.fonts.size(), b.fonts.size());
    ASSERT_EQ(a.fonts.size(), 2u) << "regular and bold";
    for (std::size_t f = 0; f < a.fonts.size(); ++f) {
      EXPECT_EQ(font_columns(a.fonts[f]), font_columns(b.fonts[f]));
      EXPECT_NE(a.fonts[f].find(" yes yes yes "), std::string::npos) << "embedded, subset, unicode: " << a.fonts[f];
    }
    const std::string text = squeeze(a.raw);
    for (int page = 1; page <= a.pages; ++page) {
      const std::string line = "Página " + std::to_string(page) + " / " + std::to_string(a.pages);
      EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    std::size_t at = 0;
    for (int i = 0; i < lines; ++i) {
      at = text.find("Línea " + std::to_string(i) + " del acuerdo.", at);
      ASSERT_NE(at, std::string::npos) << "line " << i << " missing or out of order";
    }
  }
}

TEST(Typeset, RunningLinesThatStayTheSameAreLaidOutOnceForAllPages) {
  // The footer's firm line is the same on every page, its page line is not: only the page line
  // is laid out again for each page, and each page shows its own number.
  auto document = [](int paragraphs, bool firm_line) {
    std::string body;
    for (int i = 0; i < paragraphs; ++i)
      body += "par { \"Párrafo " + std::to_string(i) + ": las partes acuerdan someter cualquier controversia.\" }\n";
    std::string footer = std::string("footer { grid(columns: [1fr, auto]) { cell { ") +
                         (firm_line ? "\"Bufete Rivera\"" : "") + R"( } cell { "Página " page " / " pages } } })";
    RenderOutcome r = render_text(std::string(kDocHead) + footer + body + "}");
    EXPECT_TRUE(r.ok);
    return r;
  };
  RenderOutcome with_firm = document(400, true), without = document(400, false);
  Pdf pdf = read_back(with_firm.pdf);
  ASSERT_GE(pdf.pages, 10);
  // What the firm line adds: its width and its line, laid out again only where its cell's
  // width changes (when "Página 10" takes more room than "Página 9"), not for every page.
  EXPECT_LE(with_firm.layouts_made - without.layouts_made, 2 * 3);
  for (int page = 1; page <= pdf.pages; ++page) {
    std::string line = "Página " + std::to_string(page) + " / " + std::to_string(pdf.pages);
    EXPECT_NE(squeeze(pdf.raw).find(line), std::string::npos) << line;
  }
  EXPECT_EQ(std::count(pdf.raw.begin(), pdf.raw.end(), 'B'), pdf.pages) << "one firm line on each page";
}

TEST(Typeset, RendersFromManyThreadsAtOnceComeOutAsEachAlone) {
  const std::string good = std::string(kDocHead) + R"(par(align: justify) { $t } })";
  const std::string bad = std::string(kDocHead) + R"(par(size: true) { $t } })";
  const json data{{"t", "El arrendatario se compromete a mantener la propiedad en buenas condiciones de uso. "
                        "Las partes acuerdan someter cualquier controversia a los tribunales de San Juan."}};
  RenderOutcome good_alone = render_text(good, data), bad_alone = render_text(bad, data);
  ASSERT_TRUE(good_alone.ok);
  ASSERT_FALSE(bad_alone.ok);
  std::vector<RenderOutcome> outcomes(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < outcomes.size(); ++i)
    threads.emplace_back([&, i] { outcomes[i] = render_text(i % 2 ? bad : good, data); });
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const RenderOutcome& alone = i % 2 ? bad_alone : good_alone;
    EXPECT_EQ(outcomes[i].ok, alone.ok) << i;
    EXPECT_EQ(outcomes[i].errors, alone.errors) << i;
    EXPECT_TRUE(outcomes[i].pdf == alone.pdf) << i;
  }
}

}  // namespace
}  // namespace pendrel::typeset
