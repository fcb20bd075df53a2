/*
 * Checks the media server from the outside, through real loopback sockets. The MediaServerTest
 * fixture starts a server over a store of test attachments, and its tests add a file, ask for it
 * by HTTP and compare status, headers and body with what was stored. The MediaServerLimits tests
 * build their own server, some with small limits, and mostly talk to it over raw sockets, because
 * they need silent, partial or malformed requests. Connecting does not mean that the server has
 * accepted yet, so tests that depend on the order of connections wait on open_connections()
 * between steps.
 */
#include "platform/media/media_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "core/vault/test_store.h"
#include "testing/http_request.h"
#include "testing/eventually.h"

namespace pendrel::media {
namespace {

using pendrel::testing::HttpAnswer;
using pendrel::testing::http_request;

// Noise from a fixed seed, so a given size gives the same bytes on each run. A body served from a
// wrong offset would therefore differ from the expected slice, which a repeated character would
// not show.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 gen(11);
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// The order of the members matters: the server is built from store.lookup(), so the store comes
// first. Destruction runs the other way, so the server's destructor stops its threads, which call
// the lookup, while the store still exists.
class MediaServerTest : public ::testing::Test {
 protected:
  MediaServerTest() : server(store.lookup()) { base = server.start(); }
  std::string host() const { return "Host: 127.0.0.1:" + std::to_string(server.port()); }
  // The base address ends in "/<token>" with no slash after it, so what follows the last slash is
  // the token.
  std::string token() const { return base.substr(base.rfind('/') + 1); }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(server.port()); }

  vault::testing::TestStore store;
  MediaServer server;
  std::string base;
};

TEST_F(MediaServerTest, BaseAddressIsLoopbackPortAndSixtyFourHexToken) {
  const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  ASSERT_EQ(base.substr(0, prefix.size()), prefix);
  // The blob name check is applied to the token's two 32-character halves; the total length is
  // checked separately below.
  EXPECT_TRUE(vault::is_valid_blob_name(token().substr(0, 32)) && vault::is_valid_blob_name(token().substr(32)))
      << "64 lower-case hex characters";
  EXPECT_EQ(token().size(), 64u);
  MediaServer other(store.lookup());
  EXPECT_NE(other.start().substr(base.rfind('/')), base.substr(base.rfind('/')));
}

TEST_F(MediaServerTest, ServesTheWholeFileWithTheCommonHeaders) {
  const std::string bytes = pattern(5000);
  const std::string id = store.add("song.mp3", bytes);
  const HttpAnswer a = http_request(base + "/" + id);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, bytes);
  EXPECT_EQ(a.header("content-type"), "audio/mpeg");
  EXPECT_EQ(a.header("accept-ranges"), "bytes");
  // Compares the list of all values rather than one, so a Content-Length sent twice would fail
  // here.
  EXPECT_EQ(a.all("content-length"), std::vector<std::string>{"5000"});
  EXPECT_EQ(a.header("cache-control"), "no-store");
  EXPECT_EQ(a.header("x-content-type-options"), "nosniff");
  EXPECT_EQ(a.header("access-control-allow-origin"), "app://main");
  EXPECT_EQ(a.header("content-range"), "<none>");
}

