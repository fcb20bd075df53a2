// The client of the maker's cloud service: one record made at start and shared read-only by
// every task. It builds each request (address, headers, compact JSON body with sorted keys),
// sends it with the API client, turns error answers into command errors, reads success answers
// within 2 MiB, and checks the links and ids the service hands out. Calls block: run them on
// the blocking pool.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/app_error.h"
#include "platform/http/http_client.h"
#include "cloud/messages.h"

namespace pendrel::cloud {

inline constexpr std::size_t kAnswerLimit = 2 * 1024 * 1024;
// Error bodies are read up to this size; the rest is dropped (the code is then unreadable).
inline constexpr std::size_t kErrorBodyLimit = 64 * 1024;

// The cancel flag of one cloud transfer. Raised once, never lowered. Waits on it end at once
// when it is raised.
class CancelFlag {
 public:
  void raise() {
    {
      std::lock_guard lock(mutex_);
      raised_.store(true);
    }
    changed_.notify_all();
  }
  bool raised() const { return raised_.load(); }
  // Sleeps for `duration`; false when the flag was raised before or during the wait.
  bool wait_for(std::chrono::nanoseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return raised_.load(); });
  }

 private:
  std::atomic<bool> raised_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
};

struct ServiceClient {
  std::string base_url;                   // without trailing "/"
  std::optional<std::string> machine_id;  // sent as Pendrel-Machine-Id when present
  std::shared_ptr<http::Client> api_client;
  std::shared_ptr<http::Client> transfer_client;
  bool local_base = false;                // is_local_base(base_url)
  // How long one second of the cloud code's waits (back-offs, Retry-After, the loops) lasts.
  // Tests shorten it; the program keeps one second.
  std::chrono::nanoseconds second = std::chrono::seconds(1);

  std::chrono::nanoseconds seconds(std::uint64_t n) const { return second * static_cast<std::int64_t>(n); }
};

struct ErrorAnswer {
  std::uint16_t status = 0;
  std::optional<std::uint64_t> retry_after;
  std::string code;
  nlohmann::json details;
};

// A success answer: the status and its body (read at most up to the answer limit plus one
// chunk; `too_large` marks a body that went beyond it).
struct Answer {
  long status = 0;
  std::string body;
  bool too_large = false;
};

enum class Method { Get, Post, Put, Delete };

// One outcome of send_request: a success answer or an error answer. Transport failures throw
// AppError server_unreachable.
using Sent = std::variant<Answer, ErrorAnswer>;

// Sends one request with the API client. `token` goes only to this service's base address.
Sent send_request(const ServiceClient& client, Method method, const std::string& path,
                  std::optional<std::string_view> token, const std::optional<nlohmann::json>& body);

// send_request with an error answer thrown as its AppError (map_server_error).
Answer call_service(const ServiceClient& client, Method method, const std::string& path,
                    std::optional<std::string_view> token, const std::optional<nlohmann::json>& body);

// The answer's body as record R: AppError server "answer too large" or "unreadable answer".
template <typename R>
R read_answer(const Answer& answer) {
  if (answer.too_large || answer.body.size() > kAnswerLimit) throw AppError::server("answer too large");
  try {
    return parse_record<R>(answer.body);
  } catch (const Unreadable&) {
    throw AppError::server("unreadable answer");
  }
}

AppError map_server_error(const ErrorAnswer& answer);

// The Retry-After value as whole seconds, or nullopt (dates, signs other than "+", fractions,
// overflow, control characters).
std::optional<std::uint64_t> parse_retry_after(std::string_view value);

// Whether the service's address is one on this computer: plain http to the host 127.0.0.1 (as
// the address parser reads it; "http://127.0.0.1.example/" is not).
bool is_local_base(const std::string& base_url);

// Throws AppError server "unexpected link" unless `link` is an absolute https URL (or http
// when `local_base`).
void check_link(const std::string& link, bool local_base);
// Throws AppError validation "invalid backup id" unless `id` is 1-64 ASCII letters, digits, "-".
void check_id(std::string_view id);
// True for a header value without control characters other than tab, and without 127.
bool valid_header_value(std::string_view value);

// The transport failure as AppError server_unreachable ("host: description").
AppError transport_error(const std::string& url, const std::exception& failure);

SyncChanges fetch_changes(const ServiceClient& client, std::optional<std::string_view> token, std::int64_t after);
std::vector<SyncBlob> lookup_blobs(const ServiceClient& client, std::optional<std::string_view> token,
                                   const std::vector<std::string>& names);

// The request body as the service expects it: compact JSON, keys in alphabetical order.
std::string compact_body(const nlohmann::json& body);

}  // namespace pendrel::cloud
