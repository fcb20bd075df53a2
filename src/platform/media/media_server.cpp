#include "platform/media/media_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>
#include <vector>

#include "core/util/app_error.h"
#include "core/util/encoding.h"

namespace pendrel::media {

namespace {

constexpr std::size_t kMaxRequestHead = 16384;

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

bool icontains(std::string_view text, std::string_view word) {
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
    if (iequals(text.substr(i, word.size()), word)) return true;
  }
  return false;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 416: return "Range Not Satisfiable";
    case 431: return "Request Header Fields Too Large";
    default: return "Internal Server Error";
  }
}

// IMF-fixdate, built by hand so that the process locale never changes day or month names.
std::string http_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char out[40];
  std::snprintf(out, sizeof out, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return out;
}

bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

enum class HeadStatus { Ok, Closed, TooLarge, Malformed };

struct ParsedHead {
  MediaRequest request;
  bool http10 = false;
  bool has_body = false;
};

HeadStatus parse_head(std::string_view head, ParsedHead& out) {
  std::size_t line_end = head.find("\r\n");
  const std::string_view line = head.substr(0, line_end);
  const auto sp1 = line.find(' ');
  const auto sp2 = line.rfind(' ');
  if (sp1 == std::string_view::npos || sp2 == sp1) return HeadStatus::Malformed;
  out.request.method = std::string(line.substr(0, sp1));
  out.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  const std::string_view version = line.substr(sp2 + 1);
  if (version == "HTTP/1.0") {
    out.http10 = true;
  } else if (version != "HTTP/1.1") {
    return HeadStatus::Malformed;
  }
  if (out.request.method.empty() || out.request.target.empty()) return HeadStatus::Malformed;

  std::size_t pos = line_end + 2;
  while (pos < head.size()) {
    line_end = head.find("\r\n", pos);
    if (line_end == std::string_view::npos) line_end = head.size();
    const std::string_view field = head.substr(pos, line_end - pos);
    pos = line_end + 2;
    if (field.empty()) continue;
    const auto colon = field.find(':');
    if (colon == std::string_view::npos || colon == 0) return HeadStatus::Malformed;
    const std::string_view name = field.substr(0, colon);
    if (name.find_first_of(" \t") != std::string_view::npos) return HeadStatus::Malformed;
    const std::string_view value = trim(field.substr(colon + 1));
    if (iequals(name, "Transfer-Encoding") || (iequals(name, "Content-Length") && value != "0")) {
      out.has_body = true;
    }
    out.request.headers.emplace_back(std::string(name), std::string(value));
  }
  return HeadStatus::Ok;
}

// Reads until the end of a request head ("\r\n\r\n"); `buffer` keeps bytes that follow it. The
// whole head must come before `deadline` and be at most kMaxRequestHead bytes, checked after
// every read.
HeadStatus read_head(int fd, std::string& buffer, std::string& head, std::chrono::steady_clock::time_point deadline) {
  std::array<char, 4096> chunk{};
  while (true) {
    const auto end = buffer.find("\r\n\r\n");
    if (end != std::string::npos) {
      if (end + 4 > kMaxRequestHead) return HeadStatus::TooLarge;
      head = buffer.substr(0, end + 2);
      buffer.erase(0, end + 4);
      return HeadStatus::Ok;
    }
    if (buffer.size() >= kMaxRequestHead) return HeadStatus::TooLarge;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return HeadStatus::Closed;
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 60'000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return HeadStatus::Closed;
    if (ready == 0) continue;  // the deadline is checked above
    const ssize_t n = ::recv(fd, chunk.data(), chunk.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return HeadStatus::Closed;
    buffer.append(chunk.data(), static_cast<std::size_t>(n));
  }
}

// Sends the head and then the body as it is decrypted, a segment at a time. False when the
// connection must end: the client left, or the body failed part way (the client then sees a
// body shorter than its Content-Length, never bytes that did not authenticate).
bool write_response(int fd, const vault::VaultResponse& response, bool head_only, bool close) {
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + reason(response.status) + "\r\n";
  std::optional<std::string_view> stated_length;
  for (const auto& header : response.headers) {
    if (header.first == "Content-Length") {
      stated_length = header.second;
      continue;  // the server frames the body itself
    }
    if (!vault::is_sendable_header(header)) continue;
    out += header.first + ": " + header.second + "\r\n";
  }
  // A HEAD answer states the length the GET answer would have had.
  out += "Content-Length: " +
         (head_only && stated_length ? std::string(*stated_length) : std::to_string(response.body_length())) + "\r\n";
  out += "Date: " + http_date() + "\r\n";
  if (close) out += "Connection: close\r\n";
  out += "\r\n";
  if (!send_all(fd, out.data(), out.size())) return false;
  if (head_only || !response.body) return true;
  std::vector<std::uint8_t> chunk(vault::kSegmentSize);
  while (response.body->remaining() > 0) {
    std::size_t n = 0;
    try {
      n = response.body->read(chunk);
    } catch (...) {
      return false;
    }
    if (!send_all(fd, reinterpret_cast<const char*>(chunk.data()), n)) return false;
  }
  return true;
}

void answer_bare(int fd, int status) {
  vault::VaultResponse r = vault::set_media_headers(status);
  write_response(fd, r, false, true);
}

}  // namespace