TEST_F(MediaServerTest, AnswersRangesLikeTheVaultScheme) {
  const std::string bytes = pattern(10485760);
  const std::string id = store.add("film.webm", bytes);
  // An open-ended range over the 10485760-byte file is answered with its first 4194304 bytes only,
  // so the last offset named is 4194303 and the client has to ask again for the rest.
  HttpAnswer a = http_request(base + "/" + id, "GET", {"Range: bytes=0-"});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body.size(), 4194304u);
  EXPECT_EQ(a.body, bytes.substr(0, 4194304));
  EXPECT_EQ(a.header("content-range"), "bytes 0-4194303/10485760");

  // A suffix range counts from the end: 10485760 - 100 = 10485660 is the first byte sent.
  a = http_request(base + "/" + id, "GET", {"Range: bytes=-100"});
  EXPECT_EQ(a.status, 206);
  EXPECT_EQ(a.body, bytes.substr(10485660));
  EXPECT_EQ(a.header("content-range"), "bytes 10485660-10485759/10485760");

  // Of several ranges only the first is answered. Its 65545 - 65530 + 1 = 16 bytes lie across
  // offset 65536, where one stored segment ends and the next begins.
  a = http_request(base + "/" + id, "GET", {"Range: bytes=65530-65545, 0-1"});
  EXPECT_EQ(a.body, bytes.substr(65530, 16));

  a = http_request(base + "/" + id, "GET", {"Range: bytes=10485760-"});
  EXPECT_EQ(a.status, 416);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(a.header("content-range"), "bytes */10485760");
}

TEST_F(MediaServerTest, ADamagedSegmentFurtherOnCutsTheTransferShortAfterTheBytesBeforeIt) {
  const std::string bytes = pattern(4 * 65536);
  const std::string id = store.add("film.webm", bytes);
  // Segments count from 0, so of the four, numbers 0 and 1 stay whole: 2 * 65536 = 131072 bytes
  // can be sent before the damage is met. By then the headers have promised 262144, and ending the
  // transfer early is the only way left to report the failure.
  vault::testing::damage_segment(store.blob_path(id), 2);
  const HttpAnswer a = http_request(base + "/" + id);
  EXPECT_EQ(a.status, 0) << "the client must see the transfer fail";
  EXPECT_EQ(a.header("content-length"), "262144");
  EXPECT_EQ(a.body, bytes.substr(0, 2 * 65536));  // no byte of the damaged segment
  EXPECT_EQ(http_request(base + "/" + id, "GET", {"Range: bytes=0-99"}).status, 206);  // the server goes on
}

TEST_F(MediaServerTest, HeadAnswersGetStatusAndHeadersWithoutBody) {
  const std::string id = store.add("film.webm", pattern(300000));
  // The range starts at 100 and the file is small enough to be answered to its end: 300000 - 100 =
  // 299900. Content-Length gives that size although no body follows.
  const HttpAnswer a = http_request(base + "/" + id, "HEAD", {"Range: bytes=100-"});
  EXPECT_EQ(a.status, 206);
  EXPECT_TRUE(a.body.empty());
  EXPECT_EQ(a.header("content-range"), "bytes 100-299999/300000");
  EXPECT_EQ(a.header("content-type"), "video/webm");
  EXPECT_EQ(a.header("content-length"), "299900");
}

TEST_F(MediaServerTest, RefusesWrongHostTokenAndMethodWith403) {
  const std::string id = store.add("song.mp3", "abc");
  std::string upper = token();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string near = token();
  // Changes the last character to one that is sure to differ: '0' becomes '1', anything else
  // becomes '0'. The length and the other 63 characters stay right.
  near.back() = near.back() == '0' ? '1' : '0';

  struct Case {
    std::string name, url, method;
    std::vector<std::string> headers;
  };
  // Each case breaks one thing about a request that would otherwise be served, or leaves out part
  // of the path. The token without a slash after it is refused with 403, while PathRules shows
  // that the token with a slash but no id gets 404.
  const std::vector<Case> cases = {
      {"host localhost", base + "/" + id, "GET", {"Host: localhost:" + std::to_string(server.port())}},
      {"host without port", base + "/" + id, "GET", {"Host: 127.0.0.1"}},
      {"host absent", base + "/" + id, "GET", {"Host:"}},
      {"upper-case token", root() + "/" + upper + "/" + id, "GET", {}},
      {"token differs in its last character", root() + "/" + near + "/" + id, "GET", {}},
      {"token too short", root() + "/" + token().substr(1) + "/" + id, "GET", {}},
      {"token alone", base, "GET", {}},
      {"empty path", root() + "/", "GET", {}},
      {"no token", root() + "/" + id, "GET", {}},
      {"post", base + "/" + id, "POST", {}},
      {"put", base + "/" + id, "PUT", {}},
      {"delete", base + "/" + id, "DELETE", {}},
      {"options", base + "/" + id, "OPTIONS", {}},
  };
  for (const Case& c : cases) {
    const HttpAnswer a = http_request(c.url, c.method, c.headers);
    EXPECT_EQ(a.status, 403) << c.name;
    EXPECT_TRUE(a.body.empty()) << c.name;
    // A refusal still carries the allow-origin header, but neither a body nor a content type.
    EXPECT_EQ(a.header("access-control-allow-origin"), "app://main") << c.name;
    EXPECT_EQ(a.header("content-type"), "<none>") << c.name;
  }
  EXPECT_EQ(http_request(base + "/" + id).status, 200);  // and the same server still serves
}

