/*
 * Runs the research client's parts on literal inputs and checks what they return. Time is passed
 * in as a value and service answers are written out as JSON, so nothing here waits or goes to the
 * network. Two attitudes to input meet in these tests: rows from the service are read leniently,
 * with a bad field falling back to a default, while records the program wrote itself are read back
 * strictly and a bad member throws. Several tables hold values on both sides of a limit, so a
 * changed bound shows up as a failed case.
 */
#include <chrono>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/research/link_rules.h"
#include "core/util/app_error.h"
#include "research/courts.h"
#include "research/hits.h"
#include "research/limiter.h"
#include "research/opinion.h"
#include "research/readers.h"
#include "research/search_query.h"
#include "research/service_values.h"

namespace pendrel::research {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The cast is needed because a duration in double seconds does not convert implicitly to a clock
// duration counted in whole ticks. It drops any part below one tick, which is why waits made of
// fractions are compared with EXPECT_NEAR.
Limiter::TimePoint at(double seconds) {
  return Limiter::TimePoint{} + std::chrono::duration_cast<Limiter::Clock::duration>(std::chrono::duration<double>(seconds));
}

double secs(Limiter::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST(LimiterTest, FiveGoOutAtOnceTheSixthWaitsForTheFirstSlotAndLaterOnesQueueBehind) {
  Limiter limiter;
  // A new limiter lets five requests through per 60 s. These take the slots 1000.0, 1000.1,
  // 1000.2, 1000.3 and 1000.4.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(secs(limiter.admit(at(1000 + i * 0.1)).wait), 0.0);
  // A wait runs from the moment of asking to the slot that was reserved. The next three slots are
  // 1060.0, 1060.1 and 1060.2, 60 s after the first three, so asking at 1011 for the last of them
  // gives 1060.2 - 1011 = 49.2.
  EXPECT_NEAR(secs(limiter.admit(at(1010)).wait), 50.0, 1e-6);   // until the first is 60 s old
  EXPECT_NEAR(secs(limiter.admit(at(1010)).wait), 50.1, 1e-6);   // behind the second
  // Slots reserved in the future count as live.
  EXPECT_NEAR(secs(limiter.admit(at(1011)).wait), 49.2, 1e-6);
  // By 2000 even the latest reserved slot, 1060.2, is more than 60 s old, so the request goes at
  // once.
  EXPECT_EQ(limiter.admit(at(2000)).wait, Limiter::Clock::duration::zero());
  // The one entry that may remain is the request just admitted.
  EXPECT_LE(limiter.window_size(), 1u) << "old entries are pruned";
}

TEST(LimiterTest, APauseRefusesWithTheWholeSecondsLeftAndALaterRefusalNeverShortensIt) {
  Limiter limiter;
  // This pause ends at 220. What is left is rounded down but reported as at least 1: at 160.1 the
  // 59.9 s left give 59, and at 219.6 the 0.4 s left give 1, so a caller who is still refused is
  // not told zero.
  limiter.pause(at(100), 120);
  EXPECT_EQ(limiter.admit(at(100)).paused_seconds, 120u);
  EXPECT_EQ(limiter.admit(at(219.6)).paused_seconds, 1u);
  EXPECT_EQ(limiter.admit(at(160.1)).paused_seconds, 59u);
  EXPECT_EQ(limiter.window_size(), 0u) << "a refused request reserves nothing";
  // This pause would end at 115, before the 220 already set, so the later end stays and 20 s are
  // left at 200.
  limiter.pause(at(110), 5);
  EXPECT_EQ(limiter.paused_for(at(200)), 20u);
  // The end itself is no longer paused: a request at exactly 220 is admitted.
  EXPECT_FALSE(limiter.admit(at(220)).paused_seconds);
  EXPECT_FALSE(limiter.usage_paused_for(at(150))) << "usage has its own pause";
  limiter.pause_usage(at(150), 30);
  EXPECT_EQ(limiter.usage_paused_for(at(150)), 30u);
  // A pause of zero seconds ends the moment it starts, so it refuses nothing.
  limiter.pause(at(300), 0);
  EXPECT_FALSE(limiter.paused_for(at(300)));
}

TEST(LimiterTest, TheLimitCountsPerWindowAndIsAtLeastOne) {
  Limiter limiter;
  limiter.set_limit(1);
  EXPECT_EQ(secs(limiter.admit(at(0)).wait), 0.0);
  // With a limit of 1 the slot taken at 0 blocks until 60, which leaves 59 s to wait from 1.
  EXPECT_NEAR(secs(limiter.admit(at(1)).wait), 59.0, 1e-6);
  // Zero is raised to 1.
  limiter.set_limit(0);
  EXPECT_EQ(limiter.limit(), 1u);
}

TEST(ReadersTest, ChecksOfIdsSitePathsAndStoragePaths) {
  struct Case {
    std::string value;
    bool id, site, storage;
  };
  // An id is 1 to 12 digits with leading zeros allowed; a site path starts with a single slash; a
  // storage path is relative and ends in .pdf in either case. Both kinds of path may have 300
  // characters: 296 letters plus ".pdf" pass and 297 do not, and a slash plus 299 letters passes
  // while 300 do not. The literal for the accented name is split because a hex escape takes in all
  // hex digits after it, so the letter a would become part of the escape.
  const Case cases[] = {
      {"0", true, false, false},
      {"000000000123", true, false, false},
      {"1234567890123", false, false, false},
      {"", false, false, false},
      {" 12", false, false, false},
      {"-3", false, false, false},
      {"/", false, true, false},
      {"/docket/4214664/smith-v-jones/", false, true, false},
      {"//evil.example/x", false, false, false},
      {"/a/../b", false, false, false},
      {"/a?b", false, false, false},
      {"/a%20b", false, false, false},
      {"/pe\xC3\xB1" "a", false, false, false},
      {"a/B.PDF", false, false, true},
      {".pdf", false, false, true},
      {"pdf", false, false, false},
      {"/a.pdf", false, true, false},
      {"a//b.pdf", false, false, false},
      {"a/./b.pdf", false, false, false},
      {"a/../b.pdf", false, false, false},
      {"a/b.pdf/", false, false, false},
      {"a b.pdf", false, false, false},
      {"a.pdf?x=1", false, false, false},
      {std::string(296, 'a') + ".pdf", false, false, true},
      {std::string(297, 'a') + ".pdf", false, false, false},
      {"/" + std::string(299, 'a'), false, true, false},
      {"/" + std::string(300, 'a'), false, false, false},
  };
  // Turns a check that throws into a yes or no, so that it fits the table beside
  // is_valid_site_path. An exception of another type is not caught and fails the test.
  auto passes = [](auto check, const std::string& v) {
    try {
      check(v);
      return true;
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Validation);
      return false;
    }
  };
  for (const auto& c : cases) {
    EXPECT_EQ(passes(check_service_id, c.value), c.id) << c.value;
    EXPECT_EQ(is_valid_site_path(c.value), c.site) << c.value;
    EXPECT_EQ(passes(check_storage_pdf_path, c.value), c.storage) << c.value;
  }
}

TEST(ReadersTest, FieldReadersFallBackInsteadOfFailing) {
  json row = json::parse(R"({"s":"  x  ","blank":"   ","n":12,"f":1.5,"b":false,"a":[],"z":null,
    "plus":"+7","frac":"7.0","big":18446744073709551615,"neg":"-9223372036854775808",
    "date":" 2010-01-21T00:00:00Z ","datenum":20100121123,"path":"/opinion/1/x/","full":"https://x.example/a",
    "pdf":"a/b.pdf","html":"Smith &amp; Jones <script>x</script>\n\n  v.  <mark>Roe</mark> &amp;lt;"})");
  EXPECT_EQ(json_str_field(row, "s"), "x");
  // Blank text counts as absent, and so do booleans, arrays and null; numbers, by contrast, are
  // given back as text.
  for (auto key : {"blank", "b", "a", "z", "missing"}) EXPECT_FALSE(json_str_field(row, key)) << key;
  EXPECT_EQ(json_str_field(row, "n"), "12");
  EXPECT_EQ(json_str_field(json::array(), "s"), std::nullopt);
  EXPECT_EQ(json_int_field(row, "n"), 12);
  EXPECT_EQ(json_int_field(row, "plus"), 7);
  // The lowest 64-bit value has no positive counterpart, so a reader that parsed the digits first
  // and negated them afterwards would overflow here.
  EXPECT_EQ(json_int_field(row, "neg"), INT64_MIN);
  // Zero stands for anything that is not a whole number in range. "big" is 2^64 - 1, above the
  // signed maximum, and "7.0" is refused for its fraction part even though its value is whole.
  for (auto key : {"frac", "f", "b", "z", "missing", "big", "s"}) EXPECT_EQ(json_int_field(row, key), 0) << key;
  EXPECT_EQ(json_date_field(row, "date"), "2010-01-21");
  // The date is the first ten characters of the trimmed text, with no check of its form:
  // 20100121123 becomes "2010012112".
  EXPECT_EQ(json_date_field(row, "datenum"), "2010012112");
  EXPECT_EQ(json_site_path_field(row, "path"), "/opinion/1/x/");
  EXPECT_FALSE(json_site_path_field(row, "full"));
  EXPECT_EQ(json_storage_path(row, "pdf"), "a/b.pdf");
  EXPECT_FALSE(json_storage_path(row, "path"));
  // Entities are decoded once. "&amp;lt;" therefore ends as the text "&lt;"; a second pass would
  // turn it into a bare "<".
  EXPECT_EQ(json_display_text(row, "html"), "Smith & Jones v. Roe &lt;");
  // When removing the markup leaves no text, the reader returns nothing instead of an empty
  // string.
  EXPECT_FALSE(json_display_text(json{{"x", "<script>only</script>"}}, "x"));
}

