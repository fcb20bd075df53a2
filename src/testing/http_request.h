// A plain HTTP request with libcurl for tests of the program's loopback servers: the status,
// every header (names in lower case) and the body. The test target links libcurl.
#pragma once

#include <curl/curl.h>

#include <cctype>
#include <string>
#include <utility>
#include <vector>

namespace pendrel::testing {

// Sends one request and blocks until it ends or times out, while libcurl hands the reply piece by
// piece to two callbacks: on_body() appends to the body, on_header() splits a line into name and
// value. Both write into the HttpAnswer that http_request() returns. A status of 0 means the
// transfer failed, though headers or part of the body may already have arrived.
struct HttpAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names lowered
  std::string body;

  std::vector<std::string> all(const std::string& name) const {
    std::vector<std::string> values;
    for (const auto& [k, v] : headers) {
      if (k == name) values.push_back(v);
    }
    return values;
  }
  // `name` has to be in lower case, as all() compares exactly. The placeholder tells a missing
  // header from one sent empty.
  std::string header(const std::string& name) const {
    auto values = all(name);
    return values.empty() ? std::string("<none>") : values.front();
  }
};

inline std::size_t on_body(char* data, std::size_t size, std::size_t n, void* out) {
  static_cast<std::string*>(out)->append(data, size * n);
  // libcurl ends the transfer with an error when the callback reports fewer bytes than it was
  // given.
  return size * n;
}

// Lines without a colon, such as the status line and the blank line after the headers, are
// skipped. "Retry-After: 600" with its line end becomes "retry-after" and "600".
inline std::size_t on_header(char* data, std::size_t size, std::size_t n, void* out) {
  std::string line(data, size * n);
  const auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n") + 1);
    static_cast<HttpAnswer*>(out)->headers.emplace_back(name, value);
  }
  return size * n;
}

inline HttpAnswer http_request(const std::string& url, const std::string& method = "GET", std::vector<std::string> headers = {},
               long timeout_ms = 10000) {
  HttpAnswer answer;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answer);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeout_ms);
  // Keeps proxy settings in the environment from diverting a loopback request.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "x=1");
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  curl_slist* list = nullptr;
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  if (curl_easy_perform(curl) == CURLE_OK) curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
  // libcurl keeps only a pointer to the list, so it may be freed only after the transfer.
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return answer;
}

}  // namespace pendrel::testing
