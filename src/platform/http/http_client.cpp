/*
 * Performs blocking HTTP exchanges with libcurl, using a fresh easy handle for each address
 * requested. Client::send drives the chain: it calls send_once and, when a redirect may be
 * followed, rewrites the request and loops. During a transfer libcurl calls back into small
 * structs on send_once's stack, which route the body, feed an upload and watch for cancelling or
 * slowness. A callback that wants to stop sets a flag and returns an error value, and send_once
 * turns that flag into a TransportError. The handles of one client share caches, a stop flag and a
 * byte counter.
 */
#include "platform/http/http_client.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

#include <curl/curl.h>

namespace pendrel::http {

namespace {

void global_init() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl: ") + curl_easy_strerror(result));
  }
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Where the body of one answer goes: the caller's stream when it takes this answer, else the
// response.
struct BodyTarget {
  CURL* easy = nullptr;
  const Request* request = nullptr;
  Response* response = nullptr;
  std::atomic<std::uint64_t>* received = nullptr;  // the client's count of body bytes
  bool started = false;
  bool aborted = false;

  // Asks the handle for the status, because response->status is not filled until start() or the
  // end of the transfer. With on_chunk set, a 206 is streamed while a 404 collects in
  // Response::body, unless stream_every_answer is set.
  bool streaming() const {
    if (!request->on_chunk) return false;
    if (request->stream_every_answer) return true;
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status >= 200 && status <= 299;
  }
  bool start() {
    if (started) return true;
    started = true;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response->status);
    if (request->on_start && !request->on_start(response->status, response->headers)) {
      aborted = true;
      return false;
    }
    return true;
  }
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* target = static_cast<BodyTarget*>(user);
  size_t n = size * count;
  // Counted before the receiver is asked, so refused pieces are included. The counter orders no
  // other data, so relaxed is enough.
  target->received->fetch_add(n, std::memory_order_relaxed);
  if (!target->streaming()) {
    target->response->body.append(data, n);
    return n;
  }
  if (!target->start()) return CURL_WRITEFUNC_ERROR;
  if (!target->request->on_chunk(std::string_view(data, n))) {
    target->aborted = true;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

// Where the body of a request comes from when the caller streams it.
struct BodySource {
  const Request* request = nullptr;
  bool aborted = false;
};

size_t on_body_source(char* into, size_t size, size_t count, void* user) {
  auto* source = static_cast<BodySource*>(user);
  std::size_t n = source->request->body_source(into, size * count);
  // The largest size_t cannot be a real count. The flag lets send_once tell the caller's stop from
  // a failure of libcurl's own, while a return of 0 would mean that the body is over.
  if (n == Request::kAbortBody) {
    source->aborted = true;
    return CURL_READFUNC_ABORT;
  }
  return n;
}

// Called for one header line at a time, line end included. Splitting at the first colon keeps
// later ones: "X-Time: 10:30" gives the name "x-time" and the value "10:30". A line without a
// colon, such as the blank one closing the block, is skipped.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* headers = static_cast<Headers*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new answer (after 100 Continue, or a proxy's) starts a new block
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    headers->emplace_back(lower(std::string(line.substr(0, colon))), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Watches a running transfer: the caller's cancel, the client's stop and the minimum rate.
struct Watch {
  const Request* request = nullptr;
  const std::atomic<bool>* stopped = nullptr;
  std::optional<MinRate> rate;
  std::optional<std::chrono::milliseconds> idle_limit;
  // The rate is judged over windows laid end to end from the moment the Watch is built, so the
  // time spent connecting counts too.
  std::chrono::steady_clock::time_point window_start = std::chrono::steady_clock::now();
  curl_off_t moved_at_window_start = 0;
  std::chrono::steady_clock::time_point last_move = window_start;
  curl_off_t moved = 0;
  bool cancelled = false;
  bool too_slow = false;
  bool stalled = false;
};

// A non-zero return makes libcurl abort the transfer, and the flag set just before tells send_once
// why. libcurl also calls this while nothing moves, which is how a stall or a cancel gets noticed.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* watch = static_cast<Watch*>(user);
  if (watch->stopped->load() || (watch->request->cancelled && watch->request->cancelled())) {
    watch->cancelled = true;
    return 1;
  }
  const auto now = std::chrono::steady_clock::now();
  const curl_off_t moved = received + sent;
  // Movement in either direction restarts the idle clock, so a long upload is not taken for a
  // stalled answer.
  if (moved != watch->moved) {
    watch->moved = moved;
    watch->last_move = now;
  } else if (watch->idle_limit && now - watch->last_move >= *watch->idle_limit) {
    watch->stalled = true;
    return 1;
  }
  if (!watch->rate) return 0;
  const auto window = watch->rate->window;
  if (now - watch->window_start < window) return 0;
  // The window is in milliseconds, hence the division: the default 1024 bytes a second over 30,000
  // ms needs 30,720 bytes.
  const auto needed = static_cast<curl_off_t>(watch->rate->bytes_per_second * static_cast<std::uint64_t>(window.count()) / 1000);
  if (moved - watch->moved_at_window_start < needed) {
    watch->too_slow = true;
    return 1;
  }
  watch->window_start = now;
  watch->moved_at_window_start = moved;
  return 0;
}

// Keeps two texts: the detail from the error buffer when there is one, which may name the host,
// and the general text for the code, which failure_text_without_address falls back on.
TransportError transport_error(CURLcode code, const char* detail) {
  std::string summary = curl_easy_strerror(code);
  std::string message = summary;
  if (detail != nullptr && detail[0] != '\0') message = detail;
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return TransportError(TransportError::Kind::Timeout, message, summary);
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return TransportError(TransportError::Kind::Connect, message, summary);
    default:
      return TransportError(TransportError::Kind::Other, message, summary);
  }
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool has_header(const Headers& headers, std::string_view lower_name) {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& header) { return lower(header.first) == lower_name; });
}

}  // namespace

