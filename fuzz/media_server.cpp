// The loopback media server, over a real socket: the input is sent as it is, with "@TOKEN@"
// replaced by the server's token and "@HOST@" by its address, the writing side is closed and
// the answer read until the server closes. Every answer starts with a status line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/media/media_server.h"
#include "fuzz_support.h"
#include "sealed_blob.h"

using namespace pendrel;

namespace {

struct Server {
  fuzz::SealedBlob blob;
  media::MediaServer server{blob.lookup(), media::MediaServer::Options{.max_connections = 4,
                                                                       .idle_timeout = std::chrono::seconds(2)}};
  std::string token;
  std::string host;
  Server() {
    std::string base = server.start();  // http://127.0.0.1:PORT/TOKEN
    token = base.substr(base.rfind('/') + 1);
    host = "127.0.0.1:" + std::to_string(server.port());
  }
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Server server;
  std::string request(fuzz::text(data, size));
  replace_all(request, "@TOKEN@", server.token);
  replace_all(request, "@HOST@", server.host);

  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server.server.port());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  std::size_t sent = 0;
  while (sent < request.size()) {
    auto n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early (a head too large)
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string answer;
  char chunk[65536];
  while (true) {
    // A server that never ends the connection is a hang: the fuzzer's time limit reports it.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) continue;
    auto n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  FUZZ_CHECK(answer.empty() || answer.rfind("HTTP/1.1 ", 0) == 0);
  return 0;
}
