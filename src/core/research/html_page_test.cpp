// The stand-alone HTML page of a saved item, and the cleaning of stored opinion HTML.
#include "core/research/html_page.h"

#include <gtest/gtest.h>

#include "core/research/opinion_html.h"

namespace pendrel::research {
namespace {

const std::string kHead = "<!doctype html><html><head><meta charset=\"utf-8\">";

// Null content stands for an item whose content could not be read: the page has neither opinions
// nor filings.
ResearchItemDetail bare(const std::string& title = "T") {
  ResearchItemDetail d;
  d.item.title = title;
  d.content = nullptr;
  return d;
}

// The text between the meta paragraph's opening and its end.
std::string meta_of(const std::string& page) {
  // Needs a page that holds the paragraph; `research_item_html` writes it even when there is
  // nothing to put in it.
  const std::string open = "<p class=\"meta\">";
  size_t start = page.find(open) + open.size();
  return page.substr(start, page.find("</p>", start) - start);
}

// The same escaped title appears in both the title element and the heading. The input holds
// "&amp;" already, which must come out as "&amp;amp;": the title is plain text, not markup.
TEST(ResearchItemHtml, TheTitleIsEscapedTwiceAndThePageRunsNothing) {
  std::string page = research_item_html(bare("A & B <c> \"d\" 'e' &amp;"), true);
  const std::string title = "A &amp; B &lt;c&gt; &quot;d&quot; 'e' &amp;amp;";
  EXPECT_TRUE(page.starts_with(kHead));
  EXPECT_NE(page.find("<title>" + title + "</title>"), std::string::npos);
  EXPECT_NE(page.find("<h1>" + title + "</h1>"), std::string::npos);
  // Matches from the header's name into its value, so a policy that no longer starts by denying
  // everything fails here.
  EXPECT_NE(page.find("Content-Security-Policy\" content=\"default-src 'none'"), std::string::npos);
  EXPECT_NE(page.find("<style>body{font-family:Georgia,serif;"), std::string::npos);
  EXPECT_TRUE(page.ends_with("<p class=\"meta\"></p></body></html>")) << "null content: nothing after the meta";
}

// Each row fills a bare item and gives the whole meta paragraph, so a stray separator or an
// unwanted link shows as a difference. The separator precedes every part but the first, and an
// empty court still counts as a part. The two refused addresses leave no trace, not even the line
// break.
TEST(ResearchItemHtml, TheMetaLineJoinsWhatIsPresentAndTheLinkNeedsASitePath) {
  struct Row {
    const char* name;
    // The lambdas capture nothing, so they convert to a plain function pointer.
    void (*fill)(ResearchItem&);
    std::string meta;
  };
  const Row rows[] = {
      {"nothing", [](ResearchItem&) {}, ""},
      {"only a url", [](ResearchItem& i) { i.url = "/opinion/1/a/"; },
       "<br><a href=\"https://www.courtlistener.com/opinion/1/a/\">https://www.courtlistener.com/opinion/1/a/</a>"},
      {"empty court first", [](ResearchItem& i) { i.court = ""; i.date_filed = "2010-01-21"; }, " \u00b7 2010-01-21"},
      {"all four escaped", [](ResearchItem& i) { i.citation = "1 <U>"; i.court = "C"; i.date_filed = "D"; i.docket_number = "N"; },
       "1 &lt;U&gt; \u00b7 C \u00b7 D \u00b7 N"},
      {"stored address that is no site path", [](ResearchItem& i) { i.url = "javascript:alert(1)"; }, ""},
      {"protocol-relative address", [](ResearchItem& i) { i.url = "//evil.example/x"; }, ""},
  };
  for (const Row& row : rows) {
    ResearchItemDetail d = bare();
    row.fill(d.item);
    EXPECT_EQ(meta_of(research_item_html(d, false)), row.meta) << row.name;
  }
}

// Relies on the embedded table holding "scotus" and not "cadc". The name changes only when the
// page is Spanish, the item has a court id and the table knows it; otherwise the stored name is
// kept.
TEST(ResearchItemHtml, TheCourtIsNamedInThePageLanguageWhenASpanishNameIsKnown) {
  struct Row {
    const char* name;
    std::optional<std::string> court_id;
    bool english;
    std::string meta;
  };
  const Row rows[] = {
      {"Spanish page, known court", "scotus", false, "Tribunal Supremo de los Estados Unidos \u00b7 2010-01-21"},
      {"English page, known court", "scotus", true, "Supreme Court \u00b7 2010-01-21"},
      {"Spanish page, court without a Spanish name", "cadc", false, "Supreme Court \u00b7 2010-01-21"},
      {"Spanish page, no court id", std::nullopt, false, "Supreme Court \u00b7 2010-01-21"},
  };
  for (const Row& row : rows) {
    ResearchItemDetail d = bare();
    d.item.court = "Supreme Court";
    d.item.court_id = row.court_id;
    d.item.date_filed = "2010-01-21";
    EXPECT_EQ(meta_of(research_item_html(d, row.english)), row.meta) << row.name;
  }
  // The id alone would find a Spanish name, so this shows that the empty stored court is what
  // prevents it.
  ResearchItemDetail empty = bare();
  empty.item.court = "";
  empty.item.court_id = "scotus";
  EXPECT_EQ(meta_of(research_item_html(empty, false)), "") << "no court stored: none is made up";
}

// The first note proves that escaping and line breaks do not disturb each other: "\n" becomes a
// break, "<2>" is escaped and "\r" passes through. The second note is only white space and must
// not leave an empty paragraph.
TEST(ResearchItemHtml, QuotesAndNotesInOrderWithLineBreaksAndNoBlankNotes) {
  ResearchItemDetail d = bare();
  ResearchQuote first, second;
  first.quote = "<q1>";
  first.note = "line 1\nline <2>\r";
  second.quote = "q2";
  second.note = " \n\t\n";
  d.quotes = {first, second};
  std::string page = research_item_html(d, false);
  // The expected text runs from the end of the meta paragraph to the end of the page, so anything
  // extra between or after the quotes fails.
  EXPECT_NE(page.find("</p><h2>Citas y notas</h2><blockquote>&lt;q1&gt;</blockquote><p>line 1<br>line &lt;2&gt;\r</p>"
                      "<blockquote>q2</blockquote></body></html>"),
            std::string::npos);
  EXPECT_NE(research_item_html(d, true).find("<h2>Quotes and notes</h2>"), std::string::npos);
  EXPECT_EQ(research_item_html(bare(), true).find("<h2>"), std::string::npos) << "no quotes, no heading";
}

// Stored content may have any shape, so each part puts values of the wrong type beside good ones
// and checks that the page is still complete.
TEST(ResearchItemHtml, OpinionsAndFilingsReadOnlyTheirMembers) {
  ResearchItemDetail op = bare();
  // The 5 is an array element that is no object; it gets neither a rule nor a heading.
  op.content = {{"opinions", {{{"kind", "lead"}, {"author", "R & S"}, {"html", "<p id=\"op-1\">Held.</p>"}}, 5}}};
  std::string page = research_item_html(op, true);
  EXPECT_NE(page.find("<hr><h2>Opinion of the Court \u2014 R &amp; S</h2><p id=\"op-1\">Held.</p></body></html>"),
            std::string::npos)
      << "an element that is not an object shows nothing";
  EXPECT_EQ(page.find("Filings"), std::string::npos);

  ResearchItemDetail docket = bare();
  // The null number leaves a bare "#", and the string element gives a line with all three values
  // empty. Filings are not skipped the way opinions are.
  docket.content = {{"hit",
                     {{"documents",
                       {{{"entry_date", "2020-01-02"}, {"document_number", "1"}, {"description", "Complaint <x>"}},
                        {{"entry_date", "2020-01-03"}, {"document_number", nullptr}, {"description", "Answer"}},
                        "not an object"}}}}};
  page = research_item_html(docket, false);
  EXPECT_NE(page.find("<h2>Escritos</h2><ul><li>2020-01-02 #1 \u2014 Complaint &lt;x&gt;</li>"
                      "<li>2020-01-03 # \u2014 Answer</li><li> # \u2014 </li></ul></body></html>"),
            std::string::npos);
  EXPECT_EQ(page.find("<hr>"), std::string::npos);
  // Both members have the wrong type: `documents` is a string, and `opinions` is an object, not an
  // array.
  docket.content = {{"hit", {{"documents", "none"}}}, {"opinions", {{"kind", "k"}}}};
  EXPECT_EQ(research_item_html(docket, false).find("Escritos"), std::string::npos);
}

// Covers the number prefix, the "-opinion" ending, inner hyphens and kinds without a label.
// "in-part-opinion" is reduced to "inpart", which matches nothing. "999<unknown>" falls back to
// the plain word, so the raw code never reaches a heading.
TEST(ResearchItemHtml, OpinionHeadingsNameTheKindInThePageLanguage) {
  struct Row {
    std::string kind;
    std::string english;
    std::string spanish;
  };
  const Row rows[] = {
      {"020lead", "Opinion of the Court", "Opini\u00f3n del Tribunal"},
      {"lead-opinion", "Opinion of the Court", "Opini\u00f3n del Tribunal"},
      {"015unamimous", "Unanimous", "Un\u00e1nime"},
      {"in-part-opinion", "Opinion", "Opini\u00f3n"},  // the service's search name, not a stored kind
      {"035concurrenceinpart", "Concurrence in part", "Concurrente en parte"},
      {"040dissent", "Dissent", "Disidente"},
      {"100trialcourt", "Trial court", "Tribunal de instancia"},
      {"999<unknown>", "Opinion", "Opini\u00f3n"},
      {"", "Opinion 3", "Opini\u00f3n 3"},
  };
  // Position 2 is passed for every row, but only the empty kind may show it, as 3.
  for (const Row& row : rows) {
    EXPECT_EQ(opinion_kind_label(row.kind, true, 2), row.english) << row.kind;
    EXPECT_EQ(opinion_kind_label(row.kind, false, 2), row.spanish) << row.kind;
  }
}

TEST(ResearchItemHtml, EachOpinionTextIsShownOnce) {
  // The service answered the lead opinion's text for the dissent as well, and the lead is listed
  // twice: the page shows the text once, under the first heading.
  ResearchItemDetail d = bare();
  // The second opinion has a new id but the first one's text, so the text check drops it. The
  // third repeats id "1" and is dropped before its text is looked at, although "Other." is new.
  // The fourth is new in both; its blank author leaves the heading without a dash.
  d.content = {{"opinions",
                {{{"id", "1"}, {"kind", "020lead"}, {"author", "Alvarado"}, {"html", "<p>Held.</p>"}},
                 {{"id", "2"}, {"kind", "040dissent"}, {"author", "Alvarado"}, {"html", "<p>Held.</p>"}},
                 {{"id", "1"}, {"kind", "020lead"}, {"author", "Alvarado"}, {"html", "<p>Other.</p>"}},
                 {{"id", "3"}, {"kind", "040dissent"}, {"author", " "}, {"html", "<p>I dissent.</p>"}}}}};
  std::string page = research_item_html(d, false);
  EXPECT_NE(page.find("<hr><h2>Opini\u00f3n del Tribunal \u2014 Alvarado</h2><p>Held.</p>"
                      "<hr><h2>Disidente</h2><p>I dissent.</p></body></html>"),
            std::string::npos)
      << page;
  // The heading must carry the label and not the stored code.
  EXPECT_EQ(page.find("020lead"), std::string::npos);
}

// Opinion HTML is stored text like the rest, so the page must not depend on its having been
// cleaned before. The input mixes handlers, a script, an image, a frame, a style sheet and links
// of three sorts.
TEST(ResearchItemHtml, HostileStoredOpinionHtmlIsCleanedAgain) {
  ResearchItemDetail d = bare();
  d.content = {{"opinions",
                {{{"kind", "lead"},
                  {"html",
                   "<p onclick=\"x()\">Text<script>alert(1)</script><img src=x onerror=alert(2)>"
                   "<a href=\"javascript:alert(3)\">j</a><a href=\"#op-fn1\">fn</a><a href=\"#cl-123\">c</a>"
                   "<iframe src=\"https://evil\">in</iframe><style>*{}</style></p>"}}}}};
  std::string page = research_item_html(d, true);
  // "<style>*" and not "<style" is looked for, because the page has a style element of its own.
  for (const char* bad : {"<script", "alert(1)", "onerror", "onclick", "javascript:", "<iframe", "<img", "<style>*"}) {
    EXPECT_EQ(page.find(bad), std::string::npos) << bad;
  }
  // A refused link keeps its text and loses its href, while the script, frame and style elements
  // go with what they contain. The two fragment forms "#op-" and "#cl-" are kept.
  EXPECT_NE(page.find("<p>Text<a>j</a><a href=\"#op-fn1\">fn</a><a href=\"#cl-123\">c</a></p>"), std::string::npos);
}

// Links to an opinion's path become "#cl-" and its number, and local fragments and ids get the
// prefix "op-". Other addresses lose the href but keep the text. Cell spans are rewritten as plain
// numbers, "+4" as 4 and "03" as 3, while 0, 21, -1, "2x" and an empty value are dropped.
TEST(OpinionHtml, TheOpinionRuleRewritesLinksAndCellNumbers) {
  struct Row {
    std::string in;
    std::string out;
  };
  const Row rows[] = {
      {"<a href=\"/opinion/1234567/smith-v-jones/\">x</a>", "<a href=\"#cl-1234567\">x</a>"},
      {"<a href=\"/opinion/123\">x</a>", "<a href=\"#cl-123\">x</a>"},
      {"<a href=\"/opinion/abc/\">x</a>", "<a>x</a>"},
      {"<a href=\"/opinion/1234567890123/\">x</a>", "<a>x</a>"},
      {"<a href=\"#fn1\">x</a><span id=\"fn1\">n</span>", "<a href=\"#op-fn1\">x</a><span id=\"op-fn1\">n</span>"},
      {"<a href=\"#" + std::string(81, 'a') + "\">x</a>", "<a>x</a>"},
      {"<a href=\"#a b\">x</a><a href=\"#a/b\">y</a>", "<a>x</a><a>y</a>"},
      {"<a href=\"https://www.courtlistener.com/opinion/1/\">x</a>", "<a>x</a>"},
      {"<table><tr><td colspan=\"2\" rowspan=\"+4\">a</td><td colspan=\"03\">b</td></tr></table>",
       "<table><tbody><tr><td colspan=\"2\" rowspan=\"4\">a</td><td colspan=\"3\">b</td></tr></tbody></table>"},
      {"<table><tr><td colspan=0>a</td><td colspan=21>b</td><td colspan=-1>c</td><td colspan=2x>d</td><td colspan>e</td></tr></table>",
       "<table><tbody><tr><td>a</td><td>b</td><td>c</td><td>d</td><td>e</td></tr></tbody></table>"},
      {"<font>f</font><section>s</section><select><option>o</select><p class=c style=s>p</p><!-- c -->",
       "fs<p>p</p>"},
  };
  const sanitizer::Profile profile = opinion_profile();
  for (const Row& row : rows) {
    std::string once = sanitizer::sanitize_html(row.in, profile);
    EXPECT_EQ(once, row.out) << row.in;
    // Stored text is cleaned again when a page is made, so the second pass must recognise its own
    // results: "#op-fn1" may not become "#op-op-fn1".
    EXPECT_EQ(clean_stored_opinion_html(once), once) << "cleaning the stored text again changes nothing: " << row.in;
  }
  // On a pre element the class "op-plain" survives and another class does not. An id without the
  // prefix, as in the next line, still gets it when stored text is cleaned.
  EXPECT_EQ(clean_stored_opinion_html("<pre class=\"op-plain\">a &amp; b</pre>"), "<pre class=\"op-plain\">a &amp; b</pre>");
  EXPECT_EQ(clean_stored_opinion_html("<pre class=\"x\">a</pre><p id=\"main\">m</p>"), "<pre>a</pre><p id=\"op-main\">m</p>");
}

}  // namespace
}  // namespace pendrel::research