TEST(ReadersTest, SpacesAreCollapsedAndCharactersCountedOnlyInWellFormedText) {
  // The spaces here include U+3000, U+00A0 and U+0085, so collapsing has to work on decoded
  // characters and not on single bytes.
  EXPECT_EQ(collapse_spaces("\xE3\x80\x80 a\xC2\xA0\xC2\x85 b\t"), "a b");
  // An overlong form of a space is not a space; each of its bytes is one character.
  EXPECT_EQ(collapse_spaces("a\xC0\xA0" "b"), "a\xC0\xA0" "b");
  EXPECT_EQ(first_chars("\xC0\xA0" "bc", 2), "\xC0\xA0");
  // Two characters are seven bytes here, three for the first and four for the second, and the cut
  // falls between characters.
  EXPECT_EQ(first_chars("\xE6\x97\xA5\xF0\x9F\x98\x80x", 2), "\xE6\x97\xA5\xF0\x9F\x98\x80");
}

TEST(ReadersTest, ServiceAddressesRetryAfterAndErrorDetails) {
  const std::string site = "https://www.courtlistener.com";
  // Extra slashes before the path are folded into one, so callers may write it with or without
  // them.
  EXPECT_EQ(research_api_url(site, "//search/"), site + "/api/rest/v4/search/");
  auto accepted = [&](const std::string& url) {
    try {
      check_research_url(site, url);
      return true;
    } catch (const AppError&) {
      return false;
    }
  };
  std::string base = site + "/api/rest/v4/search/?q=";
  EXPECT_TRUE(accepted(base + "a..b")) << "an encoded query may hold two dots";
  // The whole address has to stay under 8000 bytes: the padding brings it to 7999 here and to 8000
  // in the next check.
  EXPECT_TRUE(accepted(base + std::string(7999 - base.size(), 'a')));
  EXPECT_FALSE(accepted(base + std::string(8000 - base.size(), 'a')));
  // The second address begins with the full site text but names another host, so comparing the
  // prefix alone would let it through. The others change one thing each, such as the port, the
  // scheme or the interface version, or hold a character that does not belong in an address.
  for (const std::string& bad : std::vector<std::string>{site + "/api/rest/v4/../x/", site + ".evil.example/api/rest/v4/search/",
                          "https://www.courtlistener.com:444/api/rest/v4/search/", "http://www.courtlistener.com/api/rest/v4/",
                          site + "/api/rest/v4/search/?q=a b", site + "/api/rest/v4/search/?q=a\\b",
                          site + "/api/rest/v4/search/?q=a\nb", site + "/api/rest/v3/search/", std::string()}) {
    EXPECT_FALSE(accepted(bad)) << bad;
  }
  struct Retry {
    std::string header;
    std::optional<std::uint64_t> seconds;
  };
  // The value is read as whole seconds, with an optional plus sign and outer spaces. The date form
  // that HTTP also allows gives no value, and neither does a number too large for 64 bits.
  for (const auto& r : std::vector<Retry>{{"120", 120}, {"+30", 30}, {" 30 ", 30}, {"0", 0}, {"soon", {}}, {"-5", {}},
                                           {"+", {}}, {"Wed, 21 Oct 2015 07:28:00 GMT", {}}, {"99999999999999999999", {}},
                                           {"3\x01", {}}}) {
    EXPECT_EQ(parse_retry_after(r.header), r.seconds) << r.header;
  }
  EXPECT_EQ(error_detail(R"({"detail":"  Invalid token.  "})"), "Invalid token.");
  EXPECT_EQ(error_detail(R"({"detail":42})"), "42");
  EXPECT_FALSE(error_detail("not json"));
  // A long detail is cut to 300 characters, not dropped.
  EXPECT_EQ(error_detail(json{{"detail", std::string(1000, 'd')}}.dump())->size(), 300u);
  // The body is valid JSON, but its detail comes after 8200 bytes of padding and is not found.
  EXPECT_FALSE(error_detail(R"({"pad":")" + std::string(8200, 'p') + R"(","detail":"late"})"));
  EXPECT_FALSE(parse_service_json(std::string(200, '[') + std::string(200, ']'))) << "nesting is limited";
  EXPECT_TRUE(parse_service_json(std::string(100, '[') + std::string(100, ']')));
}

