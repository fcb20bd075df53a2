/*
 * Runs the HTTP client against a real server in the same process and checks what arrives on either
 * side. Tests that need answers start a LoopbackServer, which listens in its own thread on a port
 * picked by the system, build a client from the options of one role, shorten a limit where needed,
 * and send. What comes back is either a Response or a TransportError, whose kind is compared.
 * Stalling routes wait 2.5 s, so limits of about 1 s end them and longer ones let them finish.
 */
#include "platform/http/http_client.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <future>
#include <mutex>
#include <set>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

namespace pendrel::http {
namespace {

using namespace std::chrono_literals;

// A loopback server: /hop/N redirects to /hop/N-1 and /hop/0 answers "arrived";
// /away redirects to the same server under the name "localhost" (another host text);
// /nohost redirects to an address without a host; /slow stalls before answering; /empty answers
// an empty body, /missing a 404 with a body; /put echoes a PUT and /put-moved redirects it there;
// /redirect?to=URL redirects anywhere; /headers answers the names of the request's headers;
// /trickle sends one byte every 20 ms until the client goes away.
class LoopbackServer {
 public:
  // Routes are registered first, then the port is bound, then the thread starts, so port_ is set
  // before a handler can read it. The constructor returns once the server runs, so a test can send
  // at once.
  LoopbackServer() {
    server_.Get(R"(/hop/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
      int n = std::stoi(req.matches[1]);
      if (n == 0) {
        res.set_content("arrived", "text/plain");
      } else {
        res.status = 302;
        res.set_header("Location", "/hop/" + std::to_string(n - 1));
      }
    });
    server_.Get("/away", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://localhost:" + std::to_string(port_) + "/hop/0");
    });
    server_.Get("/nohost", [](const httplib::Request&, httplib::Response& res) {
      res.status = 301;
      res.set_header("Location", "file:///etc/hostname");
    });
    server_.Get("/see-other", [](const httplib::Request&, httplib::Response& res) {
      res.status = 303;
      res.set_header("Location", "/echo");
    });
    server_.Get("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // A header that was not sent reads as an empty text, so an answer ending in "auth=" shows
      // that no Authorization arrived.
      res.set_content(req.method + " " + req.get_header_value("User-Agent") + " auth=" +
                          req.get_header_value("Authorization"),
                      "text/plain");
    });
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(2500ms);
      res.set_content("late", "text/plain");
    });
    server_.Get("/stall", [](const httplib::Request&, httplib::Response& res) {
      // Sends a first chunk at once, then nothing for 2.5 s.
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // The offset counts the bytes already written: 0 on the first call, 5 on the next, which
        // sleeps and then ends the body.
        if (offset == 0) {
          sink.write("first", 5);
        } else {
          std::this_thread::sleep_for(2500ms);
          sink.done();
        }
        return true;
      });
    });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("not here", "text/plain");
    });
    server_.Get("/redirect", [](const httplib::Request& req, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", req.get_param_value("to"));
    });
    auto headers = [](const httplib::Request& req, httplib::Response& res) {
      // A sorted set of lower-case names makes the answer independent of the order and the case in
      // which the client sent them; a repeated header shows once.
      std::set<std::string> names;
      for (const auto& [name, value] : req.headers) {
        std::string lower = name;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        // Added by the test server itself.
        if (lower != "remote_addr" && lower != "remote_port" && lower != "local_addr" && lower != "local_port") {
          names.insert(lower);
        }
      }
      std::string text;
      for (const auto& name : names) text += (text.empty() ? "" : ",") + name;
      res.set_content(text, "text/plain");
    };
    server_.Get("/headers", headers);
    server_.Post("/headers", headers);
    server_.Put("/headers", headers);
    server_.Get("/trickle", [](const httplib::Request&, httplib::Response& res) {
      res.set_chunked_content_provider("text/plain", [](size_t offset, httplib::DataSink& sink) {
        // Ends by itself after 3001 bytes, about a minute at 20 ms each, so a client that fails to
        // stop gives a failed test and not one that hangs.
        if (offset > 3000) {
          sink.done();
          return true;
        }
        std::this_thread::sleep_for(20ms);
        return sink.write("x", 1);
      });
    });
    server_.Put("/put", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.method + " " + req.body, "text/plain");
    });
    server_.Put("/put-moved", [](const httplib::Request&, httplib::Response& res) {
      res.status = 307;
      res.set_header("Location", "/put");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~LoopbackServer() {
    // Stopping comes before the join: listen_after_bind() returns only after the stop, and a
    // thread still joinable at its destruction would end the program.
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int port() const { return port_; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// Leaves everything but the address at its default; the tests count on that being a GET without a
// body, headers or limits of its own.
Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

// The research client as pointed at stand-ins on this computer, which serve plain http.
ClientOptions loopback_research_options() {
  ClientOptions options = research_client_options("1.1.1", {"127.0.0.1"});
  // Without this a redirect to an http address comes back as it is, as the strict client further
  // down shows.
  options.redirects.allow_plain_http = true;
  return options;
}

Client research_client() { return Client(loopback_research_options()); }

// Percent-encodes whatever is not a letter or digit, so that a whole address fits in one query
// parameter: ":/" becomes "%3A%2F".
std::string escaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

TEST(HttpClient, ResearchRuleFollowsUpToFourRedirectsOnAnAllowedHost) {
  LoopbackServer server;
  Client client = research_client();
  Response four = client.send(get(server.url("/hop/4")));
  EXPECT_EQ(four.status, 200);
  EXPECT_EQ(four.body, "arrived");
  EXPECT_EQ(four.url, server.url("/hop/0"));

  // The fifth redirect of one chain reaches the caller as it is.
  Response five = client.send(get(server.url("/hop/5")));
  EXPECT_EQ(five.status, 302);
  // Four were followed, from 5 down to 1, so this is the answer of /hop/1, pointing at /hop/0.
  EXPECT_EQ(five.header("location"), "/hop/0");
}

TEST(HttpClient, ResearchRuleNeverFollowsToAnotherHostOrToAnAddressWithoutHost) {
  LoopbackServer server;
  Client client = research_client();
  // "localhost" reaches the same server, but hosts are compared as text, so the redirect stays
  // with the caller and url remains the address first asked.
  Response away = client.send(get(server.url("/away")));
  EXPECT_EQ(away.status, 302);
  EXPECT_EQ(away.url, server.url("/away"));
  Response nohost = client.send(get(server.url("/nohost")));
  EXPECT_EQ(nohost.status, 301);
}

TEST(HttpClient, CredentialsStayWithTheirOriginAndPlainHttpIsNeverFollowedByDefault) {
  LoopbackServer server;
  LoopbackServer other;  // the same host on another port
  auto via = [&](const std::string& target) {
    Request request = get(server.url("/redirect?to=" + escaped(target)));
    request.headers = {{"Authorization", "Token abc"}};
    return request;
  };
  Client client = research_client();
  // The target differs from the first address in its path only, so the origin is the same and the
  // Authorization header goes along.
  EXPECT_EQ(client.send(via(server.url("/echo"))).body, "GET Pendrel/1.1.1 (desktop legal practice app) auth=Token abc");
  // The host is allowed, so the redirect is followed; the port makes it another origin, so the
  // header is dropped on the way.
  Response moved = client.send(via(other.url("/echo")));
  EXPECT_EQ(moved.status, 200);
  EXPECT_EQ(moved.body, "GET Pendrel/1.1.1 (desktop legal practice app) auth=");

  // The rule as the program has it for the real service: a plain-http target is not followed.
  Client strict(research_client_options("1.1.1", {"127.0.0.1"}));
  Response kept = strict.send(via(server.url("/echo")));
  EXPECT_EQ(kept.status, 302);
}

TEST(HttpClient, OriginsCompareSchemeHostAndPort) {
  // A missing port is filled in from the scheme, so that https addresses with and without ":443"
  // compare equal.
  EXPECT_EQ(url_origin("https://a.example/x"), (Origin{"https", "a.example", "443"}));
  EXPECT_EQ(url_origin("HTTP://a.example:8080/"), (Origin{"http", "a.example", "8080"}));
  EXPECT_NE(url_origin("https://a.example/"), url_origin("http://a.example/"));
  EXPECT_NE(url_origin("https://a.example/"), url_origin("https://a.example:8443/"));
  EXPECT_EQ(url_origin("https://a.example/"), url_origin("https://a.example:443/b"));
  EXPECT_FALSE(url_origin("not an address"));
}

// Each case compares the full sorted list of header names that reached the server, so a header
// added by the HTTP library on its own fails the test just as a lost one does.
TEST(HttpClient, SendsOnlyTheHeadersItIsGiven) {
  LoopbackServer server;
  Client cloud(cloud_api_client_options("1.1.1"));
  struct Case {
    const char* name;
    const char* method;
    Headers headers;
    std::string body;
    const char* sent;
  } cases[] = {
      {"a bare GET", "GET", {}, "", "host,user-agent"},
      {"a POST without a body", "POST", {}, "", "content-length,host,user-agent"},
      {"a POST with its type", "POST", {{"Content-Type", "application/json"}}, "{}", "content-length,content-type,host,user-agent"},
      {"an Accept given", "GET", {{"Accept", "application/json"}}, "", "accept,host,user-agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request request = get(server.url("/headers"));
    request.method = c.method;
    request.headers = c.headers;
    request.body = c.body;
    EXPECT_EQ(cloud.send(request).body, c.sent);
  }

  // A streamed body above 1 MiB goes without asking for "100 Continue".
  Request put;
  put.method = "PUT";
  put.url = server.url("/headers");
  const std::string big(2 << 20, 'x');
  put.body_size = big.size();
  // Held by a shared pointer so that copies of the callback keep one common read position.
  auto sent = std::make_shared<std::size_t>(0);
  put.body_source = [&big, sent](char* into, std::size_t max) {
    std::size_t n = std::min(max, big.size() - *sent);
    std::memcpy(into, big.data() + *sent, n);
    *sent += n;
    return n;
  };
  EXPECT_EQ(Client(cloud_transfer_client_options("1.1.1")).send(put).body, "content-length,host,user-agent");

  // The research client takes compressed answers.
  EXPECT_EQ(research_client().send(get(server.url("/headers"))).body, "accept-encoding,host,user-agent");
}

TEST(HttpClient, ATransferBelowTheMinimumRateEnds) {
  LoopbackServer server;
  auto options = cloud_transfer_client_options("1.1.1");
  // In 300 ms /trickle sends at most about 15 bytes, far under 1024.
  options.min_rate = MinRate{1024, 300ms};
  Client client(options);
  std::size_t received = 0;
  Request request = get(server.url("/trickle"));
  request.on_chunk = [&](std::string_view chunk) {
    received += chunk.size();
    return true;
  };
  try {
    client.send(request);
    // Reached only when send() returns without throwing; FAIL() also leaves the test function, so
    // the checks below are skipped.
    FAIL() << "expected the transfer to end";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
  }
  EXPECT_GT(received, 0u);  // it was moving, only too slowly

  // A request may set its own rate.
  Client lenient(cloud_api_client_options("1.1.1"));
  Request own = get(server.url("/trickle"));
  own.min_rate = MinRate{1024, 300ms};
  EXPECT_THROW(lenient.send(own), TransportError);
}

TEST(HttpClient, ARunningTransferEndsOnItsCancelAndOnTheClientsStop) {
  LoopbackServer server;
  Client client(cloud_transfer_client_options("1.1.1"));
  std::atomic<bool> cancelled{false};
  Request request = get(server.url("/trickle"));
  request.cancelled = [&] { return cancelled.load(); };
  request.on_chunk = [&](std::string_view) {
    // The chunk is still accepted, so what ends the transfer is the cancelled callback and not a
    // refusal by the receiver.
    cancelled = true;
    return true;
  };
  try {
    client.send(request);
    FAIL() << "expected the transfer to stop";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Aborted);
  }

  // Stopped while it waits for an answer that comes late.
  auto stopped = std::make_shared<Client>(cloud_transfer_client_options("1.1.1"));
  std::promise<void> sent;
  auto running = std::async(std::launch::async, [&] {
    Request slow = get(server.url("/slow"));
    // The client may ask this many times, while a promise can be set only once, hence call_once.
    // The flag cannot be copied, and std::function needs a callable that can, so it sits behind a
    // shared pointer.
    slow.cancelled = [&sent, once = std::make_shared<std::once_flag>()] {
      std::call_once(*once, [&] { sent.set_value(); });
      return false;
    };
    try {
      stopped->send(slow);
    } catch (const TransportError& e) {
      return e.kind();
    }
    // Stands for a transfer that finished normally, which fails the comparison with Aborted below.
    return TransportError::Kind::Other;
  });
  // The first question to the callback shows that send() is under way, so stop() meets a running
  // transfer and not one yet to begin.
  sent.get_future().wait();
  stopped->stop();
  EXPECT_EQ(running.get(), TransportError::Kind::Aborted);
  EXPECT_THROW(stopped->send(get(server.url("/hop/0"))), TransportError);  // and stays stopped
}

TEST(HttpClient, CloudClientsHandRedirectsBackUnchanged) {
  LoopbackServer server;
  for (const auto& options : {cloud_api_client_options("1.1.1"), cloud_transfer_client_options("1.1.1")}) {
    Client client(options);
    // One hop would be within the research limit; the redirect comes back because these roles
    // follow none.
    Response answer = client.send(get(server.url("/hop/1")));
    EXPECT_EQ(answer.status, 302);
    EXPECT_EQ(answer.header("location"), "/hop/0");
  }
}

TEST(HttpClient, SendsTheUserAgentAndTurnsSeeOtherIntoGet) {
  LoopbackServer server;
  Client client = research_client();
  Request see_other = get(server.url("/see-other"));
  see_other.headers = {{"Authorization", "Token abc"}};
  Response answer = client.send(see_other);
  EXPECT_EQ(answer.status, 200);
  // Same host: the authorization stays.
  EXPECT_EQ(answer.body, "GET Pendrel/1.1.1 (desktop legal practice app) auth=Token abc");

  Client cloud(cloud_api_client_options("1.1.1"));
  EXPECT_EQ(cloud.send(get(server.url("/echo"))).body, "GET Pendrel/1.1.1 (linux) auth=");
}

TEST(HttpClient, ClientsCarryTheTimeOutsOfTheirRole) {
  auto research = research_client_options("1.1.1", {});
  EXPECT_EQ(research.connect_timeout, 10s);
  EXPECT_EQ(research.total_timeout, 60s);
  EXPECT_FALSE(research.read_timeout);
  EXPECT_EQ(research.redirects.mode, RedirectPolicy::Mode::AllowedHosts);

  auto api = cloud_api_client_options("1.1.1");
  EXPECT_EQ(api.connect_timeout, 10s);
  EXPECT_EQ(api.total_timeout, 40s);
  EXPECT_EQ(api.redirects.mode, RedirectPolicy::Mode::None);

  auto transfer = cloud_transfer_client_options("1.1.1");
  EXPECT_EQ(transfer.connect_timeout, 15s);
  EXPECT_FALSE(transfer.total_timeout);  // no limit on a whole transfer
  EXPECT_EQ(transfer.read_timeout, 90s);
}

TEST(HttpClient, TotalTimeOutEndsASlowRequestAndARequestMayOverrideIt) {
  LoopbackServer server;
  // Plain http redirects stay disallowed here, yet the request itself goes out: the rule concerns
  // redirect targets, not the address first asked.
  auto options = research_client_options("1.1.1", {"127.0.0.1"});
  options.total_timeout = 1s;
  Client client(options);
  try {
    client.send(get(server.url("/slow")));
    FAIL() << "expected a time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
  }
  Request patient = get(server.url("/slow"));
  // Takes the place of the client's 1 s for this request, so the answer after 2.5 s still arrives.
  patient.total_timeout = 10s;
  EXPECT_EQ(client.send(patient).body, "late");
}

TEST(HttpClient, ReadTimeOutEndsAStalledAnswer) {
  LoopbackServer server;
  auto options = cloud_transfer_client_options("1.1.1");
  // The first chunk arrives at once, and the silence of 2.5 s after it outlasts this limit. The
  // transfer role has no total limit that could end it instead.
  options.read_timeout = 1s;
  Client client(options);
  try {
    client.send(get(server.url("/stall")));
    FAIL() << "expected a time-out";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Timeout);
  }
}

TEST(HttpClient, RefusedConnectionIsAConnectError) {
  // A port that was free a moment ago: bound, never listened on, closed again.
  int port = 0;
  {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    // Zeroed, so the port is 0 and bind() picks a free one; getsockname() then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
    port = ntohs(address.sin_port);
    ::close(fd);
  }
  Client client(cloud_api_client_options("1.1.1"));
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
  try {
    client.send(get(url));
    FAIL() << "expected a connect error";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Connect);
    // The text shown names no address.
    const std::string text = failure_text_without_address(e, url);
    EXPECT_EQ(text.find("127.0.0.1"), std::string::npos) << text;
    EXPECT_EQ(text.find(std::to_string(port)), std::string::npos) << text;
    EXPECT_FALSE(text.empty());
  }
}

// Checks where a body ends up: either handed to on_chunk, with Response::body left empty, or kept
// in the Response with neither callback used. A 2xx answer is streamed in both modes; the 404 is
// streamed only with stream_every_answer set.
TEST(HttpClient, StreamedAnswersHandOverTheBodiesOfTheAnswersTheyTake) {
  LoopbackServer server;
  Client client(cloud_api_client_options("1.1.1"));
  struct Case {
    const char* path;
    bool every_answer;
    long status;
    int starts;  // an empty body starts too
    const char* streamed;
    const char* kept;
  };
  const Case cases[] = {
      {"/hop/0", false, 200, 1, "arrived", ""},
      {"/empty", false, 200, 1, "", ""},
      {"/missing", false, 404, 0, "", "not here"},
      {"/missing", true, 404, 1, "not here", ""},
      {"/empty", true, 200, 1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + (c.every_answer ? " every answer" : " 2xx only"));
    Request request = get(server.url(c.path));
    request.stream_every_answer = c.every_answer;
    int starts = 0;
    std::string streamed;
    request.on_start = [&](long status, const Headers& headers) {
      ++starts;
      EXPECT_EQ(status, c.status);
      // The headers are there already when on_start runs, with names in lower case, so a receiver
      // can read the length before the first piece.
      EXPECT_TRUE(std::any_of(headers.begin(), headers.end(),
                              [](const auto& header) { return header.first == "content-length"; }));
      return true;
    };
    request.on_chunk = [&](std::string_view chunk) {
      EXPECT_EQ(starts, 1);
      streamed.append(chunk);
      return true;
    };
    Response response = client.send(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(streamed, c.streamed);
    EXPECT_EQ(response.body, c.kept);
  }

  // The receiver stops the transfer at the start, at the start of an empty body, or at a piece.
  auto refuse_start = [](long, const Headers&) { return false; };
  auto take = [](std::string_view) { return true; };
  auto refuse = [](std::string_view) { return false; };
  struct Stop {
    const char* path;
    std::function<bool(long, const Headers&)> on_start;
    std::function<bool(std::string_view)> on_chunk;
  };
  // The last entry has no on_start, so its body is refused at the first piece; the empty body has
  // no piece, so only its start can be refused.
  const Stop stops[] = {{"/hop/0", refuse_start, take}, {"/empty", refuse_start, take}, {"/hop/0", nullptr, refuse}};
  for (const Stop& stop : stops) {
    SCOPED_TRACE(stop.path);
    Request request = get(server.url(stop.path));
    request.on_start = stop.on_start;
    request.on_chunk = stop.on_chunk;
    try {
      client.send(request);
      FAIL() << "expected the transfer to stop";
    } catch (const TransportError& e) {
      EXPECT_EQ(e.kind(), TransportError::Kind::Aborted);
    }
  }
}

TEST(HttpClient, StreamedRequestBodiesArePulledFromTheirSourceOnce) {
  LoopbackServer server;
  Client client = research_client();
  const std::string text = "a body sent in pieces";
  // Sends the text with PUT and makes the source give up once abort_at bytes have gone out. With
  // abort_at at the full 21 bytes, a further pull would abort, so a client that read past
  // body_size or started the body again would fail.
  auto put = [&](const std::string& path, std::size_t abort_at) {
    Request request;
    request.method = "PUT";
    request.url = server.url(path);
    request.body_size = text.size();
    auto sent = std::make_shared<std::size_t>(0);
    request.body_source = [&text, sent, abort_at](char* into, std::size_t max) -> std::size_t {
      if (*sent >= abort_at) return Request::kAbortBody;
      // At most 4 bytes a pull: given room for them, 21 bytes go out as five pieces of 4 and one
      // of 1.
      std::size_t n = std::min({max, std::size_t{4}, text.size() - *sent});
      std::memcpy(into, text.data() + *sent, n);
      *sent += n;
      return n;
    };
    return client.send(request);
  };
  EXPECT_EQ(put("/put", text.size()).body, "PUT " + text);

  // The body cannot be sent again to where a redirect points: the redirect comes back.
  Response moved = put("/put-moved", text.size());
  EXPECT_EQ(moved.status, 307);
  EXPECT_EQ(moved.header("location"), "/put");

  try {
    // Two pieces of 4 go out, then the third pull returns kAbortBody although 21 bytes were
    // announced.
    put("/put", 8);
    FAIL() << "expected the transfer to stop";
  } catch (const TransportError& e) {
    EXPECT_EQ(e.kind(), TransportError::Kind::Aborted);
  }
}

TEST(HttpClient, UrlHostGivesTheHostOrNothing) {
  EXPECT_EQ(url_host("https://www.example.org/a?b"), "www.example.org");
  EXPECT_EQ(url_host("http://127.0.0.1:8080/"), "127.0.0.1");
  // The host between the second and third slash is empty, which counts as none.
  EXPECT_FALSE(url_host("file:///etc/hostname"));
  EXPECT_FALSE(url_host("not an address"));
}

}  // namespace
}  // namespace pendrel::http
