// The sanitiser over the standard profile and over a profile with an id prefix and an
// attribute rule: hostile markup in, only allowed markup out.
#include "lib/sanitizer/html_sanitizer.h"

#include <string>

#include <gtest/gtest.h>

namespace pendrel::sanitizer {
namespace {

// Runs sanitize_html end to end and compares the output text exactly, so a change in attribute
// order, escaping or implied tags shows up as a failure. The two table-driven tests loop over Case
// rows and print the row's name on a mismatch. The later tests build long inputs and their
// expected outputs in step, to exercise the nesting limits, then check odd input and a second
// pass. Each test makes its own Profile, so they can run in any order.
struct Case {
  const char* name;
  std::string in;
  std::string out;
};

TEST(StandardProfile, KeepsAllowedMarkupAndRemovesEverythingElse) {
  // The profile's rel comes last in each expected link because the writer appends it after the
  // loop over the element's own attributes. The entity-written scheme is caught because the parser
  // decodes &#58; to a colon before the scheme is looked for.
  const Case cases[] = {
      {"plain text", "Smith v. Jones", "Smith v. Jones"},
      {"kept formatting", "<p>A <b>bold</b> <em>claim</em></p>", "<p>A <b>bold</b> <em>claim</em></p>"},
      {"script with content", "a<script>alert(1)</script>b", "ab"},
      {"style with content", "<style>p{}</style>x", "x"},
      {"unknown element unwrapped", "<font color=red>red</font> <section>s</section>", "red s"},
      {"event attribute", "<img src=x.png onerror=alert(1)>", "<img src=\"x.png\">"},
      {"class and style attributes", "<p class=c style=\"color:red\" title=t>x</p>", "<p title=\"t\">x</p>"},
      {"javascript link", "<a href=\"javascript:alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"javascript link with tab and case", "<a href=\"  JaVa\tScRiPt:alert(1)\">x</a>",
       "<a rel=\"noopener noreferrer\">x</a>"},
      {"entity-written scheme", "<a href=\"javascript&#58;alert(1)\">x</a>", "<a rel=\"noopener noreferrer\">x</a>"},
      {"data image", "<img src=\"data:image/png;base64,AAAA\">", "<img>"},
      {"allowed scheme", "<a href=\"https://example.org/a?b=1&amp;c=2\">x</a>",
       "<a href=\"https://example.org/a?b=1&amp;c=2\" rel=\"noopener noreferrer\">x</a>"},
      {"relative address passes", "<a href=\"/opinion/1/\">x</a>", "<a href=\"/opinion/1/\" rel=\"noopener noreferrer\">x</a>"},
      {"given rel replaced", "<a rel=opener href=\"#x\">x</a>", "<a href=\"#x\" rel=\"noopener noreferrer\">x</a>"},
      {"iframe unwrapped keeps nothing runnable", "<iframe src=\"https://evil\"></iframe>ok", "ok"},
      {"comment", "a<!-- secret -->b", "ab"},
      {"escaped text stays text", "&lt;script&gt;x&lt;/script&gt; &amp; &quot;", "&lt;script&gt;x&lt;/script&gt; &amp; \""},
      {"no-break space", "a&nbsp;b", "a&nbsp;b"},
      {"attribute quotes escaped", "<abbr title='say \"hi\" <b>'>x</abbr>", "<abbr title=\"say &quot;hi&quot; &lt;b&gt;\">x</abbr>"},
      {"svg never kept", "<svg><a href=\"#x\">l</a><script>alert(1)</script></svg>t", "lt"},
      {"void elements get no end tag", "a<br>b<hr>", "a<br>b<hr>"},
      {"unclosed elements closed", "<p><b>x", "<p><b>x</b></p>"},
      {"noscript text is escaped", "<noscript><img src=x onerror=alert(1)></noscript>", "<img src=\"x\">"},
      {"textarea text is escaped", "<textarea></textarea><img src=x onerror=1></textarea>", "<img src=\"x\">"},
  };
  const Profile profile = standard_profile();
  for (const Case& c : cases) EXPECT_EQ(sanitize_html(c.in, profile), c.out) << c.name;
}

// A profile in the manner of the opinion texts: a few tags, ids prefixed, a rule over links.
Profile ruled_profile() {
  // Fields left alone matter here: with url_schemes empty, every address that names a scheme is
  // refused, and without link_rel no rel is added.
  Profile p;
  p.tags = {"p", "a", "td", "tr", "table", "tbody", "span"};
  p.clean_content_tags = {"script", "style", "iframe", "object"};
  p.generic_attributes = one_name_set("id");
  p.tag_attributes = {{"a", one_name_set("href")}, {"td", {"colspan", "rowspan"}}};
  p.id_prefix = "op-";
  // The rule gets the value before id_prefix is applied, and only if the allow-lists and the
  // scheme check let it through.
  p.attribute_rule = [](std::string_view element, std::string_view attribute, std::string_view value) {
    if (element == "a" && attribute == "href") {
      // "#fn1" becomes "#op-fn1", which matches the id "fn1" written as "op-fn1". The literal must
      // change together with id_prefix, or links inside the text lose their targets.
      if (value.starts_with("#")) return AttributeVerdict::replace("#op-" + std::string(value.substr(1)));
      return AttributeVerdict::remove();
    }
    if (element == "td" && attribute == "colspan" && value == "0") return AttributeVerdict::remove();
    return AttributeVerdict::keep();
  };
  return p;
}

TEST(RuledProfile, PrefixesIdsAndAppliesTheRuleAfterTheAllowLists) {
  // The tbody in the expected table is not in the input: the parser inserts it, and it is written
  // because the profile lists it.
  const Case cases[] = {
      {"id prefixed", "<p id=fn1>x</p>", "<p id=\"op-fn1\">x</p>"},
      {"anchor rewritten", "<a href=\"#fn1\">1</a>", "<a href=\"#op-fn1\">1</a>"},
      {"other link removed by the rule", "<a href=\"/x\">1</a>", "<a>1</a>"},
      {"schemes refused before the rule", "<a href=\"https://x\">1</a>", "<a>1</a>"},
      {"rule removes a value", "<table><tr><td colspan=0 rowspan=2>c</td></tr></table>",
       "<table><tbody><tr><td rowspan=\"2\">c</td></tr></tbody></table>"},
      {"content removed with the element", "<object><p>inside</p></object><iframe>f</iframe>y", "y"},
      {"no rel without a setting", "<a>x</a>", "<a>x</a>"},
  };
  const Profile profile = ruled_profile();
  for (const Case& c : cases) EXPECT_EQ(sanitize_html(c.in, profile), c.out) << c.name;
}

TEST(Sanitizer, DeepNestingIsFlattenedBeyondTheDepthLimitWithoutLosingText) {
  std::string in;
  const int depth = 200000;  // quadratic in the parser unless bounded first
  for (int i = 0; i < depth; ++i) in += "<div>";
  in += "deep";
  Profile profile = standard_profile();
  // Two limits act in turn: the pass before parsing leaves 512 of the 200000 divs, then the writer
  // keeps the outer 8 and unwraps the other 504.
  profile.max_depth = 8;
  std::string out = sanitize_html(in, profile);
  std::string expected;
  for (int i = 0; i < 8; ++i) expected += "<div>";
  expected += "deep";
  for (int i = 0; i < 8; ++i) expected += "</div>";
  EXPECT_EQ(out, expected);

  // Closed nesting beyond the bound loses its outer tags, not its end: what follows stays outside.
  std::string closed = "<p>before</p>";
  // 1000 exceeds the parse limit of 512, so 488 start tags are dropped, and the first 488 end tags
  // with them. The remaining 512 close the divs that were kept, which leaves the last paragraph
  // outside.
  for (int i = 0; i < 1000; ++i) closed += "<div>";
  closed += "x";
  for (int i = 0; i < 1000; ++i) closed += "</div>";
  closed += "<p>after</p>";
  std::string flattened = "<p>before</p>";
  for (int i = 0; i < 256; ++i) flattened += "<div>";
  flattened += "x";
  for (int i = 0; i < 256; ++i) flattened += "</div>";
  flattened += "<p>after</p>";
  EXPECT_TRUE(sanitize_html(closed, standard_profile()) == flattened);
}

TEST(Sanitizer, NestingWithinTheBoundIsParsedAsWritten) {
  // Many unclosed paragraphs and list items are siblings, not nesting; markup-like text inside
  // a script or a comment opens nothing.
  std::string in = "<script>" + std::string(3000, '<') + "div></script><!-- <div><div> -->";
  std::string expected;
  for (int i = 0; i < 2000; ++i) {
    in += "<p>para";
    // 2000 open paragraphs would pass the limit of 512, but each <p> replaces the one before it on
    // the list of open elements.
    expected += "<p>para</p>";
  }
  in += "<ul>";
  expected += "<ul>";
  for (int i = 0; i < 2000; ++i) {
    in += "<li>item";
    expected += "<li>item</li>";
  }
  in += "</ul>";
  expected += "</ul>";
  std::string nested;
  // The quoted ">" must not end the tag. 200 levels stay below both the parse limit and the
  // default max_depth of 256.
  for (int i = 0; i < 200; ++i) nested += "<div title=\"a>b\">";
  in += nested + "x";
  for (int i = 0; i < 200; ++i) expected += "<div title=\"a&gt;b\">";
  expected += "x";
  for (int i = 0; i < 200; ++i) expected += "</div>";
  const std::string out = sanitize_html(in, standard_profile());
  // Counts the matching leading characters, so a failure prints a short excerpt around the first
  // difference instead of the whole output.
  size_t at = 0;
  while (at < out.size() && at < expected.size() && out[at] == expected[at]) ++at;
  EXPECT_EQ(at, expected.size()) << "differs at " << at << ": " << out.substr(at > 40 ? at - 40 : 0, 120);
  // Catches extra output after a full match, which the prefix check alone would accept.
  EXPECT_EQ(out.size(), expected.size());
}

TEST(Sanitizer, InvalidUtf8AndEmptyInputNeverFail) {
  const Profile profile = standard_profile();
  EXPECT_EQ(sanitize_html("", profile), "");
  // The literals are split because a hex escape takes every hex digit that follows, and "b" is
  // one.
  EXPECT_EQ(sanitize_html("a\xff" "b", profile), "a\xef\xbf\xbd" "b");
}

TEST(Sanitizer, CleaningTwiceChangesNothing) {
  const Profile profile = standard_profile();
  const std::string once = sanitize_html(
      "<p title='x\"y'>a &amp; <a href=\"https://h/?a=1&b=2\">l</a><img src=x alt=\"<>\"></p><ul><li>1<li>2</ul>",
      profile);
  // Holds for a profile without id_prefix; with one, a second pass would prefix each kept id
  // again.
  EXPECT_EQ(sanitize_html(once, profile), once);
}

}  // namespace
}  // namespace pendrel::sanitizer
