// A small blocking HTTP(S) client over libcurl. One client is built per owner (the research
// client, the cloud API client, the cloud transfer client) and shared by all of its requests:
// it keeps a connection, DNS and TLS-session cache across requests and may be used from any
// number of threads at once. Calls block: run them on the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstddef>
#include <functional>
#include <string_view>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace pendrel::http {

// How a client treats redirect answers.
struct RedirectPolicy {
  enum class Mode {
    None,          // a redirect answer reaches the caller unchanged
    AllowedHosts,  // followed only to one of `allowed_hosts`, at most `max_follow` per chain
  };
  Mode mode = Mode::None;
  // Exact, case-sensitive host texts as the address parser gives them.
  std::vector<std::string> allowed_hosts;
  int max_follow = 4;
  // Plain-http targets are followed only from a plain-http address (stand-in services on this
  // computer); from https never.
  bool allow_plain_http = false;

  static RedirectPolicy none() { return {}; }
  static RedirectPolicy allowed_hosts_only(std::vector<std::string> hosts, int max_follow = 4) {
    return {Mode::AllowedHosts, std::move(hosts), max_follow, false};
  }
};

// The slowest a transfer may go: fewer than `bytes_per_second` on average over any `window`
// (sent and received bytes together, the wait for the first answer byte included) ends it
// with a TransportError of kind Timeout.
struct MinRate {
  std::uint64_t bytes_per_second = 1024;
  std::chrono::milliseconds window{30'000};
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest a whole request may take; nullopt for no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The longest wait for more data of one answer (the transfer stalls); nullopt for no limit.
  std::optional<std::chrono::milliseconds> read_timeout;
  // The minimum rate of every request; nullopt for none.
  std::optional<MinRate> min_rate;
  // Whether answers may come compressed (Accept-Encoding with every encoding libcurl decodes).
  // Off, no Accept-Encoding header is sent. Bodies reach the caller decoded either way.
  bool accept_compressed = false;
  RedirectPolicy redirects;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when non-empty or when the method is not GET/HEAD
  // Replaces the client's total_timeout for this request.
  std::optional<std::chrono::milliseconds> total_timeout;
  // No total limit for this request (long downloads); read_timeout then guards stalls.
  bool no_total_timeout = false;
  // Replaces the client's read_timeout for this request.
  std::optional<std::chrono::milliseconds> read_timeout;
  // Replaces the client's min_rate for this request.
  std::optional<MinRate> min_rate;
  // Asked while the transfer runs (also while it waits for data, at least once a second):
  // answering true stops it and send throws TransportError of kind Aborted.
  std::function<bool()> cancelled;

  // Headers: exactly `headers` are sent, besides Host, the client's User-Agent and what the
  // body needs (Content-Length); libcurl's own defaults (Accept, Expect, a form Content-Type)
  // are left out.

  // Streamed answers. When `on_chunk` is set, the body of an answer is handed over piece by
  // piece instead of being kept in Response::body: `on_start` (when set) once with the
  // answer's status and headers (names in lower case), before the first piece or after the end
  // for an empty body, then `on_chunk` for each piece. Either answering false stops the
  // transfer and send throws TransportError of kind Aborted. Only 2xx answers stream, and the
  // bodies of the others (errors, redirects) are kept in Response::body, unless
  // `stream_every_answer` is set: then every answer streams, a followed redirect's too, each
  // with its own start.
  std::function<bool(long status, const Headers& headers)> on_start;
  std::function<bool(std::string_view chunk)> on_chunk;
  bool stream_every_answer = false;

  // Streamed request bodies: when set, `body` is ignored and the body of exactly `body_size`
  // bytes is pulled from here; the source fills at most `max` bytes of `into` and answers how
  // many, or kAbortBody to stop the transfer (send throws TransportError of kind Aborted).
  // Such a body is read once: a redirect that would send it again reaches the caller as it is.
  std::function<std::size_t(char* into, std::size_t max)> body_source;
  std::uint64_t body_size = 0;
  static constexpr std::size_t kAbortBody = static_cast<std::size_t>(-1);
};

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in the order received (of the last answer only)
  std::string body;
  std::string url;  // the address that gave this answer (after followed redirects)

  // The first header of that name (lower case), or nullopt.
  std::optional<std::string> header(std::string_view lower_name) const;
};

// A request that got no HTTP answer: no connection, a time-out, a TLS failure...
class TransportError : public std::runtime_error {
 public:
  enum class Kind { Timeout, Connect, Aborted, Other };
  // `summary` is the general description of the failure, which names no address; empty when
  // `message` is one already.
  TransportError(Kind kind, const std::string& message, std::string summary = {})
      : std::runtime_error(message), kind_(kind), summary_(std::move(summary)) {}
  Kind kind() const { return kind_; }
  const std::string& summary() const { return summary_; }

 private:
  Kind kind_;
  std::string summary_;
};

// The text of a failure of a request to `url` without the address in it: the failure's own
// text with the address removed, or, when that still names the host, the general description
// of the failure.
std::string failure_text_without_address(const std::exception& failure, const std::string& url);

class Client {
 public:
  // Throws std::runtime_error when libcurl cannot be set up.
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Stops every request of this client, running or later (shutdown): each ends with a
  // TransportError of kind Aborted within about a second.
  void stop();

  // Sends the request and answers the final answer of any HTTP status. Throws TransportError.
  Response send(const Request& request) const;

  // How many body bytes this client's requests have received so far, as handed on (decoded),
  // whether kept, streamed or refused: what reading answers has cost.
  std::uint64_t body_bytes_received() const { return received_->load(std::memory_order_relaxed); }

 private:
  struct Shared;
  Response send_once(const Request& request) const;

  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
  std::shared_ptr<std::atomic<bool>> stopped_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> received_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

// The three clients of the program, with their user agents, time-outs and redirect rules.
// `version` is the application version ("1.1.1").
ClientOptions research_client_options(const std::string& version,
                                      std::vector<std::string> allowed_hosts);
ClientOptions cloud_api_client_options(const std::string& version);
ClientOptions cloud_transfer_client_options(const std::string& version);

// The scheme, host and port (the scheme's default when none is written) of an absolute
// address, or nullopt when it does not parse or has no host.
struct Origin {
  std::string scheme;
  std::string host;
  std::string port;
  bool operator==(const Origin&) const = default;
};
std::optional<Origin> url_origin(const std::string& url);

// The host of an absolute address as the address parser gives it, or nullopt when the
// address does not parse or has no host.
std::optional<std::string> url_host(const std::string& url);

}  // namespace pendrel::http