vault::VaultResponse handle_local_media_request(const MediaRequest& request, std::string_view expected_host,
                                                std::string_view token, const vault::BlobLookup& lookup) {
  std::string_view path = std::string_view(request.target).substr(0, request.target.find('?'));
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string_view token_part;
  std::string_view id_part;
  if (const auto slash = path.find('/'); slash != std::string_view::npos) {
    token_part = path.substr(0, slash);
    id_part = path.substr(slash + 1);
  }

  const auto forbidden = [] { return vault::set_media_headers(403); };
  if (request.method != "GET" && request.method != "HEAD") return forbidden();
  const auto host = vault::find_header(request.headers, "Host");
  if (!host || *host != expected_host) return forbidden();
  // Every byte is compared whatever the first difference (the token's length is no secret).
  if (token.empty() || token_part.size() != token.size() ||
      sodium_memcmp(token_part.data(), token.data(), token.size()) != 0) {
    return forbidden();
  }

  vault::VaultResponse response = vault::serve_attachment(lookup, id_part, vault::find_header(request.headers, "Range"));
  if (request.method == "HEAD") response.body.reset();
  return response;
}

MediaServer::MediaServer(vault::BlobLookup lookup) : MediaServer(std::move(lookup), Options{}) {}

MediaServer::MediaServer(vault::BlobLookup lookup, Options options)
    : lookup_(std::move(lookup)), options_(options) {
  if (options_.max_connections == 0) options_.max_connections = 1;
}

MediaServer::~MediaServer() { stop(); }

std::string MediaServer::start() {
  if (sodium_init() < 0) throw AppError::crypto();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw AppError::io_errno("media server socket", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 128) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    const int err = errno;
    ::close(fd);
    throw AppError::io_errno("media server socket", err);
  }
  // Accepting never waits: a client may leave between the wake-up and the accept.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  listen_fd_ = fd;
  port_ = ntohs(addr.sin_port);

  std::array<std::uint8_t, 32> secret{};
  randombytes_buf(secret.data(), secret.size());
  token_ = util::to_hex(secret);
  sodium_memzero(secret.data(), secret.size());
  expected_host_ = "127.0.0.1:" + std::to_string(port_);
  base_ = "http://" + expected_host_ + "/" + token_;

  try {
    acceptor_ = std::thread([this] { accept_loop(); });
  } catch (const std::system_error& e) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    throw AppError::io(std::string("media server thread: ") + e.what());
  }
  pthread_setname_np(acceptor_.native_handle(), "media-server");
  return base_;
}

bool MediaServer::drop_oldest_waiting() {
  auto oldest = connections_.end();
  for (auto it = connections_.begin(); it != connections_.end(); ++it) {
    if (it->second.waiting && !it->second.dropped &&
        (oldest == connections_.end() || it->second.since < oldest->second.since)) {
      oldest = it;
    }
  }
  if (oldest == connections_.end()) return false;
  oldest->second.dropped = true;
  ::shutdown(oldest->first, SHUT_RDWR);  // its read ends at once; its thread closes it
  return true;
}

std::size_t MediaServer::open_connections() {
  std::lock_guard lock(mutex_);
  return connections_.size();
}

void MediaServer::set_waiting(int fd, bool waiting) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = connections_.find(fd);
  if (it == connections_.end()) return;
  // A wait runs from the moment it began: the accept for a new connection, the end of its last
  // answer for a kept-alive one. The connection's thread taking up a wait the accept began does
  // not begin another, so that connections are ranked in the order they came.
  if (it->second.waiting != waiting) it->second.since = std::chrono::steady_clock::now();
  it->second.waiting = waiting;
  // A handler that became free may make room for a client that waits.
  if (waiting) changed_.notify_all();
}

void MediaServer::accept_loop() {
  while (true) {
    // Wait for a client (stop() wakes this by shutting the socket down).
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      continue;
    }
    {
      // A slot for it: a free one, or the one of the connection that has waited longest for a
      // request; while every handler is busy answering, the client waits in the queue.
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopping_ && connections_.size() >= options_.max_connections) {
        if (!drop_oldest_waiting()) {
          changed_.wait(lock);
        } else {
          changed_.wait(lock, [this] { return stopping_ || connections_.size() < options_.max_connections; });
        }
      }
      if (stopping_) return;
    }
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
      }
      // The client left between the wake and the accept: nothing to wait for.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      continue;
    }
    // A connection's reads and writes block (each read waits in poll, within its deadline).
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) {
        ::close(fd);
        return;
      }
      connections_[fd] = Connection{true, std::chrono::steady_clock::now(), false};
    }
    try {
      std::thread([this, fd] { serve_connection(fd); }).detach();
    } catch (const std::system_error&) {
      connection_done(fd);  // no thread for it: the client sees the connection closed
    }
  }
}

void MediaServer::serve_connection(int fd) {
  {
    // The connection's memory is released before its socket closes: a client (or stop()) that
    // sees the connection end finds nothing of it left.
    std::string buffer;
    while (true) {
      std::string head;
      set_waiting(fd, true);
      const HeadStatus read = read_head(fd, buffer, head, std::chrono::steady_clock::now() + options_.idle_timeout);
      if (read == HeadStatus::TooLarge) answer_bare(fd, 431);
      if (read != HeadStatus::Ok) break;
      set_waiting(fd, false);
      ParsedHead parsed;
      if (parse_head(head, parsed) != HeadStatus::Ok) {
        answer_bare(fd, 400);
        break;
      }
      const auto connection = vault::find_header(parsed.request.headers, "Connection");
      // A request body is never read: the connection ends after the answer instead.
      const bool close = parsed.http10 || parsed.has_body || (connection && icontains(*connection, "close"));
      const vault::VaultResponse response =
          handle_local_media_request(parsed.request, expected_host_, token_, lookup_);
      if (!write_response(fd, response, parsed.request.method == "HEAD", close) || close) break;
    }
  }
  connection_done(fd);
}

void MediaServer::connection_done(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  connections_.erase(fd);
  ::close(fd);
  changed_.notify_all();
}

void MediaServer::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
    if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);  // wakes the accept
    for (const auto& [fd, connection] : connections_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return connections_.empty(); });
}

}  // namespace pendrel::media