// Connections, DNS answers and TLS sessions shared by every request of one client.
struct Client::Shared {
  CURLSH* handle = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  Shared() {
    handle = curl_share_init();
    if (handle == nullptr) throw std::runtime_error("libcurl: cannot create a share handle");
    curl_share_setopt(handle, CURLSHOPT_LOCKFUNC, &Shared::lock);
    curl_share_setopt(handle, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
    curl_share_setopt(handle, CURLSHOPT_USERDATA, this);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(handle, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Shared() { curl_share_cleanup(handle); }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<size_t>(data)].unlock();
  }
};

// Compares exactly, relying on on_header having lowered the names; of repeated headers the first
// received wins.
std::optional<std::string> Response::header(std::string_view lower_name) const {
  for (const auto& [name, value] : headers) {
    if (name == lower_name) return value;
  }
  return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
  global_init();
  shared_ = std::make_unique<Shared>();
}

Client::~Client() = default;

// Follows redirects here rather than inside libcurl, so that each target passes the rules below.
// Failing a rule is not an error: the redirect answer is returned and the caller sees its 3xx
// status. The copy is rewritten hop by hop, and the caller's request stays untouched.
Response Client::send(const Request& request) const {
  Request current = request;
  // Addresses requested so far in this chain, the first one included.
  int requested = 0;
  for (;;) {
    Response response = send_once(current);
    ++requested;
    if (options_.redirects.mode == RedirectPolicy::Mode::None || !is_redirect(response.status)) {
      return response;
    }
    auto location = response.header("location");
    if (!location) return response;
    // With max_follow 4, the first four redirects find `requested` at 1 to 4 and may be followed;
    // the fifth finds 5 and is returned, so at most five addresses are requested.
    if (requested > options_.redirects.max_follow) return response;

    // Resolve the target against the address that answered.
    std::optional<std::string> target;
    // Setting a relative reference on a handle that already holds an address resolves it: "/b"
    // received from "/a/c" keeps the scheme and host and takes the path "/b". The flag lets
    // unknown schemes parse; the checks further down turn them away.
    if (CURLU* u = curl_url()) {
      char* full = nullptr;
      if (curl_url_set(u, CURLUPART_URL, response.url.c_str(), 0) == CURLUE_OK &&
          curl_url_set(u, CURLUPART_URL, location->c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
          curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        target = full;
      }
      curl_free(full);
      curl_url_cleanup(u);
    }
    if (!target) return response;
    auto to = url_origin(*target);
    auto from = url_origin(response.url);
    if (!to || !from) return response;
    const auto& allowed = options_.redirects.allowed_hosts;
    if (std::find(allowed.begin(), allowed.end(), to->host) == allowed.end()) return response;
    // Never to plain http, unless the chain runs on plain http already and the client allows it.
    if (to->scheme != "https" &&
        !(to->scheme == "http" && from->scheme == "http" && options_.redirects.allow_plain_http)) {
      return response;
    }

    Request next = current;
    next.url = *target;
    // These become a GET without a body. The others, 307 and 308 as well as 301 or 302 for methods
    // besides POST, repeat the method and body.
    if (response.status == 303 ||
        ((response.status == 301 || response.status == 302) && current.method == "POST")) {
      next.method = "GET";
      next.body.clear();
      next.body_source = nullptr;
      next.body_size = 0;
    } else if (current.body_source) {
      return response;  // a streamed body cannot be sent a second time
    }
    // url_origin fills in the default port, so writing it out does not make an origin differ.
    // Headers dropped here stay off for the rest of the chain, even if it returns to the first
    // host.
    if (*from != *to) {
      // Credentials meant for one scheme, host and port never travel to another.
      std::erase_if(next.headers, [](const auto& header) {
        auto name = lower(header.first);
        return name == "authorization" || name == "cookie";
      });
    }
    current = std::move(next);
  }
}

// Makes one exchange and follows no redirect. libcurl holds plain pointers to the error buffer,
// header list, watch, source and target, which are locals, so the transfer has to finish inside
// this function.
Response Client::send_once(const Request& request) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) throw TransportError(TransportError::Kind::Other, "libcurl: cannot create a handle");
  CURL* h = easy.get();
  char error[CURL_ERROR_SIZE] = {0};
  Response response;

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->handle);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // Certificates and host names are always checked.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (options_.accept_compressed) curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
  // The request's own limit wins over the client's, and no_total_timeout beats both; libcurl takes
  // 0 as no limit. The count covers this exchange alone and starts again after a redirect.
  auto total = request.total_timeout ? request.total_timeout : options_.total_timeout;
  if (request.no_total_timeout) total.reset();
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total ? static_cast<long>(total->count()) : 0L);
  // The read time-out (no byte moving for that long) is watched with the minimum rate below.
  auto read_timeout = request.read_timeout ? request.read_timeout : options_.read_timeout;

  std::unique_ptr<curl_slist, SlistDeleter> header_list;
  for (const auto& [name, value] : request.headers) {
    // libcurl reads "Name:" with nothing after it as an order to drop that header, whereas "Name;"
    // sends it with an empty value.
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* grown = curl_slist_append(header_list.get(), line.c_str());
    if (grown == nullptr) throw TransportError(TransportError::Kind::Other, "out of memory");
    // The grown list contains the old one, often at the same head, so ownership is released first:
    // a plain reset would free the list just stored. If appending fails, the old list is still
    // owned and gets freed.
    header_list.release();
    header_list.reset(grown);
  }
  // libcurl's own default headers are not sent: a signed storage link may refuse a request
  // that carries a header it was not signed with.
  std::vector<const char*> removed = {"Expect:"};
  if (!has_header(request.headers, "accept")) removed.push_back("Accept:");
  if (!has_header(request.headers, "content-type")) removed.push_back("Content-Type:");
  for (const char* line : removed) {
    curl_slist* grown = curl_slist_append(header_list.get(), line);
    if (grown == nullptr) throw TransportError(TransportError::Kind::Other, "out of memory");
    header_list.release();
    header_list.reset(grown);
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());

  Watch watch{&request, stopped_.get(), request.min_rate ? request.min_rate : options_.min_rate, read_timeout};
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &watch);
  // libcurl calls the progress function only when this is 0; cancelling, stop() and the limits in
  // Watch all depend on it.
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);

  BodySource source{&request};
  if (request.body_source) {
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(request.body_size));
    curl_easy_setopt(h, CURLOPT_READFUNCTION, &on_body_source);
    curl_easy_setopt(h, CURLOPT_READDATA, &source);
    if (request.method != "PUT") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (request.method != "GET" || !request.body.empty()) {
    // The explicit size sends a body with null bytes whole. libcurl does not copy the bytes, so
    // they must stay in `request` until the transfer ends. A GET with a body also takes this
    // branch and gets its method name back below.
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
    if (request.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }

  BodyTarget target{h, &request, &response, received_.get()};
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &target);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  CURLcode code = curl_easy_perform(h);
  // The flags are read before `code`: a stop made by a callback comes back as an ordinary libcurl
  // failure, which transport_error would report as Other.
  if (watch.cancelled) throw TransportError(TransportError::Kind::Aborted, "the transfer was cancelled");
  if (watch.stalled) {
    throw TransportError(TransportError::Kind::Timeout,
                         "no data moved for " + std::to_string(read_timeout->count()) + " ms");
  }
  if (watch.too_slow) {
    throw TransportError(TransportError::Kind::Timeout,
                         "the transfer was slower than " + std::to_string(watch.rate->bytes_per_second) +
                             " bytes a second over " + std::to_string(watch.rate->window.count()) + " ms");
  }
  if (target.aborted) throw TransportError(TransportError::Kind::Aborted, "the transfer was stopped by the receiver");
  if (source.aborted) throw TransportError(TransportError::Kind::Aborted, "the transfer was stopped by the sender");
  if (code != CURLE_OK) throw transport_error(code, error);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &response.status);
  // A streamed answer with an empty body still starts.
  if (target.streaming() && !target.start()) {
    throw TransportError(TransportError::Kind::Aborted, "the transfer was stopped by the receiver");
  }
  char* effective = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective);
  response.url = effective != nullptr ? effective : request.url;
  return response;
}

