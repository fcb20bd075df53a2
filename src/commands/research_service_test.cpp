// The research client's commands against the loopback stand-in of the case-law service.
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_test_fixture.h"
#include "core/util/app_error.h"
#include "core/settings/app_settings.h"
#include "core/util/ids.h"
#include "testing/research_fake.h"

namespace pendrel::commands {
namespace {

using json = nlohmann::ordered_json;
using Body = nlohmann::json;
using namespace std::chrono_literals;
using testing::ResearchFake;

// Runs the commands inside the test process, with the research service of the fixture's Services
// pointed at a local fake. The store is open from the start, but there is no token and no archive:
// a test calls save_token or make_archive for what it needs.
class ResearchServiceCommands : public test_support::CommandTest {
 protected:
  ResearchServiceCommands() {
    auto options = http::research_client_options("1.1.1", {"127.0.0.1", "127.0.0.2"});
    // The program's own limit: a loaded machine with the sanitizers takes well over five seconds
    // to send a 15 MiB answer over loopback. Downloads have no total limit.
    options.total_timeout = 60s;
    // The stand-in serves plain http on this computer.
    options.redirects.allow_plain_http = true;
    research::service(*services_).site = fake_.site();
    research::service(*services_).storage = fake_.storage();
    research::service(*services_).client = std::make_shared<http::Client>(options);
    // The window is tested with a clock of its own; here it never holds a request back.
    research::service(*services_).limiter->set_limit(60);
    open_store();
  }

  void save_token(const std::string& token = "tok123") { ok("save_research_token", {{"token", token}}); }

  // A live archive with one case, and the work session open on it.
  void make_archive() {
    // The rows are written directly rather than through commands. The guard is held to the end
    // because `db` refers into the locked state.
    auto guard = services_->state.lock();
    db::Db& db = guard->open_db->db;
    archive_ = util::new_id();
    case_ = util::new_id();
    // This case belongs to the second archive, so tests can pass a case that exists but does not
    // fit the archive.
    other_case_ = util::new_id();
    std::string other_archive = util::new_id();
    std::string session = util::new_id();
    const std::string at = "2026-01-01T00:00:00Z";
    // Both archives are inserted before the cases and the session that name them.
    for (const auto& id : {archive_, other_archive}) {
      db.prepare("INSERT INTO archive (id, kind, display_name, created_at, updated_at) VALUES (?1, 'person', 'A', ?2, ?2)")
          .bind_all(id, at)
          .run();
    }
    db.prepare("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
               "VALUES (?1, ?2, 1, 'Case', '2026-01-01', ?3, ?3)")
        .bind_all(case_, archive_, at)
        .run();
    db.prepare("INSERT INTO legal_case (id, archive_id, number, title, opened_on, created_at, updated_at) "
               "VALUES (?1, ?2, 1, 'Other', '2026-01-01', ?3, ?3)")
        .bind_all(other_case_, other_archive, at)
        .run();
    db.prepare("INSERT INTO session (id, archive_id, opened_at, last_heartbeat_at) VALUES (?1, ?2, ?3, ?3)")
        .bind_all(session, archive_, at)
        .run();
    // The session row alone does not make the session current; the state must hold its id too. A
    // restart loses that, which the PDF test relies on.
    guard->open_session_id = session;
  }

  // Counts the direct entries of the download folder. A folder that was never made counts as zero,
  // so the result means the same before and after the first download.
  std::size_t tmp_entries() {
    std::filesystem::path root = dir_.path() / "tmp" / "research-downloads";
    if (!std::filesystem::exists(root)) return 0;
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(root), {}));
  }
  std::int64_t attachment_rows() {
    auto guard = services_->state.lock();
    auto stmt = guard->open_db->db.prepare("SELECT count(*) FROM attachment");
    stmt.step();
    return stmt.column_int64(0);
  }
  std::size_t vault_files() {
    std::filesystem::path vault = dir_.path() / "vault";
    if (!std::filesystem::exists(vault)) return 0;
    std::size_t n = 0;
    // The bool adds one for a regular file and nothing for a directory.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(vault)) n += entry.is_regular_file();
    return n;
  }

  ResearchFake fake_;
  std::string archive_, case_, other_case_;
};

