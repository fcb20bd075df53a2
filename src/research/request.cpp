#include "research/request.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>

#include "app/runtime.h"
#include "core/research/token.h"
#include "core/util/app_error.h"
#include "research/readers.h"
#include "research/service_values.h"

namespace pendrel::research {

namespace {

using Clock = Limiter::Clock;

constexpr std::size_t kMaxJsonBytes = 15 * 1024 * 1024;
// Error answers are read up to this size (decoded); the rest is not fetched.
constexpr std::size_t kMaxErrorBytes = 64 * 1024;
constexpr std::uint64_t kMaxPauseSeconds = 86'400;
constexpr std::uint64_t kDefaultPauseSeconds = 60;

bool is_api(const ResearchService& research, const std::string& url) {
  return url.starts_with(research.site + "/api/");
}

// The usage endpoint itself, with or without a query; a search whose cursor holds the same
// text is not it.
bool is_usage(const ResearchService& research, const std::string& url) {
  const std::string usage = research_api_url(research.site, "api-usage/");
  if (!url.starts_with(usage)) return false;
  return url.size() == usage.size() || url[usage.size()] == '?' || url[usage.size()] == '#';
}

// What one exchange received, shared between the transfer's callbacks and the request.
struct Received {
  long status = 0;
  http::Headers headers;
  std::string body;           // an error answer's body, or a 2xx body without a sink
  bool body_capped = false;   // the body went beyond its limit and the read stopped there
};

bool success(long status) { return status >= 200 && status <= 299; }

// The address without its scheme-relative parts compared: the token goes only to the exact
// scheme, host and port of the service's site.
bool on_site(const ResearchService& research, const std::string& url) {
  return url.starts_with(research.site + "/");
}

}  // namespace

asio::awaitable<http::Response> send_research_request(const ResearchService& research, http::Request request,
                                                      const util::SecretBytes* token) {
  auto& limiter = *research.limiter;
  const bool api = is_api(research, request.url);
  const bool usage = api && is_usage(research, request.url);
  const bool windowed = api && !usage;

  if (windowed) {
    auto admission = limiter.admit(Clock::now());
    if (admission.paused_seconds) throw AppError::rate_limited(*admission.paused_seconds);
    if (admission.wait > Clock::duration::zero()) {
      auto executor = co_await asio::this_coro::executor;
      asio::steady_timer timer(executor, admission.wait);
      auto waiting = timer.async_wait(asio::use_awaitable);
      co_await std::move(waiting);
      // A refusal that came while this request waited pauses it too.
      if (auto left = limiter.paused_for(Clock::now())) throw AppError::rate_limited(*left);
    }
  } else if (usage) {
    if (auto left = limiter.usage_paused_for(Clock::now())) throw AppError::rate_limited(*left);
  }

  request.method = "GET";
  request.headers.emplace_back("accept", "application/json");
  if (token && on_site(research, request.url)) {
    // Written straight into the header: no other plain copy of the token is made.
    std::string authorization = "Token ";
    authorization.append(token->view());
    request.headers.emplace_back("Authorization", std::move(authorization));
  }

  // Every answer streams: a 2xx body to the caller's sink, any other body (a followed
  // redirect's too) into a buffer of at most 64 KiB, so no answer is ever held whole.
  auto received = std::make_shared<Received>();
  request.stream_every_answer = true;
  request.on_start = [received, sink_start = std::move(request.on_start), has_sink = bool(request.on_chunk)](
                         long status, const http::Headers& headers) {
    received->status = status;
    received->headers = headers;
    received->body.clear();
    received->body_capped = false;
    if (success(status) && has_sink && sink_start) return sink_start(status, headers);
    return true;
  };
  request.on_chunk = [received, sink = std::move(request.on_chunk)](std::string_view chunk) {
    if (success(received->status) && sink) return sink(chunk);
    const std::size_t limit = success(received->status) ? kMaxJsonBytes : kMaxErrorBytes;
    received->body.append(chunk.substr(0, limit + 1 - std::min(limit + 1, received->body.size())));
    if (received->body.size() > limit) {
      received->body_capped = true;
      return false;
    }
    return true;
  };

  auto client = research.client;
  // Every awaited operation is named first: a temporary inside a co_await expression is not
  // destroyed reliably by the compiler in use.
  auto send = [client, received, request = std::move(request)]() -> http::Response {
    try {
      http::Response response = client->send(request);
      response.body = std::move(received->body);
      return response;
    } catch (const http::TransportError& e) {
      if (received->body_capped) {
        // Stopped on purpose at the limit: the answer as far as it was read.
        http::Response response;
        response.status = received->status;
        response.headers = received->headers;
        if (success(response.status)) throw AppError::source("response too large");
        response.body = std::move(received->body);
        return response;
      }
      if (e.kind() == http::TransportError::Kind::Aborted) throw;
      throw AppError::network(http::failure_text_without_address(e, request.url));
    }
  };
  auto sending = app::run_blocking(std::move(send));
  http::Response response = co_await std::move(sending);
  if (success(response.status)) co_return response;

  std::optional<std::uint64_t> retry_after;
  if (auto header = response.header("retry-after")) retry_after = parse_retry_after(*header);
  auto detail = error_detail(response.body);
  switch (response.status) {
    case 401:
    case 403:
      throw AppError::source_auth(detail);
    case 404:
      throw AppError::not_found("research source");
    case 429: {
      std::uint64_t pause = retry_after ? std::min(*retry_after, kMaxPauseSeconds) : kDefaultPauseSeconds;
      if (usage) {
        limiter.pause_usage(Clock::now(), pause);
      } else {
        limiter.pause(Clock::now(), pause);
      }
      throw AppError::rate_limited(pause, detail);
    }
    default: {
      std::string message = "HTTP " + std::to_string(response.status);
      if (detail) message += ": " + *detail;
      throw AppError::source(message);
    }
  }
}

http::Request storage_pdf_request(const ResearchService& research, std::string_view path) {
  http::Request request;
  request.url = research.storage + "/" + std::string(path);
  request.no_total_timeout = true;
  request.read_timeout = std::chrono::seconds(60);
  request.min_rate = research.pdf_rate;
  return request;
}

asio::awaitable<nlohmann::json> get_research_json(const ResearchService& research, std::string url,
                                                  const util::SecretBytes& token) {
  check_research_url(research.site, url);
  auto body = std::make_shared<std::string>();
  auto too_large = std::make_shared<bool>(false);
  http::Request request;
  request.url = std::move(url);
  request.on_chunk = [body, too_large](std::string_view chunk) {
    body->append(chunk);
    if (body->size() > kMaxJsonBytes) {
      *too_large = true;
      return false;
    }
    return true;
  };
  try {
    auto sending = send_research_request(research, std::move(request), &token);
    co_await std::move(sending);
  } catch (const http::TransportError&) {
    if (*too_large) throw AppError::source("response too large");
    throw AppError::network("the transfer was stopped");
  }
  auto value = parse_service_json(*body);
  if (!value) throw AppError::source("unreadable response");
  co_return std::move(*value);
}

asio::awaitable<util::SecretBytes> load_research_token(const app::AppState& state) {
  auto read = [state] {
    auto guard = state.lock();
    if (!guard->open_db) throw AppError::locked();
    return read_research_token(guard->open_db->db);
  };
  auto reading = app::run_blocking(std::move(read));
  auto token = co_await std::move(reading);
  if (!token) throw AppError::source_auth();
  co_return std::move(*token);
}

asio::awaitable<OpinionText> fetch_opinion_text(const ResearchService& research, const util::SecretBytes& token,
                                                const std::string& id) {
  check_service_id(id);
  if (auto cached = research.opinions->find(id)) co_return std::move(*cached);
  auto getting = get_research_json(research, research_api_url(research.site, "opinions/" + id + "/"), token);
  nlohmann::json answer = co_await std::move(getting);
  OpinionText text = opinion_text_from_answer(id, answer);
  research.opinions->insert(text);
  co_return text;
}

}  // namespace pendrel::research
