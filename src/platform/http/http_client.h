// A small blocking HTTP(S) client over libcurl. One client is built per owner (the research
// client, the cloud API client, the cloud transfer client) and shared by all of its requests:
// it keeps a connection, DNS and TLS-session cache across requests and may be used from any
// number of threads at once. Calls block: run them on the blocking pool.
#pragma once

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

  static RedirectPolicy none() { return {}; }
  static RedirectPolicy allowed_hosts_only(std::vector<std::string> hosts, int max_follow = 4) {
    return {Mode::AllowedHosts, std::move(hosts), max_follow};
  }
};

struct ClientOptions {
  std::string user_agent;
  std::chrono::milliseconds connect_timeout{10'000};
  // The longest a whole request may take; nullopt for no limit.
  std::optional<std::chrono::milliseconds> total_timeout;
  // The longest wait for more data of one answer (the transfer stalls); nullopt for no limit.
  std::optional<std::chrono::milliseconds> read_timeout;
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
  TransportError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  Kind kind() const { return kind_; }

 private:
  Kind kind_;
};

class Client {
 public:
  // Throws std::runtime_error when libcurl cannot be set up.
  explicit Client(ClientOptions options);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const ClientOptions& options() const { return options_; }

  // Sends the request and answers the final answer of any HTTP status. Throws TransportError.
  Response send(const Request& request) const;

 private:
  struct Shared;
  Response send_once(const Request& request) const;

  ClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// The three clients of the program, with their user agents, time-outs and redirect rules.
// `version` is the application version ("1.1.1").
ClientOptions research_client_options(const std::string& version,
                                      std::vector<std::string> allowed_hosts);
ClientOptions cloud_api_client_options(const std::string& version);
ClientOptions cloud_transfer_client_options(const std::string& version);

// The host of an absolute address as the address parser gives it, or nullopt when the
// address does not parse or has no host.
std::optional<std::string> url_host(const std::string& url);

}  // namespace pendrel::http