TEST(HitsTest, OpinionRowsMapLenientlyAndRowsWithoutAUsableIdAreLeftOut) {
  json rows = json::parse(R"([
    {"cluster_id": 123, "caseName": "  ", "court": "Court", "court_id": "ca1", "citeCount": "+7",
     "dateFiled": "2021-03-04T10:00:00-05:00", "absolute_url": "/opinion/123/x/", "citation": ["987 F.3d 412", 3, " "],
     "opinions": [{"id": "bad", "snippet": "first <mark lang=\"en\" class=\"c\">hit</mark> <b>bold</b><script>x</script>", "type": "lead-opinion"},
                  {"id": 55, "type": "dissent", "local_path": "A/B.PDF"}]},
    {"cluster_id": "12a"}, {"cluster_id": "1234567890123"}, {"cluster_id": 12.5}, {},
    {"cluster_id": "9", "caseNameFull": "<mark>Roe</mark> v. Wade", "citeCount": 7.5, "absolute_url": "https://x/y", "snippet": "row"}
  ])");
  // Of the six rows two are kept, 123 and 9. The others have letters in the id, 13 digits, a
  // fraction, or no id.
  auto hits = opinion_hits_from_rows(rows);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(hits[0].cluster_id, "123");
  // A blank caseName counts as missing, and with no caseNameFull to use instead the placeholder is
  // shown.
  EXPECT_EQ(hits[0].case_name, kNoCaseName);
  EXPECT_EQ(hits[0].cite_count, 7);
  EXPECT_EQ(hits[0].date_filed, "2021-03-04");
  // Citations have to be text: the number 3 is dropped here, although json_str_field would turn a
  // number into "3".
  EXPECT_EQ(hits[0].citations, std::vector<std::string>{"987 F.3d 412"});
  // The row has no snippet of its own, so the first opinion supplies it, even though that
  // opinion's bad id keeps it out of the list. The mark tag stays, with its lang but without its
  // class, because it shows where the search matched.
  EXPECT_EQ(hits[0].snippet, "first <mark lang=\"en\">hit</mark> bold");
  ASSERT_EQ(hits[0].opinions.size(), 1u);
  // Kinds are stored as codes with a number in front: "dissent" becomes "040dissent", as
  // "lead-opinion" becomes "020lead" further down.
  EXPECT_EQ(hits[0].opinions[0], (OpinionRef{"55", "040dissent", "A/B.PDF"}));
  EXPECT_EQ(hits[1].case_name, "Roe v. Wade");
  EXPECT_EQ(hits[1].cite_count, 0);
  EXPECT_FALSE(hits[1].url);
  EXPECT_EQ(hits[1].snippet, "row");
  // Written and read back, a hit is the same record.
  for (const auto& hit : hits) EXPECT_EQ(read_opinion_hit(json::parse(opinion_hit_json(hit).dump())), hit);
}