// The steps share one store, so each starts from the token the previous step left.
TEST_F(ResearchServiceCommands, TheTokenIsStoredTrimmedAndOnlyItsHintIsAnswered) {
  EXPECT_EQ(ok("research_settings"), json::parse(R"({"has_token":false,"token_hint":null})"));
  // 2000 characters are over the limit for `q`, yet the token is loaded before the query is built,
  // so its absence is what gets reported.
  EXPECT_EQ(error("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}, {"q", std::string(2000, 'q')}}}})["code"],
            "source_auth") << "without a token, even a search that fails its checks";
  // Trimming leaves abcdef12345, whose last four characters make the hint 2345.
  ok("save_research_token", {{"token", " \tabcdef12345 \n"}});
  EXPECT_EQ(ok("research_settings"), json::parse(R"({"has_token":true,"token_hint":"\u20262345"})"));
  // A token shorter than four characters appears whole after the ellipsis.
  ok("save_research_token", {{"token", "abc"}});
  EXPECT_EQ(ok("research_settings")["token_hint"], "\u2026abc");
  // A hyphen, an inner space, a letter outside ASCII and one character too many. The literal is
  // split before the last `a` because that letter would otherwise be read as another digit of the
  // hex escape.
  for (const std::string& bad : std::vector<std::string>{"ab-c", "a b", "pe\xC3\xB1" "a", std::string(201, 'a')}) {
    EXPECT_EQ(error("save_research_token", {{"token", bad}})["message"], "invalid input: invalid token") << bad;
  }
  EXPECT_EQ(ok("research_settings")["token_hint"], "\u2026abc") << "a refused token leaves the old one";
  // Two hundred characters is the longest token accepted, and it gives the null in the next step
  // something to clear.
  ok("save_research_token", {{"token", std::string(200, 'a')}});
  ok("save_research_token", {{"token", nullptr}});
  EXPECT_EQ(ok("research_settings")["has_token"], false);
  ok("save_research_token", {{"token", "   "}});
  EXPECT_EQ(ok("research_settings")["has_token"], false);
  // A number fails while the arguments are read, so it comes back as a refusal that names the
  // argument and not as an error with a code.
  EXPECT_THAT(refusal("save_research_token", {{"token", 5}}), ::testing::HasSubstr("token"));
}

TEST_F(ResearchServiceCommands, AStoredTokenThatCouldNotBeSavedCountsAsNone) {
  // As a synced settings row from another computer or an older version could hold it.
  for (const std::string& stored : {std::string("abc\r\nX-Injected: 1"), std::string("abc def"), std::string(201, 'a')}) {
    SCOPED_TRACE(stored);
    {
      auto guard = services_->state.lock();
      // Written straight into the settings table, past the check made when saving, so the test
      // covers the check made when the token is read.
      settings::write_app_setting(guard->open_db->db, "research.courtlistener_token", stored, "2026-01-01T00:00:00Z");
    }
    // Cleared in each round so that the count of zero speaks for this stored value alone.
    fake_.clear_requests();
    EXPECT_EQ(ok("research_settings")["has_token"], false);
    EXPECT_EQ(error("research_opinion", {{"id", "1"}})["code"], "source_auth");
    EXPECT_EQ(fake_.requests().size(), 0u);
  }
}

TEST_F(ResearchServiceCommands, SearchSendsEveryParameterAndFollowsTheCursor) {
  save_token();
  json page = ok("research_search", {{"params",
                                      {{"kind", "opinions"},
                                       {"q", "  theft "},
                                       {"case_name", " Marlowe "},
                                       {"docket_number", "20-1187"},
                                       {"citation", "987 F.3d 412"},
                                       {"courts", {"ca1", "scotus"}},
                                       {"categories", {"felony", "no_such"}},
                                       {"filed_after", " 2020-01-31 "},
                                       {"filed_before", "2021-3-4"},
                                       {"order", "most_cited"}}}});
  // The fake keeps its requests in order, so the last one is the search just made.
  auto sent = fake_.requests().back();
  EXPECT_EQ(sent.authorization, "Token tok123");
  EXPECT_EQ(sent.accept, "application/json");
  // Shows how the query is put together: `q` is trimmed and bracketed, then joined by AND to the
  // words of `felony`, while the unknown category adds nothing. The two courts share one parameter
  // separated by a space, written as `+`, and surrounding blanks are gone from the case name and
  // the date.
  EXPECT_EQ(sent.target,
            "/api/rest/v4/search/?type=o&q=%28theft%29+AND+%28felony+OR+%22delito+grave%22+OR+%22delitos+graves%22%29"
            "&case_name=Marlowe&docket_number=20-1187&citation=987+F.3d+412&court=ca1+scotus&filed_after=2020-01-31"
            "&filed_before=2021-3-4&order_by=citeCount+desc&highlight=on");
  // The service counts three matches in total and this page holds two; the third comes with the
  // next page.
  EXPECT_EQ(page["count"], 3);
  EXPECT_EQ(page["kind"], "opinions");
  ASSERT_EQ(page["results"].size(), 2u);
  json first = page["results"][0];
  EXPECT_EQ(first["cluster_id"], "7203318");
  EXPECT_EQ(first["case_name"], "Marlowe v. Tessarine Holdings, LLC") << "highlights leave display texts";
  EXPECT_EQ(first["snippet"], "the complaint never alleges <mark>theft</mark> ") << "snippets keep them";
  EXPECT_EQ(first["opinions"][0]["kind"], "020lead");
  std::vector<std::string> keys;
  // The answer keeps its keys in the order they were written, so this pins that order and not just
  // the set of names.
  for (const auto& [k, v] : page.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"count", "next", "kind", "results"}));

  // This `q` would be refused in a new search. It passes here because a request with a cursor does
  // not build a query from the other fields.
  json next = ok("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}, {"q", std::string(2000, 'q')},
                                                 {"cursor", page["next"]}}}});
  EXPECT_EQ(next["next"], nullptr);
  EXPECT_EQ(next["results"][0]["cluster_id"], "7203320");
  EXPECT_EQ(fake_.requests().back().query.at("cursor"), "cz0xNy40MDIx");

  // A docket search drops what does not apply to it: the citation is not sent, and `least_cited`
  // falls back to ordering by score. With no `q`, the words of the category stand alone in the
  // query.
  json recap = ok("research_search", {{"params", {{"kind", "recap"}, {"categories", {"drugs"}}, {"order", "least_cited"}, {"citation", "x"}}}});
  EXPECT_EQ(fake_.requests().back().target,
            "/api/rest/v4/search/?type=r&q=%28%22controlled+substance%22+OR+narcotics+OR+%22sustancias+controladas%22+OR+"
            "%22Ley+4%22%29&order_by=score+desc&highlight=on");
  json docket = recap["results"][0];
  EXPECT_EQ(docket["docket_id"], "4214664");
  EXPECT_EQ(docket["more_docs"], true);
  EXPECT_EQ(docket["assigned_to"], "Rivera Col\u00f3n");
  EXPECT_EQ(docket["documents"][0]["description"], "Complaint");
  EXPECT_EQ(docket["documents"][0]["available"], true);
}

