// The request core of the research commands: every exchange with the case-law service goes
// through send_research_request, which keeps the request window and the pause, sends the
// lawyer's token only to the service's own host, and turns every failure into an AppError.
// Include only from .cpp files: it brings in Asio.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "core/util/secret.h"
#include "research/service.h"
#include "platform/http/http_client.h"
#include "research/limiter.h"
#include "research/opinion.h"

namespace pendrel::research {

// Sends `request` (a GET; its address already carries the query) with "accept:
// application/json" and, when `token` is given (not null) and the address is on the service's
// site, the Authorization header. Answers a 2xx response (its body handed to the request's sink when it
// has one); fails with rate_limited (paused, or 429), source_auth (401, 403), not_found
// "research source" (404), source ("HTTP <status>[: detail]") or network.
asio::awaitable<http::Response> send_research_request(const ResearchService& research, http::Request request,
                                                      const util::SecretBytes* token);

// The request of a source PDF at `path` on the storage host (checked by the caller). A large
// file on an ordinary line takes longer than a minute: there is no total time limit, and only a
// connection that cannot be made, a transfer that stalls for a minute or one slower than the
// service's minimum rate ends it. The caller sets what receives the file.
http::Request storage_pdf_request(const ResearchService& research, std::string_view path);

// check_research_url, then the request; the body, at most 15 MiB, parsed as JSON (source
// "response too large", source "unreadable response").
asio::awaitable<nlohmann::json> get_research_json(const ResearchService& research, std::string url,
                                                  const util::SecretBytes& token);

// The lawyer's token from the settings, read afresh (source_auth when none is stored).
asio::awaitable<util::SecretBytes> load_research_token(const app::AppState& state);

// One opinion's text, from the run's cache or the service (validation "invalid id").
asio::awaitable<OpinionText> fetch_opinion_text(const ResearchService& research, const util::SecretBytes& token,
                                                const std::string& id);

}  // namespace pendrel::research