TEST(HitsTest, DocketRowsReadMoreDocsUnderMetaAndDocumentsNeedAPathToBeAvailable) {
  json rows = json::parse(R"([
    {"docket_id": 4214664, "caseNameFull": "only camel", "docket_absolute_url": "/docket/1/", "absolute_url": "/other/",
     "meta": {"more_docs": true}, "assignedTo": "<mark>Rivera</mark>",
     "recap_documents": [{"id": 1, "is_available": true, "filepath_local": "/abs.pdf", "page_count": 12.0,
                          "short_description": " ", "description": "Motion", "entry_number": 4},
                         {"id": 2, "is_available": true, "filepath_local": "a/b.PDF", "page_count": 12},
                         {"id": "x"}]},
    {"docket_id": "7", "more_docs": "true", "docket_absolute_url": "https://x/", "absolute_url": "/d/7/"},
    {"docket_id": "8", "more_docs": true}
  ])");
  auto hits = docket_hits_from_rows(rows);
  ASSERT_EQ(hits.size(), 3u);
  // Unlike opinion rows, docket rows do not fall back to caseNameFull.
  EXPECT_EQ(hits[0].case_name, kNoCaseName);
  // docket_absolute_url comes before absolute_url. In the second row it is a full address and not
  // a site path, so absolute_url is used there.
  EXPECT_EQ(hits[0].url, "/docket/1/");
  EXPECT_TRUE(hits[0].more_docs);
  EXPECT_EQ(hits[0].assigned_to, "Rivera");
  // The third document has the id "x" and is left out without affecting its docket.
  ASSERT_EQ(hits[0].documents.size(), 2u);
  // The service's is_available flag is not enough by itself. "/abs.pdf" starts with a slash, so it
  // is no storage path and there is nothing to fetch.
  EXPECT_FALSE(hits[0].documents[0].available);
  // 12.0 is stored as a floating-point number, and a page count has to be a JSON integer.
  EXPECT_FALSE(hits[0].documents[0].page_count);
  EXPECT_EQ(hits[0].documents[0].description, "Motion");
  EXPECT_EQ(hits[0].documents[0].entry_number, "4");
  EXPECT_TRUE(hits[0].documents[1].available);
  EXPECT_EQ(hits[0].documents[1].page_count, 12);
  EXPECT_EQ(hits[1].url, "/d/7/");
  // The flag has to be a JSON boolean: the text "true" does not count.
  EXPECT_FALSE(hits[1].more_docs);
  EXPECT_TRUE(hits[2].more_docs) << "the flag on the row itself is still read";
  for (const auto& hit : hits) EXPECT_EQ(read_docket_hit(json::parse(docket_hit_json(hit).dump())), hit);
}

