// The loopback media server: audio and video elements of the web view cannot play from a custom
// URI scheme, so attachments are also served over HTTP/1.1 on 127.0.0.1, with the same answers
// as the `vault` scheme. Any program of the computer can reach a loopback port, so every
// request must name the per-run token in its path ("/<token>/<attachment id>") and carry the
// exact Host "127.0.0.1:<port>"; only GET and HEAD are served.
//
// The server never logs: a request's address holds the token.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/vault/scheme.h"

namespace pendrel::media {

// One request as it came off the wire.
struct MediaRequest {
  std::string method;
  std::string target;  // as sent: "/<token>/<id>?query"
  std::vector<vault::HttpHeader> headers;
};

// The answer to one request, without any I/O: 403 for a method other than GET and HEAD, a
// missing or different first Host header, or a path whose first segment is not the token
// (compared in constant time); otherwise the attachment's answer (vault::serve_attachment) for
// the id that follows the token. HEAD gets the GET answer without its body.
vault::VaultResponse handle_local_media_request(const MediaRequest& request, std::string_view expected_host,
                                                std::string_view token, const vault::BlobLookup& lookup);

class MediaServer {
 public:
  struct Options {
    // Connections served at once. When all are taken and another client waits, the connection
    // that has waited longest for a request (idle keep-alive, or slow to send its head) is
    // closed to make room; while every one is busy answering, the new client waits in the
    // listen queue.
    std::size_t max_connections = 16;
    // The whole head of a request must have arrived this long after the connection began to
    // wait for it (a deadline, not renewed by each byte); else the connection is closed.
    std::chrono::milliseconds idle_timeout{15000};
  };

  // `lookup` finds an attachment's blob and key while the data is unlocked (see
  // vault::BlobLookup); it is called from connection threads and must stay callable until
  // stop() returns.
  explicit MediaServer(vault::BlobLookup lookup);
  MediaServer(vault::BlobLookup lookup, Options options);
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;
  ~MediaServer();  // stop()

  // Binds 127.0.0.1 on a port the system picks (backlog 128), draws a new 64-hex token and
  // starts the accepting thread "media-server". Answers the base address
  // "http://127.0.0.1:<port>/<token>"; the page plays an attachment at base + "/" + id.
  // Throws AppError io when the socket or the thread cannot be had. Call once.
  std::string start();

  // Stops accepting, ends open connections and waits for their threads. Idempotent.
  void stop();

  std::uint16_t port() const { return port_; }
  const std::string& base_address() const { return base_; }
  // The connections accepted and not yet ended (tests wait on it to know what was accepted).
  std::size_t open_connections();

 private:
  void accept_loop();
  void serve_connection(int fd);
  void connection_done(int fd);

  vault::BlobLookup lookup_;
  Options options_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::string token_;
  std::string expected_host_;
  std::string base_;
  std::thread acceptor_;

  // An open connection socket, and whether it is waiting for a request head (since when).
  struct Connection {
    bool waiting = true;
    std::chrono::steady_clock::time_point since;
    bool dropped = false;  // shut down to make room; its thread is ending
  };
  void set_waiting(int fd, bool waiting);
  // Under mutex_: shuts down the connection that has waited longest; false when none waits.
  bool drop_oldest_waiting();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  std::map<int, Connection> connections_;  // so that stop() can end them
};

}  // namespace pendrel::media