void Client::stop() { stopped_->store(true); }

std::string failure_text_without_address(const std::exception& failure, const std::string& url) {
  std::string text = failure.what();
  // An empty search text is found at position 0 every time, so without this test the loop would
  // not end.
  if (!url.empty()) {
    std::string::size_type at;
    while ((at = text.find(url)) != std::string::npos) text.erase(at, url.size());
  }
  auto host = url_host(url);
  // libcurl may name the host alone, as in "Could not resolve host", which removing the whole
  // address does not catch.
  if (host && text.find(*host) != std::string::npos) {
    const auto* transport = dynamic_cast<const TransportError*>(&failure);
    text = transport != nullptr && !transport->summary().empty() ? transport->summary() : "the request failed";
  }
  return text;
}

// The parts are read in one chain, so a failure at any step leaves `origin` empty.
// CURLU_DEFAULT_PORT supplies 443 for https and 80 for http when no port is written; an unknown
// scheme without a port gives nullopt.
std::optional<Origin> url_origin(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<Origin> origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && host[0] != '\0' &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    origin = Origin{lower(scheme), host, port};
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

std::optional<std::string> url_host(const std::string& url) {
  global_init();
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> host;
  char* text = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &text, 0) == CURLUE_OK && text != nullptr && text[0] != '\0') {
    host = text;
  }
  curl_free(text);
  curl_url_cleanup(u);
  return host;
}