TEST(HitsTest, ReadingBackIsStrict) {
  json good = json::parse(opinion_hit_json(OpinionHit{"1", "A", "", "", {}, {}, {}, {}, 3, {}, {}, {}, "", {}}).dump());
  EXPECT_NO_THROW(read_opinion_hit(good));
  // Unknown members are ignored and court_citation may be absent, so records with more or fewer of
  // such members still load.
  json extra = good;
  extra["zzz"] = 1;
  extra.erase("court_citation");
  EXPECT_NO_THROW(read_opinion_hit(extra));
  struct Bad {
    const char* member;
    json value;  // null: remove the member
  };
  // The null entries remove a required member and the rest give it a wrong type. Nothing is
  // converted here: 3.0 and "3" are refused as counts, though the reader of service rows would
  // take "3".
  for (const auto& bad : std::vector<Bad>{{"snippet", nullptr}, {"citations", nullptr}, {"opinions", nullptr},
                                          {"cite_count", json::parse("3.0")}, {"cite_count", "3"},
                                          {"cluster_id", 5}, {"citations", json::array({1})}}) {
    // A fresh copy for each case keeps one broken member from hiding the next.
    json hit = good;
    if (bad.value.is_null()) {
      hit.erase(bad.member);
    } else {
      hit[bad.member] = bad.value;
    }
    EXPECT_THROW(read_opinion_hit(hit), HitFormError) << bad.member << " " << bad.value;
  }
  EXPECT_THROW(read_opinion_hit(json("x")), HitFormError);
  json docket = json::parse(docket_hit_json(DocketHit{"1", "A", "", "", {}, {}, {}, {}, {}, {}, {},
                                                      {RecapDoc{"5", {}, {}, {}, "", {}, {}, false, {}, {}}}, false})
                                .dump());
  // page_count is optional, so null is accepted, whereas available is a plain boolean and needs a
  // value.
  docket["documents"][0]["page_count"] = nullptr;
  EXPECT_NO_THROW(read_docket_hit(docket));
  docket["documents"][0]["available"] = nullptr;
  EXPECT_THROW(read_docket_hit(docket), HitFormError);
}

TEST(OpinionTest, TheFirstLongEnoughTextIsChosenAndCleaned) {
  // The first candidate is exactly 20 bytes long with its tags and is passed over, so the text
  // comes from html_lawbox.
  auto text = opinion_text_from_answer(
      "9", json{{"html_with_citations", "<p>fifteen bytes</p>"}, {"html_lawbox", "<p>the long lawbox text of it</p>"},
                {"type", "lead-opinion"}, {"author_str", " <mark>Roberts</mark> "}, {"local_path", "/abs.pdf"}});
  EXPECT_EQ(text.html, "<p>the long lawbox text of it</p>");
  EXPECT_EQ(text.kind, "020lead");
  EXPECT_EQ(text.author, "Roberts");
  EXPECT_FALSE(text.pdf_path);
  auto plain = opinion_text_from_answer("9", json{{"html", "short"}, {"plain_text", "a<b & \"c\" 'd'"}});
  // "short" is passed over in favour of the plain text, although that has just 13 bytes: the
  // minimum for HTML does not apply to it. The text is escaped before it is wrapped in the pre
  // element, and apostrophes stay as they are.
  EXPECT_EQ(plain.html, "<pre class=\"op-plain\">a&lt;b &amp; &quot;c&quot; 'd'</pre>");
  EXPECT_EQ(opinion_text_from_answer("9", json("not an object")).html, "");
}

