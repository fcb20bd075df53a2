/*
 * Runs three HTTP servers, each on its own loopback address and thread, and sends every GET
 * through the same steps. The request is recorded, then an answer set for its exact path is looked
 * up, and only without one does the host's built-in answer follow. The index 0, 1 or 2 means site,
 * storage or foreign in all the arrays, so their order must agree. Handlers run beside the test's
 * thread, so one mutex guards the records, the set answers and the streams.
 */
#include "testing/research_fake.h"

#include <algorithm>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace pendrel::testing {

namespace {

using json = nlohmann::json;

// `n` keeps the ids of the rows apart: row 0 has cluster 7203318 with opinions 7188201 and
// 7188202, row 1 has cluster 7203319 with opinions 7188203 and 7188204. The texts hold highlight
// marks and a script element, and the second opinion has no file path, so a client meets markup
// and nulls in ordinary results.
json opinion_row(const std::string& site, int n) {
  (void)site;
  std::string cluster = std::to_string(7203318 + n);
  return json{
      {"absolute_url", "/opinion/" + cluster + "/marlowe-v-tessarine-holdings-llc/"},
      {"caseName", "<mark>Marlowe</mark> v. Tessarine Holdings, LLC"},
      {"caseNameFull", "Jordan Marlowe v. Tessarine Holdings, LLC"},
      {"citation", json::array({"987 F.3d 412"})},
      {"citeCount", 7},
      {"cluster_id", 7203318 + n},
      {"court", "Court of Appeals for the First Circuit"},
      {"court_citation_string", "1st Cir."},
      {"court_id", "ca1"},
      {"dateFiled", "2021-03-04"},
      {"docketNumber", "20-1187"},
      {"docket_id", 59104412},
      {"judge", "Alvarado, Brennick, Castell"},
      {"meta", {{"score", {{"bm25", 17.4}}}}},
      {"opinions",
       json::array({json{{"id", 7188201 + 2 * n},
                         {"local_path", "pdf/2021/03/04/marlowe_v._tessarine_holdings_llc.pdf"},
                         {"snippet", "the complaint never alleges <mark>theft</mark> <script>x()</script>"},
                         {"type", "lead-opinion"}},
                    json{{"id", 7188202 + 2 * n}, {"local_path", nullptr}, {"snippet", "I would hold"}, {"type", "dissent"}}})},
      {"status", "Published"},
  };
}

// The same docket each time, with nulls for the end date and the attachment number and highlight
// marks inside two of its texts. The explicit json::array keeps the single document a list.
json recap_row() {
  return json{
      {"absolute_url", "/docket/4214664/smith-v-jones/"},
      {"assignedTo", "<mark>Rivera</mark> Colón"},
      {"caseName", "Smith v. Jones"},
      {"cause", "28:1331 Federal Question"},
      {"court", "District Court, D. Puerto Rico"},
      {"court_id", "prd"},
      {"dateFiled", "2023-05-02"},
      {"dateTerminated", nullptr},
      {"docketNumber", "3:23-cv-01234"},
      {"docket_absolute_url", "/docket/4214664/smith-v-jones/"},
      {"docket_id", 4214664},
      {"meta", {{"more_docs", true}}},
      {"recap_documents",
       json::array({json{{"absolute_url", "/docket/4214664/1/smith-v-jones/"},
                         {"attachment_number", nullptr},
                         {"description", "COMPLAINT against <mark>Jones</mark>"},
                         {"document_number", "1"},
                         {"entry_date_filed", "2023-05-02"},
                         {"entry_number", 1},
                         {"filepath_local", "recap/gov.uscourts.prd.1/gov.uscourts.prd.1.1.0.pdf"},
                         {"id", 371234},
                         {"is_available", true},
                         {"page_count", 12},
                         {"short_description", "Complaint"}}})},
      {"suitNature", "Civil Rights"},
  };
}

}  // namespace

struct ResearchFake::Impl {
  // Leads back to the token, which lives in ResearchFake. The constructor sets it before a server
  // starts.
  ResearchFake* owner = nullptr;
  httplib::Server servers[3];
  int ports[3] = {0, 0, 0};
  std::thread threads[3];
  mutable std::mutex mutex;
  std::vector<Recorded> recorded;
  // One map per host, keyed by the path without its query, so an answer set for the search path
  // replaces every page of the search.
  std::map<std::string, Answer> answers[3];
  std::map<std::string, StreamedFile> streams;