TEST_F(ResearchServiceCommands, SearchChecksComeBeforeAnythingIsSent) {
  save_token();
  fake_.clear_requests();
  struct Case {
    Body params;
    std::string message;
  };
  // Starts from valid params and lets the extra fields overwrite them, so a case breaks the rule
  // it names and nothing else.
  auto base = [](Body extra) {
    Body p = {{"kind", "opinions"}, {"order", "relevance"}};
    p.update(extra);
    return p;
  };
  // Most sizes are one past a limit: 1001 characters, 601 courts, 61 categories, a court of 21
  // letters. 2021 has no 29 February, and the 13 characters of the other date fail on length
  // before the date is judged. In the long case each field is within its own limit, but 600 courts
  // of 20 letters with their separators make 12,599 characters, and 1000 more from `q` make the
  // address too long. The cursors are empty, on another host, with a blank, and with a parent step
  // in the path.
  const Case cases[] = {
      {base({{"q", std::string(1001, 'q')}}), "search is too long"},
      {base({{"courts", Body(601, "ca1")}}), "search is too long"},
      {base({{"categories", Body(61, "felony")}}), "search is too long"},
      {base({{"courts", {"ca1 "}}}), "invalid court"},
      {base({{"courts", {""}}}), "invalid court"},
      {base({{"courts", {std::string(21, 'a')}}}), "invalid court"},
      {base({{"case_name", std::string(301, 'a')}}), "search text is too long"},
      {base({{"kind", "recap"}, {"citation", std::string(101, 'c')}}), "search text is too long"},
      {base({{"filed_after", "2021-02-29"}}), "invalid date"},
      {base({{"filed_before", "2021-03-04T10"}}), "search text is too long"},
      {base({{"q", std::string(1000, 'a') + ""}, {"courts", Body(600, "abcdefghijklmnopqrst")}}), "unexpected URL"},
      {base({{"cursor", ""}}), "unexpected URL"},
      {base({{"cursor", "http://127.0.0.3:1/api/rest/v4/search/"}}), "unexpected URL"},
      {base({{"cursor", fake_.site() + "/api/rest/v4/search/?cursor=a b"}}), "unexpected URL"},
      {base({{"cursor", fake_.site() + "/api/rest/v4/../search/"}}), "unexpected URL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error("research_search", {{"params", c.params}})["message"], "invalid input: " + c.message) << c.params.dump().substr(0, 200);
  }
  // Checked once after the loop, so it covers every case of the table.
  EXPECT_EQ(fake_.requests().size(), 0u);
  // Exactly at the limits, and dates given loosely, pass.
  ok("research_search", {{"params", base({{"q", std::string(1000, 'a')}, {"filed_after", "   "}, {"categories", Body(60, "x")}})}});
  // These fail on their shape: no `kind`, an unknown `kind`, and a null for `q` and for `courts`,
  // neither of which may be null although the optional texts may. Being argument errors, they are
  // refusals that name `params`.
  for (const auto& bad : {Body{{"order", "newest"}}, Body{{"kind", "cases"}, {"order", "newest"}},
                          Body{{"kind", "recap"}, {"order", "newest"}, {"q", nullptr}},
                          Body{{"kind", "recap"}, {"order", "newest"}, {"courts", nullptr}}}) {
    EXPECT_THAT(refusal("research_search", {{"params", bad}}), ::testing::HasSubstr("params")) << bad.dump();
  }
}

TEST_F(ResearchServiceCommands, ServiceErrorsMapToTheirCodesAndA429PausesTheWindowedRequests) {
  save_token();
  const std::string search = "/api/rest/v4/search/";
  struct Case {
    int status;
    std::string body;
    std::string code;
    std::string message;
    Body detail;
  };
  // The service's own `detail` is trimmed and handed on for the 401. A 403 with a page that is not
  // JSON has none, but keeps the same code. For a 500 the detail goes into the message instead,
  // even when it is the number 42, and a 200 that does not parse counts as a service error.
  const Case cases[] = {
      {401, R"({"detail":"  Invalid token.  "})", "source_auth", "the research service rejected the access token", "Invalid token."},
      {403, "<html>", "source_auth", "the research service rejected the access token", nullptr},
      {404, R"({"detail":"gone"})", "not_found", "research source not found", nullptr},
      {500, R"({"detail":42})", "source", "the research service answered with an error: HTTP 500: 42", nullptr},
      {503, "", "source", "the research service answered with an error: HTTP 503", nullptr},
      {200, "{not json", "source", "the research service answered with an error: unreadable response", nullptr},
  };
  for (const auto& c : cases) {
    // Each call replaces the answer set for this path before.
    fake_.on_site(search, {c.status, c.body});
    json e = error("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}}}});
    EXPECT_EQ(e["code"], c.code) << c.status;
    EXPECT_EQ(e["message"], c.message) << c.status;
    EXPECT_EQ(e["detail"], c.detail) << c.status;
  }
  // A JSON answer of exactly 15 MiB is read; one byte more is refused.
  const std::size_t cap = 15 * 1024 * 1024;
  // (Padded with white space, which costs the parser next to nothing.)
  fake_.on_site(search, {200, R"({"results":[])" + std::string(cap - 14, ' ') + "}"});
  EXPECT_EQ(ok("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}}}})["results"], json::array());
  // The text before the padding is 13 characters and the closing brace is one. Padding of cap - 14
  // therefore filled the cap exactly, and cap - 13 goes one byte over.
  fake_.on_site(search, {200, R"({"results":[])" + std::string(cap - 13, ' ') + "}"});
  EXPECT_EQ(error("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}}}})["message"],
            "the research service answered with an error: response too large");
  // This answer starts the pause that the rest of the test depends on.
  fake_.on_site(search, {429, R"({"detail":"Request was throttled."})", "application/json", {{"Retry-After", "120"}}});
  json limited = error("research_search", {{"params", {{"kind", "opinions"}, {"order", "newest"}}}});
  EXPECT_EQ(limited["code"], "rate_limited");
  EXPECT_EQ(limited["retry_after"], 120);
  EXPECT_EQ(limited["detail"], "Request was throttled.");
  fake_.clear_requests();
  json paused = error("research_opinion", {{"id", "1"}});
  EXPECT_EQ(paused["code"], "rate_limited");
  // The remaining wait is counted from the 429, so two seconds are allowed for the time the test
  // has taken since. There is no detail because this refusal is made locally, without an answer
  // from the service.
  EXPECT_THAT(paused["retry_after"].get<int>(), ::testing::AllOf(::testing::Ge(118), ::testing::Le(120)));
  EXPECT_EQ(paused["detail"], nullptr);
  EXPECT_EQ(fake_.requests().size(), 0u) << "nothing is sent while paused";
  // Usage still goes out, reports the pause, and takes the service's per-minute limit.
  json usage = ok("research_usage");
  EXPECT_EQ(usage["rows"].size(), 2u);
  EXPECT_EQ(usage["rows"][1]["used"], 12);
  EXPECT_EQ(usage["membership"], "free");
  EXPECT_THAT(usage["paused_for"].get<int>(), ::testing::AllOf(::testing::Ge(118), ::testing::Le(120)));
  // The fixture set 60; the 30 was taken from the usage answer just read.
  EXPECT_EQ(research::service(*services_).limiter->limit(), 30u);
  // A refusal of usage pauses only usage.
  fake_.on_site("/api/rest/v4/api-usage/", {429, "{}", "application/json", {{"Retry-After", "soon"}}});
  // `soon` is not a number of seconds, so the wait falls back to 60.
  EXPECT_EQ(error("research_usage")["retry_after"], 60);
  EXPECT_EQ(error("research_usage")["code"], "rate_limited");
  EXPECT_THAT(research::service(*services_).limiter->paused_for(research::Limiter::Clock::now()).value_or(0), ::testing::Le(120u))
      << "the usage refusal did not lengthen the search pause";
}

TEST_F(ResearchServiceCommands, OnlyTheUsageAddressItselfPassesAPause) {
  save_token();
  // The pause is set on the limiter directly, so no 429 has to be served first.
  research::service(*services_).limiter->pause(research::Limiter::Clock::now(), 120);
  fake_.clear_requests();
  // A search page whose cursor happens to hold the usage path is an ordinary windowed request.
  Body params = {{"kind", "opinions"}, {"order", "newest"},
                 {"cursor", fake_.site() + "/api/rest/v4/search/?cursor=x/api-usage/y"}};
  EXPECT_EQ(error("research_search", {{"params", params}})["code"], "rate_limited");
  EXPECT_EQ(fake_.requests().size(), 0u);
  // Sent while the same pause is still running, in contrast to the search above.
  ok("research_usage");
  EXPECT_EQ(fake_.count("site", "/api/rest/v4/api-usage/"), 1u);
}

// `text` compressed as one gzip stream, made piece by piece.
std::string gzip_of(const std::string& head, std::size_t spaces) {
  z_stream z{};
  // Adding 16 to the window bits makes zlib write a gzip header and trailer instead of its own
  // format, which is what the Content-Encoding header promises.
  EXPECT_EQ(deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out;
  // One block of 1 MiB is fed again and again, so the full 256 MiB never stand in memory.
  std::string block(1 << 20, ' ');
  auto feed = [&](const std::string& in, int flush) {
    // zlib's input pointer is not const by default, though deflate just reads from it; hence the
    // cast.
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    char buffer[1 << 16];
    // A completely filled buffer means deflate may hold more output, so it is called again until
    // some room is left.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  // The last round shrinks the block to what is left. For 1.5 MiB, one full block leaves 0.5 MiB;
  // the block is cut to that size, and the step, evaluated after the body, brings `left` to
  // exactly zero.
  for (std::size_t left = spaces; left > 0; left -= std::min(left, block.size())) {
    if (left < block.size()) block.resize(left);
    feed(block, Z_NO_FLUSH);
  }
  // The finishing call has no input of its own. It writes out what deflate still holds and the
  // gzip trailer; without it the stream would be cut short.
  feed(std::string(), Z_FINISH);
  deflateEnd(&z);
  return out;
}

// An error answer is read up to its cap and no further, counted in the bytes the client
// received: one that would go on for 400 MiB, and a small gzip body that inflates to 256 MiB.
TEST_F(ResearchServiceCommands, ErrorAnswersAreReadOnlyUpToTheirCap) {
  // No token is saved, since attaching a PDF does not use one.
  make_archive();
  const std::string head = R"({"detail":"quota"})";
  // No length is announced, so the size cannot be known from the headers and the reading itself
  // has to stop.
  fake_.stream_on_storage("/refused.pdf", {.size = 400u * 1024 * 1024, .announce_length = false, .piece = 64 * 1024,
                                           .head = head + std::string(9000, ' '), .status = 500});
  const std::string bomb = gzip_of(head, 256u * 1024 * 1024);
  // Confirms the premise of the second case: the body is small as sent, and its size lies in what
  // it inflates to.
  ASSERT_LT(bomb.size(), 1024u * 1024);
  fake_.on_storage("/bomb.pdf", {.status = 500, .body = bomb, .content_type = "application/octet-stream",
                                 .headers = {{"Content-Encoding", "gzip"}}});
  for (const char* path : {"refused.pdf", "bomb.pdf"}) {
    SCOPED_TRACE(path);
    // The counter runs over the whole life of the client, so the difference is taken for each
    // path.
    const std::uint64_t before = research::service(*services_).client->body_bytes_received();
    // The detail stands at the very start of both bodies, so it is still reported although the
    // rest is not read.
    EXPECT_EQ(error("research_attach_pdf", {{"archiveId", archive_}, {"path", path}, {"title", "t"}})["message"],
              "the research service answered with an error: HTTP 500: quota");
    // The cap (64 KiB) and at most one more piece of the transfer.
    EXPECT_LT(research::service(*services_).client->body_bytes_received() - before, 256u * 1024);
  }
}

TEST_F(ResearchServiceCommands, NetworkFailuresNameNoAddress) {
  save_token();
  // Nothing is expected to listen on port 1, so the connection itself fails and no HTTP answer is
  // involved.
  research::service(*services_).site = "http://127.0.0.1:1";
  json e = error("research_opinion", {{"id", "1"}});
  EXPECT_EQ(e["code"], "network");
  EXPECT_EQ(e["message"].get<std::string>().find("127.0.0.1"), std::string::npos) << e["message"];
}

TEST_F(ResearchServiceCommands, APdfThatTricklesEndsBelowTheMinimumRate) {
  make_archive();
  research::service(*services_).pdf_rate = http::MinRate{1024, 300ms};
  // About 20 bytes a second, for ten minutes.
  fake_.stream_on_storage("/slow.pdf", {.size = 12'000, .announce_length = true, .piece = 2, .pause_per_piece = 100ms});
  // At 2 bytes every 100 ms the 12,000 bytes would need 600 seconds, so the failure comes from the
  // minimum rate and not from the end of the file.
  json e = error("research_attach_pdf", {{"archiveId", archive_}, {"path", "slow.pdf"}, {"title", "t"}});
  EXPECT_EQ(e["code"], "network");
  // What had arrived by then is removed together with its folder.
  EXPECT_EQ(tmp_entries(), 0u);
}

// The three redirect cases and the stalled answer use different opinion ids, because a text read
// once would be answered from the cache.
TEST_F(ResearchServiceCommands, RedirectsStayOnTheServicesHostsAndTheTokenNeverLeavesTheSite) {
  save_token();
  // To the storage host: followed, without the token.
  fake_.on_site("/api/rest/v4/opinions/5/", {302, "", "text/plain", {{"Location", fake_.storage() + "/moved/5"}}});
  fake_.on_storage("/moved/5", {200, R"({"plain_text":"moved text"})"});
  // An opinion that has just plain text is wrapped in a `pre` element.
  EXPECT_EQ(ok("research_opinion", {{"id", "5"}})["html"], "<pre class=\"op-plain\">moved text</pre>");
  auto moved = fake_.requests().back();
  EXPECT_EQ(moved.server, "storage");
  // The first request of this command carried the token; the one made after the redirect must not.
  EXPECT_FALSE(moved.authorization);
  // To a foreign host: not followed, and nothing reaches it.
  fake_.on_site("/api/rest/v4/opinions/6/", {301, "", "text/plain", {{"Location", fake_.foreign() + "/steal"}}});
  // A redirect that is not followed is treated as the answer, so its status appears in the
  // message.
  EXPECT_EQ(error("research_opinion", {{"id", "6"}})["message"], "the research service answered with an error: HTTP 301");
  EXPECT_EQ(fake_.count("foreign", "/"), 0u);
  // A chain longer than four addresses stops.
  for (int i = 1; i <= 5; ++i) {
    fake_.on_site("/hop/" + std::to_string(i), {302, "", "text/plain", {{"Location", "/hop/" + std::to_string(i + 1)}}});
  }
  // Opinion 7 leads to hop 1, and each hop to the next. The chain has to be given up before hop 5
  // is asked for, even though every address is on the site itself.
  fake_.on_site("/api/rest/v4/opinions/7/", {302, "", "text/plain", {{"Location", "/hop/1"}}});
  EXPECT_EQ(error("research_opinion", {{"id", "7"}})["code"], "source");
  EXPECT_EQ(fake_.count("site", "/hop/5"), 0u);
  // A stalled answer ends as a network failure once the client's total limit has passed (a short
  // one here, well before the answer would come).
  auto options = http::research_client_options("1.1.1", {"127.0.0.1", "127.0.0.2"});
  options.total_timeout = 1s;
  options.redirects.allow_plain_http = true;
  // Replaces the client for the rest of this test, so this part has to stay last: the limit is now
  // one second.
  research::service(*services_).client = std::make_shared<http::Client>(options);
  // The answer is held back for seven seconds against the limit of one.
  fake_.on_site("/api/rest/v4/opinions/8/", {200, "{}", "application/json", {}, 7s});
  EXPECT_EQ(error("research_opinion", {{"id", "8"}})["code"], "network");
}

TEST_F(ResearchServiceCommands, OpinionsAreCleanedCachedAndClustersFollowTheirDocket) {
  save_token();
  EXPECT_EQ(error("research_opinion", {{"id", "12a"}})["message"], "invalid input: invalid id");
  json text = ok("research_opinion", {{"id", "7188201"}});
  // The footnote's id and the link to it get the same `op-` prefix, so the jump still works inside
  // the text. The link to another decision becomes a `#cl-` anchor with its number, and the last
  // link keeps its text but has lost its target.
  EXPECT_EQ(text["html"],
            "<div><p id=\"op-fn1\">The court held <a href=\"#cl-2101733\">Doe</a> <a href=\"#op-fn1\">1</a> <a>x</a></p></div>");
  EXPECT_EQ(text["kind"], "020lead");
  EXPECT_EQ(text["author"], "Alvarado");
  EXPECT_EQ(text["pdf_path"], "pdf/2021/03/04/marlowe.pdf");
  ok("research_opinion", {{"id", "7188201"}});
  EXPECT_EQ(fake_.count("site", "/api/rest/v4/opinions/7188201/"), 1u) << "the second read comes from the cache";

  // Court and docket number are taken from the docket, which is a second request; citations and
  // opinions come with the cluster.
  json hit = ok("research_cluster", {{"id", "7203318"}});
  EXPECT_EQ(hit["court_id"], "ca1");
  EXPECT_EQ(hit["court"], "Court of Appeals for the First Circuit");
  EXPECT_EQ(hit["docket_number"], "20-1187");
  EXPECT_EQ(hit["citations"], json::array({"987 F.3d 412"}));
  EXPECT_EQ(hit["opinions"].size(), 2u);
  EXPECT_EQ(hit["snippet"], "");
  // The same cluster now gives a different hit, so the docket is asked for again and not
  // remembered. The failed docket costs the court and the number, but not the command.
  fake_.on_site("/api/rest/v4/dockets/59104412/", {404, "{}"});
  json alone = ok("research_cluster", {{"id", "7203318"}});
  EXPECT_EQ(alone["court_id"], "");
  EXPECT_EQ(alone["docket_number"], nullptr);
}

TEST_F(ResearchServiceCommands, SavedOpinionsAndDocketsLandInTheCase) {
  save_token();
  make_archive();
  json hit = ok("research_cluster", {{"id", "7203318"}});
  // An address that is not the service's own, put into an otherwise real hit.
  hit["url"] = "https://evil.example/x";
  json saved = ok("research_save_opinion", {{"archiveId", archive_}, {"caseId", case_}, {"hit", hit}});
  EXPECT_EQ(saved["kind"], "opinion");
  EXPECT_EQ(saved["source_id"], "7203318");
  EXPECT_EQ(saved["case_id"], case_);
  EXPECT_EQ(saved["citation"], "987 F.3d 412");
  // The item's own address is left empty, while the hit kept in its content stays as it was
  // passed.
  EXPECT_EQ(saved["url"], nullptr);
  EXPECT_EQ(saved["content"]["hit"]["url"], "https://evil.example/x");
  ASSERT_EQ(saved["content"]["opinions"].size(), 2u);
  EXPECT_EQ(saved["content"]["opinions"][0]["kind"], "020lead");
  // Saving the same cluster into the same case again returns the existing item, and the log still
  // has a single entry.
  json again = ok("research_save_opinion", {{"archiveId", archive_}, {"caseId", case_}, {"hit", hit}});
  EXPECT_EQ(again["id"], saved["id"]);
  EXPECT_EQ(log_entries("research_saved"), 1);

  json too_many = hit;
  // Thirteen copies of one reference; with a count and a value, the JSON constructor makes an
  // array.
  too_many["opinions"] = Body(13, {{"id", "1"}, {"kind", ""}, {"pdf_path", nullptr}});
  EXPECT_EQ(error("research_save_opinion", {{"archiveId", archive_}, {"hit", too_many}})["message"],
            "invalid input: too many opinions");
  // The case exists, but in the second archive, so the error is about the mismatch and not about a
  // missing case.
  EXPECT_EQ(error("research_save_opinion", {{"archiveId", archive_}, {"caseId", other_case_}, {"hit", hit}})["message"],
            "invalid input: case belongs to another archive");
  json bad_ref = hit;
  bad_ref["opinions"].push_back({{"id", "x1"}, {"kind", ""}, {"pdf_path", nullptr}});
  EXPECT_EQ(error("research_save_opinion", {{"archiveId", archive_}, {"hit", bad_ref}})["message"], "invalid input: invalid id");
  // A hit with nothing but its cluster id fails in the argument conversion, so it is a refusal and
  // not an error from the command.
  EXPECT_THAT(refusal("research_save_opinion", {{"archiveId", archive_}, {"hit", {{"cluster_id", "1"}}}}),
              ::testing::HasSubstr("missing field"));

  json page = ok("research_search", {{"params", {{"kind", "recap"}, {"order", "newest"}}}});
  json docket = page["results"][0];
  // Without a case id the docket is saved to the archive alone.
  json saved_docket = ok("research_save_docket", {{"archiveId", archive_}, {"hit", docket}});
  EXPECT_EQ(saved_docket["kind"], "docket");
  EXPECT_EQ(saved_docket["case_id"], nullptr);
  // The docket's address is a path on the service, and it is kept as it came.
  EXPECT_EQ(saved_docket["url"], "/docket/4214664/smith-v-jones/");
  EXPECT_EQ(saved_docket["content"]["hit"]["documents"][0]["pdf_path"], "recap/gov.uscourts.prd.1/gov.uscourts.prd.1.1.0.pdf");
  json many = docket;
  many["documents"] = Body(201, docket["documents"][0]);
  EXPECT_EQ(error("research_save_docket", {{"archiveId", archive_}, {"hit", many}})["message"], "invalid input: too many documents");
  // `many` still has its 201 documents, so this also shows that the id is checked before their
  // number.
  many["docket_id"] = "1234567890123";
  EXPECT_EQ(error("research_save_docket", {{"archiveId", archive_}, {"hit", many}})["message"], "invalid input: invalid id");
  // The opinion saved twice counts once and the docket makes two; none of the refused saves left
  // an item.
  json items = ok("list_research_items", {{"archiveId", archive_}, {"caseFilter", "all"}});
  EXPECT_EQ(items.size(), 2u);
}

TEST_F(ResearchServiceCommands, AttachingASourcePdf) {
  make_archive();
  json attached = ok("research_attach_pdf", {{"archiveId", archive_}, {"caseId", case_}, {"path", "pdf/2021/a.pdf"},
                                             {"title", "Roe v. Wade, 410 U.S. 113"}});
  // The dots and the comma of the title may stay in a file name, so just the extension is added.
  EXPECT_EQ(attached["filename"], "Roe v. Wade, 410 U.S. 113.pdf");
  EXPECT_EQ(attached["kind"], "pdf");
  EXPECT_EQ(attached["mime"], "application/pdf");
  EXPECT_FALSE(fake_.requests().back().authorization);
  EXPECT_EQ(tmp_entries(), 0u);

  struct Refused {
    std::string path;
    std::string message;
  };
  fake_.on_storage("/page.pdf", {200, "<html>not a pdf</html>", "text/html"});
  // Three bytes are too few for the `%PDF` mark, so a body shorter than the mark must be refused
  // too.
  fake_.on_storage("/tiny.pdf", {200, "%PD", "application/pdf"});
  // This one announces 100 MiB and one byte, so it can be refused from its headers. The next
  // announces nothing and runs 64 KiB past the limit, so the excess has to be noticed while the
  // chunks are written.
  fake_.stream_on_storage("/announced.pdf", {100 * 1024 * 1024 + 1, true});
  fake_.stream_on_storage("/endless.pdf", {100 * 1024 * 1024 + 64 * 1024, false, 1024 * 1024});
  // The first path is refused for its leading slash before any download; the others fail on what
  // the storage answers.
  const Refused refused[] = {
      {"/abs.pdf", "invalid input: invalid file path"},
      {"page.pdf", "the research service answered with an error: the file is not a PDF"},
      {"tiny.pdf", "the research service answered with an error: the file is not a PDF"},
      {"missing.txt.pdf", "research source not found"},
      {"announced.pdf", "invalid input: file is too large"},
      {"endless.pdf", "invalid input: file is too large"},
  };
  fake_.on_storage("/missing.txt.pdf", {404, ""});
  // Taken after the successful attachment, so the comparison below shows that no refused file
  // added a row or a vault file.
  std::int64_t rows = attachment_rows();
  std::size_t files = vault_files();
  for (const auto& r : refused) {
    EXPECT_EQ(error("research_attach_pdf", {{"archiveId", archive_}, {"path", r.path}, {"title", "t"}})["message"], r.message)
        << r.path;
    EXPECT_EQ(tmp_entries(), 0u) << r.path;
  }
  EXPECT_EQ(attachment_rows(), rows);
  EXPECT_EQ(vault_files(), files);

  // Without the work session nothing is downloaded.
  restart();
  fake_.clear_requests();
  // The check of the archive runs before the download, so a missing session ends the command with
  // no request made.
  EXPECT_EQ(error("research_attach_pdf", {{"archiveId", archive_}, {"path", "a.pdf"}, {"title", "t"}})["code"], "no_open_session");
  EXPECT_EQ(fake_.requests().size(), 0u);
}

TEST_F(ResearchServiceCommands, AHundredMebibytePdfOnASlowLineIsAttached) {
  make_archive();
  // 100 MiB over about seven seconds: longer than the client's total limit for API requests.
  fake_.stream_on_storage("/big.pdf", {100 * 1024 * 1024, true, 1024 * 1024, 70ms});
  // The command is dispatched directly so that the test can choose its own wait of up to 120
  // seconds.
  std::promise<ports::Reply> answer;
  auto future = answer.get_future();
  dispatcher_->dispatch("research_attach_pdf",
                        Body{{"archiveId", archive_}, {"path", "big.pdf"}, {"title", "Big"}}.dump(),
                        [&answer](ports::Reply reply) { answer.set_value(std::move(reply)); });
  // An ASSERT, because get() on a future that is not ready would block the test.
  ASSERT_EQ(future.wait_for(120s), std::future_status::ready);
  ports::Reply reply = future.get();
  ASSERT_EQ(reply.kind, ports::Reply::Kind::Ok) << reply.text << reply.value.dump();
  // Exactly 100 MiB is accepted; the test above shows that one byte more is refused.
  EXPECT_EQ(reply.value["size"], 100 * 1024 * 1024);
  EXPECT_EQ(tmp_entries(), 0u);
}

TEST_F(ResearchServiceCommands, ARequestThatWaitedForItsSlotChecksThePauseBeforeItGoesOut) {
  save_token();
  make_archive();
  // A full window whose only slot frees in about three seconds.
  auto& limiter = *research::service(*services_).limiter;
  // With a limit of one, the request admitted 57 seconds ago fills the window, and it leaves after
  // 60 seconds, three from now.
  limiter.set_limit(1);
  limiter.admit(research::Limiter::Clock::now() - 57s);
  fake_.clear_requests();
  std::promise<ports::Reply> waiting;
  auto answer = waiting.get_future();
  // Dispatched without waiting, so the opinion request sits in the queue while the test goes on.
  dispatcher_->dispatch("research_opinion", Body{{"id", "42"}}.dump(),
                        [&waiting](ports::Reply reply) { waiting.set_value(std::move(reply)); });
  // Meanwhile the storage host refuses for too many requests, which pauses the REST requests.
  fake_.on_storage("/busy.pdf", {429, "{}", "application/json", {{"Retry-After", "30"}}});
  // The PDF goes out although the window is full, so storage requests do not wait for a slot. Its
  // 429 still pauses the REST requests for 30 seconds.
  EXPECT_EQ(error("research_attach_pdf", {{"archiveId", archive_}, {"path", "busy.pdf"}, {"title", "t"}})["retry_after"], 30);
  // The slot frees after about three seconds and the pause lasts 30. An answer within ten
  // therefore means that the request was refused when its turn came, and did not sit out the
  // pause.
  ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
  ports::Reply reply = answer.get();
  ASSERT_EQ(reply.kind, ports::Reply::Kind::Error) << reply.value.dump();
  EXPECT_EQ(reply.value["code"], "rate_limited");
  // The pause was noticed before sending, so the site never saw the opinion request.
  EXPECT_EQ(fake_.count("site", "/api/rest/v4/opinions/"), 0u);
}

TEST_F(ResearchServiceCommands, TheCourtCatalogueIsAnsweredTheSameEveryTime) {
  json first = ok("research_courts");
  EXPECT_EQ(first.size(), 58u);
  // The dumps are compared, so the order of the courts and of their keys must also stay the same.
  EXPECT_EQ(ok("research_courts").dump(), first.dump());
}

}  // namespace
}  // namespace pendrel::commands