TEST(OpinionTest, HostileHtmlComesOutInert) {
  struct Case {
    std::string in;
    std::string out;
  };
  // A link that cannot be followed loses its href but keeps its text. Links to opinions become
  // "#cl-" plus the id, and ids and fragment links get the same "op-" prefix, so a footnote link
  // still meets its target. The tbody is added when the table is rebuilt, and rowspan "0" is
  // dropped while colspan "+4" is normalised to "4".
  const Case cases[] = {
      {"<p>a<script>alert(1)</script>b<style>p{}</style></p>", "<p>ab</p>"},
      {"<p onclick=\"x()\" class=\"c\" style=\"s\">t</p>", "<p>t</p>"},
      {"<a href=\"javascript:alert(1)\">x</a><a href=\"data:text/html,x\">y</a>", "<a>x</a><a>y</a>"},
      {"<a href=\"https://evil.example/\">x</a>", "<a>x</a>"},
      {"<iframe><object><iframe>in</iframe></object></iframe>after", "after"},
      {"<object data=\"x\"><embed src=\"y\">t</object>z", "z"},
      {"<a href=\"/opinion/2101733/doe-v-roe/\">Doe</a><a href=\"/opinion/123\">n</a><a href=\"/opinion/abc/\">l</a>",
       "<a href=\"#cl-2101733\">Doe</a><a href=\"#cl-123\">n</a><a>l</a>"},
      {"<p id=\"fn1\"><a href=\"#fn1\">1</a><a href=\"#a b\">2</a></p>", "<p id=\"op-fn1\"><a href=\"#op-fn1\">1</a><a>2</a></p>"},
      {"<table><tr><td colspan=\"+4\" rowspan=\"0\">c</td></tr></table>",
       "<table><tbody><tr><td colspan=\"4\">c</td></tr></tbody></table>"},
      {"<font>kept text</font><!-- gone -->", "kept text"},
      {"<svg><script>x</script><a href=\"/opinion/1/\">s</a></svg>", "s"},
  };
  for (const auto& c : cases) {
    // Some inputs are too short to be chosen as the opinion's text, so a comment is appended.
    // Comments are removed from the output, so the expected text does not show it.
    EXPECT_EQ(opinion_text_from_answer("1", json{{"html", c.in + "<!-- padding to pass twenty bytes -->"}}).html, c.out)
        << c.in;
  }
  // Nesting far deeper than any page keeps its text and leaves nothing unclosed.
  std::string deep;
  // One call per nesting level would need 100,000 stack frames here. Keep the tree walk, and the
  // freeing of the tree, within a bounded depth.
  for (int i = 0; i < 100000; ++i) deep += "<div>";
  deep += "core";
  std::string html = opinion_text_from_answer("1", json{{"html", deep}}).html;
  EXPECT_NE(html.find("core"), std::string::npos);
  EXPECT_EQ(html.find("<script"), std::string::npos);
}

TEST(OpinionTest, TheCacheKeepsTheLastFortyByExactId) {
  OpinionCache cache;
  // Ids 0 to 40 make 41 entries for 40 places, and the oldest one goes.
  for (int i = 0; i < 41; ++i) cache.insert(OpinionText{std::to_string(i), "", {}, "h", {}});
  EXPECT_EQ(cache.size(), 40u);
  EXPECT_FALSE(cache.find("0"));
  EXPECT_TRUE(cache.find("40"));
  cache.insert(OpinionText{"0123", "", {}, "zero", {}});
  // Ids are compared as text, so "0123" and "123" are different keys even though their numbers are
  // equal. The first operand guards the dereference when nothing is found.
  EXPECT_FALSE(cache.find("123") && cache.find("123")->html == "zero");
  EXPECT_EQ(cache.find("0123")->html, "zero");
}