  static constexpr const char* kNames[3] = {"site", "storage", "foreign"};
  static constexpr const char* kHosts[3] = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};

  std::string base(int i) const { return "http://" + std::string(kHosts[i]) + ":" + std::to_string(ports[i]); }

  // Runs before any answer is chosen, so a client that has its reply finds the request already
  // listed. A repeated parameter keeps one value in `query`, while `target` keeps the raw text.
  // `authorization` stays unset when the header was not sent; `accept` is then just empty.
  void record(int i, const httplib::Request& req) {
    Recorded r;
    r.server = kNames[i];
    r.path = req.path;
    for (const auto& [k, v] : req.params) r.query[k] = v;
    r.target = req.target;
    if (req.has_header("Authorization")) r.authorization = req.get_header_value("Authorization");
    r.accept = req.get_header_value("Accept");
    std::lock_guard lock(mutex);
    recorded.push_back(std::move(r));
  }

  // Returns false and leaves `res` untouched when no answer is set for the path. On the site this
  // comes before the token check, so a set answer is given whatever token was sent.
  bool answer_override(int i, const httplib::Request& req, httplib::Response& res) {
    Answer answer;
    {
      std::lock_guard lock(mutex);
      auto it = answers[i].find(req.path);
      if (it == answers[i].end()) return false;
      // Copied so that the delay below runs without the lock. Otherwise one slow answer would
      // stall the other requests and the test's own calls.
      answer = it->second;
    }
    if (answer.delay.count() > 0) std::this_thread::sleep_for(answer.delay);
    res.status = answer.status;
    for (const auto& [k, v] : answer.headers) res.set_header(k, v);
    res.set_content(answer.body, answer.content_type);
    return true;
  }

  // Checks the token first, then tries search, the three kinds of record and usage in turn; what
  // is left gets 404. Links in the answers are built from base(0), so a client that follows them
  // stays on this server.
  void site_answer(const httplib::Request& req, httplib::Response& res) {
    const std::string prefix = "/api/rest/v4/";
    auto json_answer = [&](const json& value) { res.set_content(value.dump(), "application/json"); };
    // The whole header must match, prefix included. A missing header reads as empty and gets 401
    // as well.
    if (req.get_header_value("Authorization") != "Token " + owner->token_) {
      res.status = 401;
      res.set_content(R"({"detail":"Invalid token."})", "application/json");
      return;
    }
    std::string path = req.path;
    if (path == prefix + "search/") {
      std::string type = req.get_param_value("type");
      bool cursor = req.has_param("cursor");
      json page;
      json rows = json::array();
      if (type == "r") {
        rows.push_back(recap_row());
      } else {
        // The first page holds rows 0 and 1 and the page with a cursor holds row 2, which makes
        // the 3 of `count`. Only the presence of the cursor matters, not its value.
        rows.push_back(opinion_row(base(0), cursor ? 2 : 0));
        if (!cursor) rows.push_back(opinion_row(base(0), 1));
      }
      page["count"] = 3;
      // The link to the next page carries `type` along, so following it stays in the same kind of
      // search. A null ends the paging.
      page["next"] = cursor ? json(nullptr)
                            : json(base(0) + prefix + "search/?cursor=cz0xNy40MDIx&highlight=on&type=" + type);
      page["previous"] = nullptr;
      page["results"] = rows;
      json_answer(page);
      return;
    }
    auto id_after = [&](const std::string& what) -> std::optional<std::string> {
      std::string start = prefix + what + "/";
      if (!path.starts_with(start) || !path.ends_with("/")) return std::nullopt;
      // For "/api/rest/v4/clusters/7203318/" the start takes 22 of 30 characters, which leaves 30
      // - 22 - 1 = 7 for the id. With no id at all the length wraps round to a huge number, but
      // substr() then yields an empty text, which the next line turns away.
      std::string id = path.substr(start.size(), path.size() - start.size() - 1);
      if (id.empty() || !std::all_of(id.begin(), id.end(), ::isdigit)) return std::nullopt;
      return id;
    };
    if (auto id = id_after("clusters")) {
      // Any numeric id gets this same case; only `absolute_url` repeats the id. The docket and
      // opinion links are fixed, so each cluster leads to the same two opinions.
      json_answer(json{{"absolute_url", "/opinion/" + *id + "/marlowe-v-tessarine-holdings-llc/"},
                       {"case_name", "Marlowe v. Tessarine Holdings, LLC"},
                       {"citation_count", 7},
                       {"citations", json::array({json{{"volume", 987}, {"reporter", "F.3d"}, {"page", "412"}}})},
                       {"date_filed", "2021-03-04"},
                       {"docket", base(0) + prefix + "dockets/59104412/"},
                       {"docket_id", 59104412},
                       {"judges", "Alvarado, Brennick"},
                       {"precedential_status", "Published"},
                       {"sub_opinions", json::array({base(0) + prefix + "opinions/7188201/",
                                                     base(0) + prefix + "opinions/7188202/"})}});
      return;
    }
    if (auto id = id_after("dockets")) {
      json_answer(json{{"court", base(0) + prefix + "courts/ca1/"}, {"docket_number", "20-1187"}, {"id", std::stoll(*id)}});
      return;
    }
    if (auto id = id_after("opinions")) {
      // The HTML mixes a link to another opinion and a footnote link with an event handler, a
      // script link and a script element, so that a client's filtering has something to keep and
      // something to drop.
      json_answer(json{{"author_str", "Alvarado"},
                       {"html_with_citations",
                        "<div><p id=\"fn1\" onclick=\"x()\">The court held <a href=\"/opinion/2101733/doe-v-roe/\">Doe</a> "
                        "<a href=\"#fn1\">1</a> <a href=\"javascript:alert(1)\">x</a></p><script>alert(1)</script></div>"},
                       {"id", std::stoll(*id)},
                       {"local_path", "pdf/2021/03/04/marlowe.pdf"},
                       {"plain_text", ""},
                       {"type", "020lead"}});
      return;
    }
    if (path == prefix + "api-usage/") {
      // The entries differ in shape on purpose of variety: `used` is a number in the first and a
      // text in the second, and the third lacks several fields. The figures add up: 30 - 3 = 27
      // and 5000 - 12 = 4988.
      json_answer(json{{"current_usage", json::array({json{{"scope", "user"}, {"rate", "30/min"}, {"used", 3}, {"limit", 30},
                                                           {"remaining", 27}, {"window_seconds", 60}, {"reset_at", nullptr}},
                                                      json{{"scope", "user"}, {"rate", "5000/hour"}, {"used", "12"},
                                                           {"limit", 5000}, {"remaining", 4988}, {"window_seconds", 3600},
                                                           {"reset_at", "2026-01-05T11:00:00Z"}},
                                                      json{{"scope", "anon"}, {"limit", 1}, {"window_seconds", 60}}})},
                       {"membership", {{"level", "free"}}}});
      return;
    }
    res.status = 404;
    res.set_content(R"({"detail":"Not found."})", "application/json");
  }

  // A stream set for the path comes first. Without one, any path ending in .pdf gets the same tiny
  // document and everything else 404.
  void storage_answer(const httplib::Request& req, httplib::Response& res) {
    std::optional<StreamedFile> stream;
    {
      std::lock_guard lock(mutex);
      if (auto it = streams.find(req.path); it != streams.end()) stream = it->second;
    }
    if (!stream) {
      if (req.path.ends_with(".pdf")) {
        res.set_content("%PDF-1.4\n% fake\n1 0 obj <<>> endobj\ntrailer <<>>\n%%EOF\n", "application/pdf");
      } else {
        res.status = 404;
      }
      return;
    }
    auto file = *stream;
    res.status = file.status;
    // Captures the file by value, because the server calls the provider after this handler has
    // returned.
    auto provider = [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      if (offset >= file.size) {
        sink.done();
        return true;
      }
      // Sends at most one piece, never more than the server asks for or the file has left. With a
      // size of 100000 and pieces of 65536, the second call has 34464 bytes left to send.
      std::size_t n = std::min({file.piece, length, file.size - offset});
      std::string piece(n, 'x');
      // Lays the head over the filler by its position in the file, so it comes out whole even when
      // a piece is shorter than the head.
      for (std::size_t k = 0; k < n && offset + k < file.head.size(); ++k) piece[k] = file.head[offset + k];
      if (file.pause_per_piece.count() > 0) std::this_thread::sleep_for(file.pause_per_piece);
      // A failed write, as when the client has gone, returns false and ends the stream.
      return sink.write(piece.data(), piece.size());
    };
    if (file.announce_length) {
      res.set_content_provider(file.size, "application/pdf", provider);
    } else {
      // Chunked sending gives the client no length in advance. This callback is passed no length
      // either, so the piece size stands in for it and the shared provider can be used.
      res.set_chunked_content_provider("application/pdf", [provider, file](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= file.size) {
          sink.done();
          return true;
        }
        return provider(offset, file.piece, sink);
      });
    }
  }
};