ClientOptions research_client_options(const std::string& version,
                                      std::vector<std::string> allowed_hosts) {
  ClientOptions options;
  options.user_agent = "Pendrel/" + version + " (desktop legal practice app)";
  options.connect_timeout = std::chrono::seconds(10);
  // Holds for each exchange, not for the chain: four followed redirects make five exchanges, up to
  // 300 seconds in all.
  options.total_timeout = std::chrono::seconds(60);
  options.accept_compressed = true;
  options.redirects = RedirectPolicy::allowed_hosts_only(std::move(allowed_hosts), 4);
  return options;
}

ClientOptions cloud_api_client_options(const std::string& version) {
  ClientOptions options;
  options.user_agent = "Pendrel/" + version + " (linux)";
  options.connect_timeout = std::chrono::seconds(10);
  options.total_timeout = std::chrono::seconds(40);
  options.redirects = RedirectPolicy::none();
  return options;
}

// Sets no total limit, so a large file may take as long as it needs while it keeps moving. With
// the default rate, a transfer gone silent fails a 30-second window before the 90 seconds are up;
// the read time-out matters when a request brings a looser rate.
ClientOptions cloud_transfer_client_options(const std::string& version) {
  ClientOptions options;
  options.user_agent = "Pendrel/" + version + " (linux)";
  options.connect_timeout = std::chrono::seconds(15);
  options.read_timeout = std::chrono::seconds(90);
  options.min_rate = MinRate{};
  options.redirects = RedirectPolicy::none();
  return options;
}

}  // namespace pendrel::http