TEST(ClusterTest, TheClusterAndItsDocketMakeAHit) {
  json cluster = json::parse(R"({"docket": "https://x/api/rest/v4/dockets/4214664/", "case_name": " ",
    "case_name_full": "<mark>Full</mark> name", "citations": [{"volume": 410, "reporter": "U.S.", "page": "113"}, {"volume": 1, "reporter": "X"}],
    "citation_count": "12", "date_filed": "1973-01-22T00:00:00Z", "absolute_url": "/opinion/1/roe/",
    "sub_opinions": ["https://x/api/rest/v4/opinions/77/", 5, "https://x/api/rest/v4/opinions/abc/"]})");
  // The docket is given as an address, and its id is the path segment after "dockets"; a plain
  // docket_id is read as well, as text or number.
  EXPECT_EQ(cluster_docket_id(cluster), "4214664");
  EXPECT_FALSE(cluster_docket_id(json{{"docket_id", "1234567890123"}}));
  EXPECT_EQ(cluster_docket_id(json{{"docket_id", 55}}), "55");
  json docket = json{{"court", "https://x/api/rest/v4/courts/scotus/"}, {"docket_number", "71-18"}};
  auto hit = cluster_hit("9", cluster, &docket);
  EXPECT_EQ(hit.case_name, "Full name");
  EXPECT_EQ(hit.court_id, "scotus");
  // The docket names its court by address alone. The id comes from that address and the full name
  // from the program's own court list.
  EXPECT_EQ(hit.court, "Supreme Court of the United States");
  EXPECT_EQ(hit.docket_number, "71-18");
  // A citation needs volume, reporter and page. The second entry has no page and is left out
  // instead of being shown half finished.
  EXPECT_EQ(hit.citations, std::vector<std::string>{"410 U.S. 113"});
  EXPECT_EQ(hit.cite_count, 12);
  EXPECT_EQ(hit.date_filed, "1973-01-22");
  // The number 5 and the address ending in "abc" give no id, so one opinion of three remains.
  ASSERT_EQ(hit.opinions.size(), 1u);
  EXPECT_EQ(hit.opinions[0], (OpinionRef{"77", "", {}}));
  auto alone = cluster_hit("9", json::object(), nullptr);
  EXPECT_EQ(alone.case_name, kNoCaseName);
  EXPECT_EQ(alone.court, "");
  // A court that is not in the list is shown by its id. The assignment yields docket itself, so
  // the pointer passed is to a variable that outlives the call.
  EXPECT_EQ(cluster_hit("9", json::object(), &(docket = json{{"court_id", "nocourt"}})).court, "nocourt");
  EXPECT_EQ(url_id_after("https://x/dockets//", "dockets"), std::nullopt);
}

TEST(UsageTest, UserRowsAreAnsweredAndTheSmallestPerMinuteLimitIsTaken) {
  json answer = json::parse(R"({"current_usage": [
    {"scope": "user", "rate": "30/min", "used": "4", "limit": 40, "remaining": 36, "window_seconds": 60, "reset_at": "  "},
    {"scope": "user", "used": 7.5, "limit": 25, "window_seconds": 60},
    {"scope": "user", "limit": 5, "window_seconds": 3600},
    {"scope": "anon", "limit": 1, "window_seconds": 60}, "x"], "membership": {"level": 3}})");
  auto usage = read_usage(answer);
  // The "anon" row and the bare text "x" are skipped, which leaves the three user rows.
  ASSERT_EQ(usage.rows.size(), 3u);
  EXPECT_EQ(usage.rows[0].used, 4);
  EXPECT_FALSE(usage.rows[0].reset_at);
  EXPECT_EQ(usage.rows[1].rate, "");
  EXPECT_EQ(usage.rows[1].used, 0);
  EXPECT_EQ(usage.membership, "3");
  // Limits count when their window is 60 s: 40 and 25 are compared, and the 5 per 3600 s is
  // ignored although it is smaller.
  EXPECT_EQ(per_minute_limit(usage.rows), 25u);
  // A limit of 500 is capped at 60, and limits of zero or less are skipped, so with no usable row
  // there is no value.
  EXPECT_EQ(per_minute_limit({UsageRow{"", 0, 500, 0, 60, {}}}), 60u);
  EXPECT_FALSE(per_minute_limit({UsageRow{"", 0, 0, 0, 60, {}}, UsageRow{"", 0, -3, 0, 60, {}}}));
  EXPECT_FALSE(read_usage(json{{"membership", "free"}}).membership);
}

TEST(FileNameTest, TitlesBecomeSafeFileNames) {
  // Characters that file names cannot hold become spaces, runs of spaces shrink to one, and dots
  // at the end go. "Smith/Jones: order" thus loses its slash and colon, and "../../etc/passwd"
  // stays one name without separators. A title is cut to 90 characters before ".pdf" is added, and
  // one with nothing left gets the fixed name.
  const std::pair<std::string, std::string> cases[] = {
      {"Roe v. Wade, 410 U.S. 113", "Roe v. Wade, 410 U.S. 113.pdf"},
      {"Smith/Jones: order", "Smith Jones order.pdf"},
      {"In re Estate of X...", "In re Estate of X.pdf"},
      {"Pe\xC3\xB1" "a v. Garc\xC3\xAD" "a", "Pe\xC3\xB1" "a v. Garc\xC3\xAD" "a.pdf"},
      {"", "documento.pdf"},
      {"/:*?", "documento.pdf"},
      {"...", "documento.pdf"},
      {"../../etc/passwd", ".. .. etc passwd.pdf"},
      {std::string(120, 'a'), std::string(90, 'a') + ".pdf"},
  };
  for (const auto& [title, name] : cases) EXPECT_EQ(pdf_file_name(title), name) << title;
}