ResearchFake::ResearchFake() : impl_(std::make_unique<Impl>()) {
  impl_->owner = this;
  for (int i = 0; i < 3; ++i) {
    auto& server = impl_->servers[i];
    // The pattern matches every path. Methods such as POST have no handler here, so they are not
    // recorded.
    server.Get(".*", [this, i](const httplib::Request& req, httplib::Response& res) {
      impl_->record(i, req);
      if (impl_->answer_override(i, req, res)) return;
      if (i == 0) {
        impl_->site_answer(req, res);
      } else if (i == 1) {
        impl_->storage_answer(req, res);
      } else {
        // Needs no token and answers 200 to any path, so a request that wrongly reaches this host
        // shows up in the records, not as a failed connection.
        res.set_content(R"({"detail":"foreign"})", "application/json");
      }
    });
    // One request per connection, so that stopping never waits for an idle client.
    server.set_keep_alive_max_count(1);
    // The port is known before the thread starts, so base() is right for the first request and for
    // the test once the constructor returns.
    impl_->ports[i] = server.bind_to_any_port(Impl::kHosts[i]);
    // The reference stays valid because the servers live inside the heap-allocated Impl, which
    // outlasts the threads.
    impl_->threads[i] = std::thread([&server] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

ResearchFake::~ResearchFake() {
  for (int i = 0; i < 3; ++i) {
    // Each thread is joined before impl_ goes, since handlers still use its mutex and maps. A
    // handler in the middle of a delay holds this up until it is done.
    impl_->servers[i].stop();
    if (impl_->threads[i].joinable()) impl_->threads[i].join();
  }
}

std::string ResearchFake::site() const { return impl_->base(0); }
std::string ResearchFake::storage() const { return impl_->base(1); }
std::string ResearchFake::foreign() const { return impl_->base(2); }
// Takes effect with the next request, as site_answer() reads the token each time.
void ResearchFake::set_token(std::string token) { token_ = std::move(token); }

// A second answer for the same path replaces the first, and it stays in force for all later
// requests to that path.
void ResearchFake::on_site(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[0][path] = std::move(answer);
}
void ResearchFake::on_storage(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[1][path] = std::move(answer);
}
void ResearchFake::on_foreign(const std::string& path, Answer answer) {
  std::lock_guard lock(impl_->mutex);
  impl_->answers[2][path] = std::move(answer);
}
// An answer set with on_storage() for the same path wins over the stream, because overrides are
// looked up first.
void ResearchFake::stream_on_storage(const std::string& path, StreamedFile file) {
  std::lock_guard lock(impl_->mutex);
  impl_->streams[path] = std::move(file);
}

// Returns a copy, so the caller can walk through it while new requests are still being recorded.
std::vector<ResearchFake::Recorded> ResearchFake::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recorded;
}

// Compares the path without its query, so the prefix "/api/rest/v4/search/" counts the first page
// and the cursor page alike.
std::size_t ResearchFake::count(const std::string& server, const std::string& path_prefix) const {
  std::lock_guard lock(impl_->mutex);
  return static_cast<std::size_t>(std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const Recorded& r) {
    return r.server == server && r.path.starts_with(path_prefix);
  }));
}

// Forgets the records only; set answers, streams and the token stay.
void ResearchFake::clear_requests() {
  std::lock_guard lock(impl_->mutex);
  impl_->recorded.clear();
}

}  // namespace pendrel::testing