TEST_F(MediaServerTest, PathRules) {
  const std::string id = store.add("song.mp3", "abc");
  EXPECT_EQ(http_request(base + "/").status, 404);                     // token and "/" but no id
  EXPECT_EQ(http_request(base + "/" + id + "?t=12").status, 200);      // query ignored
  EXPECT_EQ(http_request(base + "/" + id + "/more").status, 404);      // no attachment has that id
  // An additional slash before the token is tolerated.
  EXPECT_EQ(http_request(root() + "//" + token() + "/" + id).status, 200);
}

TEST_F(MediaServerTest, LockedDataAnswers404) {
  const std::string id = store.add("song.mp3", "abc");
  // The server keeps running while the lock changes, so the same address must go from 404 back to
  // 200: the lookup's present answer counts, not an earlier one.
  store.set_locked(true);
  EXPECT_EQ(http_request(base + "/" + id).status, 404);
  store.set_locked(false);
  EXPECT_EQ(http_request(base + "/" + id).status, 200);
}

TEST_F(MediaServerTest, StoredMimeWithALineBreakCannotInjectHeaders) {
  const std::string id = store.add("song.mp3", "abc");
  // Writes the value straight into the row. Copied unchanged into the answer, its line break would
  // end the Content-Type line and make the rest a header of its own.
  store.db().prepare("UPDATE attachment SET mime = ?2 WHERE id = ?1").bind_all(id, "audio/mpeg\r\nSet-Cookie: a=b").run();
  const HttpAnswer a = http_request(base + "/" + id);
  EXPECT_EQ(a.header("set-cookie"), "<none>");
  EXPECT_EQ(a.body, "abc");
}