TEST(CourtsTest, TheCatalogueGroupsAndOrdersTheProgramsCourtList) {
  const auto& catalogue = court_catalogue();
  // 56 groups come first in order of name, then "federal" and "other", which hold their places at
  // the end whatever their names.
  ASSERT_EQ(catalogue.size(), 58u);
  EXPECT_EQ(catalogue.front().key, "Alabama");
  EXPECT_EQ(catalogue[2].key, "American Samoa");
  EXPECT_EQ(catalogue[56].key, "federal");
  EXPECT_EQ(catalogue[57].key, "other");
  EXPECT_EQ(catalogue[56].courts.size(), 20u);
  EXPECT_EQ(catalogue[56].courts.front().id, "scotus");
  EXPECT_EQ(catalogue[57].courts.size(), 73u);
  // Returns a copy. For an unknown key it records a failure and hands back an empty group, so the
  // test runs on to its other checks.
  auto group = [&](const std::string& key) {
    for (const auto& g : catalogue) {
      if (g.key == key) return g;
    }
    ADD_FAILURE() << key;
    return CourtGroup{};
  };
  std::vector<std::string> alaska, pr;
  // The loop may run over a member of the returned temporary, because binding that member keeps
  // the whole group alive until the loop ends.
  for (const auto& c : group("Alaska").courts) alaska.push_back(c.id + " " + c.level);
  for (const auto& c : group("Puerto Rico").courts) pr.push_back(c.id + " " + c.level);
  // Courts within a group run by level: supreme, appellate, district, bankruptcy, trial.
  EXPECT_EQ(alaska, (std::vector<std::string>{"alaska supreme", "alaskactapp appellate", "akd district", "akb bankruptcy",
                                              "akdistct trial", "aksuperct trial"}));
  EXPECT_EQ(pr, (std::vector<std::string>{"prsupreme supreme", "ca1 appellate", "prapp appellate", "prd district",
                                          "prb bankruptcy"}));
  EXPECT_EQ(group("District of Columbia").kind, "state");
  EXPECT_EQ(court_catalogue_json(catalogue).dump(), court_catalogue_json(build_court_catalogue(court_list())).dump());
  // By default the JSON library keeps the last of two equal keys without a word, so refusing them
  // takes a check of its own.
  EXPECT_THROW(parse_court_list(R"([{"id":"a","id":"b","name":"n"}])"), std::runtime_error);
  EXPECT_THROW(parse_court_list(R"([{"id":"a"}])"), std::runtime_error);
  auto one = parse_court_list(R"([{"id":"a","name":"n"}])");
  EXPECT_FALSE(one[0].current);
  EXPECT_EQ(build_court_catalogue(one).front().courts.front().level, "other");
}

TEST(ResearchSearchQuery, TheAddressOfTheExamples) {
  SearchParams p;
  p.kind = SearchKind::Opinions;
  p.q = " theft ";
  p.categories = {"felony", "no_such"};
  p.courts = {"ca1", "scotus"};
  p.filed_after = "2020-01-31";
  p.order = SearchOrder::Newest;
  // "no_such" matches no category and adds nothing. Typed text and category terms each get
  // parentheses, so that AND joins the two groups and not just the terms next to it.
  EXPECT_EQ(build_search_query("https://www.courtlistener.com", p),
            "https://www.courtlistener.com/api/rest/v4/search/?type=o&q=%28theft%29+AND+%28felony+OR+%22delito+grave%22+OR+"
            "%22delitos+graves%22%29&court=ca1+scotus&filed_after=2020-01-31&order_by=dateFiled+desc&highlight=on");
  SearchParams empty;
  empty.q = "   ";
  empty.categories = {"nothing"};
  // With blank text and no known category there is no q parameter at all, rather than an empty
  // one.
  EXPECT_EQ(build_search_query("https://s", empty), "https://s/api/rest/v4/search/?type=o&order_by=score+desc&highlight=on");
  EXPECT_EQ(form_encode("a b*-._~\xC3\xA9"), "a+b*-._%7E%C3%A9");
  EXPECT_THROW(build_search_query("not a url", empty), AppError);
}

}  // namespace
}  // namespace pendrel::research
