// A loopback stand-in for the maker's cloud service, for tests: the JSON API on 127.0.0.1 and
// the storage links on 127.0.0.2, with in-memory storage of devices, change sets, blobs,
// backups and multipart uploads. A test can script the next answers of a path (status, body,
// Retry-After, a connection dropped after some bytes, 200 instead of 206, a slow body or a late
// answer) and
// read every request received.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pendrel::testing {

class CloudFake {
 public:
  struct Recorded {
    std::string server;  // "api" or "storage"
    std::string method;
    std::string path;    // with the query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;    // API requests only
    std::size_t body_size = 0;
  };

  // One scripted answer, used once by the next request whose method matches and whose path
  // begins with `path_prefix` (or, for a pattern "*text", contains the text).
  struct Script {
    std::string method = {};
    std::string path_prefix = {};
    std::optional<int> status = {};     // answer this status with `body` instead of serving
    std::string body = {};              // storage GET without a status: served instead of the object
    std::optional<std::string> retry_after = {};
    std::optional<std::string> content_range = {};  // storage GET: a 206 with this Content-Range
    std::optional<std::size_t> drop_after = {};     // storage GET: serve, then cut the connection
    bool ignore_range = false;                 // storage GET: answer 200 with the whole object
    int chunk_delay_ms = 0;                    // storage GET: pause between chunks
    std::size_t chunk_bytes = 64 * 1024;       // storage GET: the size of those chunks (1 and a
                                               // pause make a storage host that trickles)
    int delay_ms = 0;                          // API and storage PUT: answer this much later
  };

  CloudFake();
  ~CloudFake();
  CloudFake(const CloudFake&) = delete;
  CloudFake& operator=(const CloudFake&) = delete;

  // "http://127.0.0.1:<port>"
  std::string base() const;
  std::string storage_base() const;

  // A device the service knows: its token and name.
  void add_device(const std::string& token, const std::string& name);

  // The plan handed out at the start of an upload.
  void set_part_size(std::uint64_t bytes);
  void set_initial_links(std::uint32_t count);

  void script(Script s);
  std::vector<Recorded> requests() const;
  void clear_requests();

  // Stored objects, for inspection.
  std::size_t change_count() const;
  std::size_t backup_count() const;
  std::optional<std::string> object_bytes(const std::string& id) const;
  std::vector<std::string> blob_names() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pendrel::testing
