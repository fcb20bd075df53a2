// A loopback stand-in for the case-law service, for tests: its REST interface on 127.0.0.1
// (the site), its file storage on 127.0.0.2, and a foreign host on 127.0.0.3 that redirects
// may point to. It answers in the live service's v4 shapes from built-in fixtures: search
// pages of opinions and dockets with a cursor, clusters, dockets, opinions, usage and PDFs;
// every path may be given another answer (errors, Retry-After, redirects, stalled or
// malformed bodies). It records every request it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pendrel::testing {

class ResearchFake {
 public:
  struct Recorded {
    std::string server;  // "site", "storage" or "foreign"
    std::string path;
    std::map<std::string, std::string> query;  // decoded parameters
    std::string target;                        // the raw path and query
    std::optional<std::string> authorization;
    std::string accept;
  };

  // One answer given in place of the built-in one.
  struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};  // before the answer is sent
  };

  // A PDF served by the storage host, streamed in pieces.
  struct StreamedFile {
    std::size_t size = 0;
    bool announce_length = true;
    std::size_t piece = 64 * 1024;
    std::chrono::microseconds pause_per_piece{0};
    std::string head = "%PDF-1.7\n";
    int status = 200;  // another status streams an error answer of this size
  };

  ResearchFake();
  ~ResearchFake();
  ResearchFake(const ResearchFake&) = delete;
  ResearchFake& operator=(const ResearchFake&) = delete;

  std::string site() const;     // "http://127.0.0.1:<port>"
  std::string storage() const;  // "http://127.0.0.2:<port>"
  std::string foreign() const;  // "http://127.0.0.3:<port>"

  // The token the REST interface accepts (others get 401 with a detail).
  void set_token(std::string token);
  const std::string& token() const { return token_; }

  // Answers of `path` (exact, without the query) on the site, the storage or the foreign host.
  void on_site(const std::string& path, Answer answer);
  void on_storage(const std::string& path, Answer answer);
  void on_foreign(const std::string& path, Answer answer);
  void stream_on_storage(const std::string& path, StreamedFile file);

  std::vector<Recorded> requests() const;
  std::size_t count(const std::string& server, const std::string& path_prefix) const;
  void clear_requests();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string token_ = "tok123";
};

}  // namespace pendrel::testing
