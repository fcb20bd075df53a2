/*
 * Carries a call to the cloud service from method, path and JSON body to a typed record or an
 * AppError. send_request builds the request, streams the answer into memory under a size limit and
 * sorts it into Answer or ErrorAnswer; call_service turns the latter into an exception through
 * map_server_error. fetch_changes and lookup_blobs sit on top, parse the body with read_answer and
 * pass the links and ids they hand out through check_link and check_id. No state is kept between
 * calls.
 */
#include "cloud/client.h"

#include <cctype>
#include <limits>

#include <curl/curl.h>
#include <fmt/format.h>

namespace pendrel::cloud {

namespace {

const char* method_text(Method method) {
  switch (method) {
    case Method::Get: return "GET";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  // Reached just for a value outside the enumerators; without it such a value would run off the
  // end of the function, which is undefined.
  return "GET";
}

}  // namespace

// Carriage return and line feed are among the refused bytes, so a value cannot end its header and
// begin another. Reading as unsigned char lets bytes from 0x80 up pass; as signed chars they would
// be negative and count as control characters.
bool valid_header_value(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

std::string compact_body(const nlohmann::json& body) {
  // nlohmann::json keeps object members in ascending key order.
  return nlohmann::json(body).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

AppError transport_error(const std::string& url, const std::exception& failure) {
  // The address itself stays out of the text (it may carry a signed storage link); the host
  // leads it once.
  std::string text = http::failure_text_without_address(failure, url);
  if (auto host = http::url_host(url)) text = *host + ": " + text;
  return AppError::server_unreachable(text);
}

bool is_local_base(const std::string& base_url) {
  auto origin = http::url_origin(base_url);
  return origin && origin->scheme == "http" && origin->host == "127.0.0.1";
}

Sent send_request(const ServiceClient& client, Method method, const std::string& path,
                  std::optional<std::string_view> token, const std::optional<nlohmann::json>& body) {
  http::Request request;
  request.method = method_text(method);
  // Joined without a separator: the base has no trailing slash, so `path` must begin with one.
  request.url = client.base_url + path;
  request.headers.emplace_back("Accept", "application/json");
  if (token) {
    // Checked before the header is built, and the error text leaves the token out.
    if (!valid_header_value(*token)) {
      throw AppError::server_unreachable("invalid header value");
    }
    // Written straight into the header: the caller's token may be a secret buffer.
    std::string authorization = "Bearer ";
    authorization.append(*token);
    request.headers.emplace_back("Authorization", std::move(authorization));
  }
  if (client.machine_id) {
    if (!valid_header_value(*client.machine_id)) throw AppError::server_unreachable("invalid header value");
    request.headers.emplace_back("Pendrel-Machine-Id", *client.machine_id);
  }
  if (body) {
    request.headers.emplace_back("Content-Type", "application/json");
    // The strict dump throws on a string that is not valid UTF-8. Turning that into an AppError
    // here keeps callers to one kind of exception.
    try {
      request.body = compact_body(*body);
    } catch (const std::exception& e) {
      throw AppError::server_unreachable(std::string("request cannot be built: ") + e.what());
    }
  }

  std::string received;
  bool too_large = false;
  long seen_status = 0;
  std::size_t limit = kAnswerLimit;
  request.stream_every_answer = true;
  // The status picks the limit before the body arrives: 2 MiB for a 200, 64 KiB for a 503. It is
  // also kept aside, because a read that is stopped midway throws and leaves `response`
  // unassigned.
  request.on_start = [&](long status, const http::Headers&) {
    seen_status = status;
    limit = status >= 200 && status <= 299 ? kAnswerLimit : kErrorBodyLimit;
    return true;
  };
  // The chunk is appended before the test, so `received` can exceed the limit by up to one chunk.
  // `too_large` is what tells the catch below a deliberate stop from a real transport failure.
  request.on_chunk = [&](std::string_view chunk) {
    received.append(chunk);
    if (received.size() > limit) {
      too_large = true;
      return false;
    }
    return true;
  };

  http::Response response;
  try {
    response = client.api_client->send(request);
  } catch (const std::exception& e) {
    if (!too_large) throw transport_error(request.url, e);
    // The answer went beyond its limit and the read stopped there on purpose.
    response.status = seen_status;
  }
  long status = response.status;
  // An oversized success is still returned as an Answer. read_answer refuses it, while a caller
  // that ignores the body, as delete_backup does, succeeds.
  if (status >= 200 && status <= 299) return Answer{status, std::move(received), too_large};

  ErrorAnswer error;
  error.status = static_cast<std::uint16_t>(status);
  if (auto value = response.header("retry-after")) error.retry_after = parse_retry_after(*value);
  // A body cut at the limit is not parsed; the code stays empty and map_server_error falls back to
  // the HTTP status.
  if (!too_large) {
    try {
      ErrorBody parsed = parse_record<ErrorBody>(received);
      error.code = std::move(parsed.error.code);
      error.details = std::move(parsed.error.details);
    } catch (const Unreadable&) {
      // A foreign or broken body: no code.
    }
  }
  return error;
}

Answer call_service(const ServiceClient& client, Method method, const std::string& path,
                    std::optional<std::string_view> token, const std::optional<nlohmann::json>& body) {
  Sent sent = send_request(client, method, path, token, body);
  if (auto* error = std::get_if<ErrorAnswer>(&sent)) throw map_server_error(*error);
  return std::move(std::get<Answer>(sent));
}

// Known codes are matched first, whatever the status, except "not_found", which also needs a 404.
// Anything else becomes a server error such as "HTTP 500 some_code".
AppError map_server_error(const ErrorAnswer& answer) {
  const std::string& code = answer.code;
  if (code == "not_found" && answer.status == 404) return AppError::not_found("cloud backup");
  if (code == "rate_limited") return AppError::rate_limited(answer.retry_after);
  if (code == "backups_unavailable") return AppError::cloud_unavailable();
  if (code == "backup_too_large") return AppError::cloud_too_large(detail_number(answer.details, "max_bytes"));
  if (code == "backup_quota_exceeded") {
    return AppError::cloud_quota(detail_number(answer.details, "used_bytes"),
                                 detail_number(answer.details, "quota_bytes"));
  }
  // The code is shown as text: keep it printable and short.
  std::string shown;
  for (unsigned char c : code) {
    if (shown.size() >= 64) break;
    shown.push_back(c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?');
  }
  return AppError::server(fmt::format("HTTP {} {}", answer.status, shown));
}

std::optional<std::uint64_t> parse_retry_after(std::string_view value) {
  for (unsigned char c : value) {
    if (!(c == '\t' || (c >= 0x20 && c < 0x7f))) return std::nullopt;
  }
  auto begin = value.find_first_not_of(" \t");
  if (begin == std::string_view::npos) return std::nullopt;
  auto end = value.find_last_not_of(" \t");
  value = value.substr(begin, end - begin + 1);
  // One plus sign is dropped: " +120 " gives 120, while "++1" and a lone "+" give nullopt.
  if (value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    // Tests before multiplying, since unsigned overflow would wrap silently. The bound is exact: n
    // * 10 + digit fits just when n is at most (max - digit) / 10, rounded down.
    if (n > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(c - '0')) / 10) {
      return std::nullopt;
    }
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

void check_link(const std::string& link, bool local_base) {
  bool ok = false;
  if (CURLU* u = curl_url()) {
    char* scheme = nullptr;
    char* host = nullptr;
    // The flag lets libcurl parse schemes it does not support itself, leaving the choice of scheme
    // to the test below. A link without a scheme fails to parse, as no default is given.
    if (curl_url_set(u, CURLUPART_URL, link.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0') {
      std::string s = scheme;
      ok = s == "https" || (s == "http" && local_base);
    }
    // Both pointers may still be null when a step above failed; curl_free accepts that.
    curl_free(scheme);
    curl_free(host);
    curl_url_cleanup(u);
  }
  if (!ok || !valid_header_value(link)) throw AppError::server("unexpected link");
}

// delete_backup puts the id straight into a request path, so a slash, dot, question mark or
// percent sign must not get through. The test against 0x80 keeps letters of a wider locale out.
void check_id(std::string_view id) {
  bool ok = !id.empty() && id.size() <= 64;
  for (unsigned char c : id) {
    if (!(std::isalnum(c) && c < 0x80) && c != '-') ok = false;
  }
  if (!ok) throw AppError::validation("invalid backup id");
}

SyncChanges fetch_changes(const ServiceClient& client, std::optional<std::string_view> token, std::int64_t after) {
  try {
    Answer answer = call_service(client, Method::Get, fmt::format("/v1/sync/changes?after={}", after), token, std::nullopt);
    SyncChanges changes = read_answer<SyncChanges>(answer);
    for (const auto& change : changes.changes) {
      check_link(change.url, client.local_base);
      check_id(change.id);
    }
    return changes;
  } catch (const AppError& e) {
    // map_server_error words a 404 "not_found" as a missing backup, which makes no sense for the
    // change list; here it is reported as the cloud being unavailable.
    if (e.kind() == AppError::Kind::NotFound) throw AppError::cloud_unavailable();
    throw;
  }
}

std::vector<SyncBlob> lookup_blobs(const ServiceClient& client, std::optional<std::string_view> token,
                                   const std::vector<std::string>& names) {
  std::vector<SyncBlob> out;
  // Names go out in batches of 500: 1200 names make requests of 500, 500 and 200, and an empty
  // list makes none. A failure in a later batch throws, and the blobs gathered so far are dropped.
  for (std::size_t at = 0; at < names.size(); at += 500) {
    std::size_t end = std::min(names.size(), at + 500);
    nlohmann::json body = {{"names", std::vector<std::string>(names.begin() + static_cast<std::ptrdiff_t>(at),
                                                                names.begin() + static_cast<std::ptrdiff_t>(end))}};
    Answer answer = call_service(client, Method::Post, "/v1/sync/blobs/lookup", token, body);
    SyncBlobs blobs = read_answer<SyncBlobs>(answer);
    for (auto& blob : blobs.blobs) {
      check_link(blob.url, client.local_base);
      check_id(blob.id);
      out.push_back(std::move(blob));
    }
  }
  return out;
}

}  // namespace pendrel::cloud