// Opens a connection and sends nothing. The kernel completes the connect from the listen queue,
// perhaps before the server accepts it. The caller closes the socket.
int connect_idle(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// True when the server has closed the connection (within `wait`).
bool closed_by_server(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both count as still open.
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char c;
  // A closed socket also polls as readable, so only reading tells the two apart: 0 is an orderly
  // end, -1 a reset. A byte that was waiting means not closed, and this call uses it up.
  return ::recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
}

void send_text(int fd, const std::string& text) {
  // MSG_NOSIGNAL turns a send to a closed peer into an error instead of a SIGPIPE that would end
  // the test program. A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
}

TEST(MediaServerLimits, WhenEverySlotIsTakenTheConnectionWaitingLongestMakesRoom) {
  vault::testing::TestStore store;
  const std::string id = store.add("song.mp3", "abc");
  // Two slots, and an idle timeout of 60 s, far longer than the test waits, so a slot can only
  // come free by making room.
  MediaServer server(store.lookup(), MediaServer::Options{2, std::chrono::milliseconds(60000)});
  const std::string base = server.start();
  const int older = connect_idle(server.port());
  send_text(older, "GET /");  // a slow client, part of a head sent
  // Waiting for the count here makes sure that this connection began to wait before the next one
  // did.
  ASSERT_TRUE(testing::eventually([&] { return server.open_connections() == 1; }));
  const int newer = connect_idle(server.port());
  ASSERT_TRUE(testing::eventually([&] { return server.open_connections() == 2; }));
  // Not 60 s: the request is answered at once, in the place of the older connection.
  EXPECT_EQ(http_request(base + "/" + id, "GET", {}, 5000).status, 200);
  EXPECT_TRUE(closed_by_server(older, std::chrono::milliseconds(2000)));
  EXPECT_FALSE(closed_by_server(newer, std::chrono::milliseconds(0)));
  EXPECT_EQ(http_request(base + "/" + id, "GET", {}, 5000).status, 200);
  ::close(older);
  ::close(newer);
}

TEST(MediaServerLimits, AHeadMustArriveWholeBeforeItsDeadlineWhateverTrickles) {
  vault::testing::TestStore store;
  MediaServer server(store.lookup(), MediaServer::Options{16, std::chrono::milliseconds(1000)});
  server.start();
  const int fd = connect_idle(server.port());
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // One byte every 200 ms would renew an idle timer forever.
  while (!closed && std::chrono::steady_clock::now() - started < std::chrono::seconds(10)) {
    // Once the server has closed, a send may fail before the close has been read; the check after
    // the loop covers that case.
    if (::send(fd, "G", 1, MSG_NOSIGNAL) != 1) break;
    closed = closed_by_server(fd, std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(closed || closed_by_server(fd, std::chrono::milliseconds(2000)));
  // The deadline is 1 s, so about five bytes get through. A timer renewed by each byte would keep
  // the loop going to its 10 s cap and fail this bound.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  ::close(fd);
}

TEST(MediaServerLimits, AHeadLongerThanTheLimitIs431HoweverItArrives) {
  vault::testing::TestStore store;
  MediaServer server(store.lookup());
  const std::string base = server.start();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  for (std::size_t filler : {16400u, 20000u}) {
    SCOPED_TRACE(filler);
    const int fd = connect_idle(server.port());
    // Sent at once, the end of the head arriving in the same read as the bytes past the limit.
    send_text(fd, "GET /x HTTP/1.1\r\n" + host + "X-Filler: " + std::string(filler, 'a') + "\r\n\r\n");
    char buf[64] = {};
    const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    // "HTTP/1.1 431" is 8 + 1 + 3 = 12 characters, so the comparison below needs at least that
    // many received.
    ASSERT_GT(n, 12);
    EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 431");
    ::close(fd);
  }
}

TEST(MediaServerLimits, StopEndsIdleConnectionsPromptly) {
  vault::testing::TestStore store;
  MediaServer server(store.lookup());
  server.start();
  const int fd = connect_idle(server.port());
  const auto started = std::chrono::steady_clock::now();
  server.stop();
  // The default idle timeout is 15 s, so ending within 2 s shows that stop() does not wait for it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  char c;
  // Either an orderly end (0) or a reset (-1) will do, as the connection may or may not have been
  // accepted when stop() ran.
  EXPECT_LE(::recv(fd, &c, 1, 0), 0);
  ::close(fd);
}

TEST(MediaServerLimits, MalformedRequestIs400) {
  vault::testing::TestStore store;
  MediaServer server(store.lookup());
  server.start();
  const int fd = connect_idle(server.port());
  // The blank line completes the head, so the server has to judge it now instead of waiting for
  // more.
  const std::string bad = "GARBAGE\r\n\r\n";
  ASSERT_EQ(::send(fd, bad.data(), bad.size(), 0), static_cast<ssize_t>(bad.size()));
  char buf[64] = {};
  const ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
  ASSERT_GT(n, 12);
  EXPECT_EQ(std::string(buf, 12), "HTTP/1.1 400");
  ::close(fd);
}

}  // namespace
}  // namespace pendrel::media
