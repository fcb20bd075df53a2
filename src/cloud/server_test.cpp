// The cloud service client against the loopback fake: requests, error answers, answer limits,
// link and id checks, the change feed and blob lookups.
#include <gtest/gtest.h>

#include "cloud/client.h"
#include "testing/cloud_fake.h"

namespace pendrel::cloud {
namespace {

using testing::CloudFake;

// The short second makes waits that the client counts in seconds last milliseconds, so they do not
// slow the tests. Passing std::nullopt as the machine id gives a client that sends no such header.
ServiceClient client_for(const CloudFake& fake, std::optional<std::string> machine_id = "machine-1") {
  ServiceClient c;
  c.base_url = fake.base();
  c.machine_id = std::move(machine_id);
  c.api_client = std::make_shared<http::Client>(http::cloud_api_client_options("1.1.1"));
  c.transfer_client = std::make_shared<http::Client>(http::cloud_transfer_client_options("1.1.1"));
  c.local_base = true;
  c.second = std::chrono::milliseconds(1);
  return c;
}

// The fake is declared before the client because members are initialised in that order and
// client_for reads the fake's base address. Each test gets a fresh pair, so its request list
// starts empty.
struct ClientTest : ::testing::Test {
  CloudFake fake;
  ServiceClient client = client_for(fake);
  std::optional<std::string> token = "tok-a";
  void SetUp() override { fake.add_device("tok-a", "Office"); }

  // Scripts one answer for the next GET and hands back the AppError it causes. With no throw it
  // records a failure and returns a dummy error, since FAIL() cannot be used in a function that
  // returns a value.
  AppError error_of(int status, const std::string& body, std::optional<std::string> retry_after = std::nullopt) {
    fake.script({.method = "GET", .path_prefix = "/v1/backups", .status = status, .body = body, .retry_after = retry_after});
    try {
      call_service(client, Method::Get, "/v1/backups", token, std::nullopt);
    } catch (const AppError& e) {
      return e;
    }
    ADD_FAILURE() << "no error";
    return AppError::io("none");
  }
};

TEST_F(ClientTest, ErrorAnswersMapToCommandErrors) {
  struct Case {
    int status;
    std::string body;
    std::string code;
    // An empty part is found at position 0 in any text, so those rows check only the code.
    std::string message_part;
  } cases[] = {
      {502, "<html>bad gateway</html>", "server", "HTTP 502 "},
      {302, "", "server", "HTTP 302 "},
      {404, R"({"error":{"code":"not_found"}})", "not_found", "cloud backup"},
      {410, R"({"error":{"code":"not_found"}})", "server", "HTTP 410 not_found"},
      {503, R"({"error":{"code":"backups_unavailable","extra":1},"more":[]})", "cloud_unavailable", ""},
      {413, R"({"error":{"code":"backup_too_large","details":{"max_bytes":5}}})", "cloud_too_large", ""},
      {409, R"({"error":{"code":"backup_quota_exceeded","details":{"used_bytes":7,"quota_bytes":9}}})", "cloud_quota", ""},
      {400, R"({"error":{"code":"weird"}} trailing)", "server", "HTTP 400 "},
  };
  for (const auto& c : cases) {
    AppError e = error_of(c.status, c.body);
    EXPECT_EQ(error_code(e), c.code) << c.body;
    EXPECT_NE(e.message().find(c.message_part), std::string::npos) << e.message();
  }
  // A limit sent as the string "5" is not converted but reads as 0, while the number 5 in the next
  // check comes through.
  EXPECT_EQ(error_to_json(error_of(413, R"({"error":{"code":"backup_too_large","details":{"max_bytes":"5"}}})"))["values"]["max_bytes"], 0);
  EXPECT_EQ(error_to_json(error_of(413, R"({"error":{"code":"backup_too_large","details":{"max_bytes":5}}})"))["values"]["max_bytes"], 5);
  auto quota = error_to_json(error_of(409, R"({"error":{"code":"backup_quota_exceeded","details":{"used_bytes":7,"quota_bytes":9}}})"));
  EXPECT_EQ(quota["values"]["used_bytes"], 7);
  EXPECT_EQ(quota["values"]["quota_bytes"], 9);
}

TEST_F(ClientTest, RateLimitCarriesRetryAfterFromTheAnswer) {
  AppError e = error_of(429, R"({"error":{"code":"rate_limited"}})", " 120 ");
  EXPECT_EQ(error_code(e), "rate_limited");
  EXPECT_EQ(e.retry_after(), 120u);
  EXPECT_FALSE(error_of(429, R"({"error":{"code":"rate_limited"}})", "Wed, 21 Oct 2026 07:28:00 GMT").retry_after());
}

// A leading plus is accepted and outer blanks are trimmed, but a sign alone, a fraction or a date
// gives nothing. The bound is the value, not the length: 18446744073709551615 has twenty digits
// and passes as the largest 64-bit number, while twenty nines overflow and are refused.
TEST(RetryAfter, OnlyWholeSecondsCount) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> seconds;
  } cases[] = {{"120", 120}, {"  120\t", 120}, {"+7", 7}, {"-1", std::nullopt}, {"1.5", std::nullopt},
               {"Wed, 21 Oct 2026 07:28:00 GMT", std::nullopt}, {"", std::nullopt}, {"+", std::nullopt},
               {std::string(20, '9'), std::nullopt}, {"18446744073709551615", UINT64_MAX}, {"1\x01", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_retry_after(c.text), c.seconds) << c.text;
}

TEST_F(ClientTest, SuccessAnswersAreCappedAtTwoMebibytes) {
  // A valid CloudBackups padded with blanks to an exact size.
  auto padded = [](std::size_t size) {
    std::string body = R"({"backups":[],"used_bytes":0,"quota_bytes":0,"max_bytes":0,"keep":1})";
    // The subtraction is unsigned, so size must be at least the length of the JSON; trailing
    // blanks keep it parseable.
    body.append(size - body.size(), ' ');
    return body;
  };
  fake.script({.method = "GET", .path_prefix = "/v1/backups", .status = 200, .body = padded(kAnswerLimit)});
  EXPECT_EQ(read_answer<CloudBackups>(call_service(client, Method::Get, "/v1/backups", token, std::nullopt)).keep, 1u);
  fake.script({.method = "GET", .path_prefix = "/v1/backups", .status = 200, .body = padded(kAnswerLimit + 1)});
  try {
    read_answer<CloudBackups>(call_service(client, Method::Get, "/v1/backups", token, std::nullopt));
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(e.text(), "answer too large");
  }
}

TEST_F(ClientTest, HeadersCarryTokenAndMachineIdOnlyWhenGiven) {
  call_service(client, Method::Get, "/v1/backups", token, std::nullopt);
  ServiceClient anonymous = client_for(fake, std::nullopt);
  fake.script({.method = "GET", .path_prefix = "/v1/backups", .status = 200,
               .body = R"({"backups":[],"used_bytes":0,"quota_bytes":0,"max_bytes":0,"keep":1})"});
  call_service(anonymous, Method::Get, "/v1/backups", std::nullopt, std::nullopt);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer tok-a");
  EXPECT_EQ(requests[0].headers["pendrel-machine-id"], "machine-1");
  EXPECT_EQ(requests[0].headers["accept"], "application/json");
  EXPECT_FALSE(requests[1].headers.contains("authorization"));
  EXPECT_FALSE(requests[1].headers.contains("pendrel-machine-id"));
}

TEST_F(ClientTest, HeaderValuesWithControlCharactersAreRefusedBeforeSending) {
  // CR LF would end the header line and start another one inside the request; 0x7f is a control
  // character that a check for values below 0x20 alone would miss.
  for (std::string bad : {std::string("tok\r\nX-Evil: 1"), std::string("tok\x7f")}) {
    try {
      call_service(client, Method::Get, "/v1/backups", bad, std::nullopt);
      FAIL();
    } catch (const AppError& e) {
      EXPECT_EQ(error_code(e), "server_unreachable");
      EXPECT_EQ(e.message().find("tok"), std::string::npos);
    }
  }
  // An empty request list shows that the refusal came before anything reached the server; the
  // error code alone would look the same as a failed connection.
  EXPECT_TRUE(fake.requests().empty());
}

TEST_F(ClientTest, TransportFailuresAreUnreachable) {
  ServiceClient gone = client;
  gone.base_url = "http://127.0.0.1:1";
  try {
    call_service(gone, Method::Get, "/v1/backups", token, std::nullopt);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(error_code(e), "server_unreachable");
    EXPECT_EQ(e.message().find("/v1/backups"), std::string::npos) << e.message();
    // The host leads the text once; the library's own wording of the address is left out.
    EXPECT_EQ(e.text().rfind("127.0.0.1: ", 0), 0u) << e.text();
    // Starting at index 1 skips the address that leads the text at index 0, so a second mention
    // would be found.
    EXPECT_EQ(e.text().find("127.0.0.1", 1), std::string::npos) << e.text();
  }
}

TEST(Checks, LocalBaseIsDecidedByTheParsedAddress) {
  struct Case {
    const char* base;
    bool local;
  } cases[] = {
      {"http://127.0.0.1", true},
      {"http://127.0.0.1:8080", true},
      {"http://127.0.0.1:8080/api", true},
      {"http://127.0.0.1.example.org", false},
      {"http://127.0.0.1@example.org", false},
      {"http://127.0.0.10", false},
      {"https://127.0.0.1", false},
      {"https://cloud.example", false},
      {"not an address", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_base(c.base), c.local) << c.base;
}

TEST(Checks, LinksAndIds) {
  EXPECT_NO_THROW(check_link("https://storage.example/x?y=1", false));
  EXPECT_THROW(check_link("http://storage.example/x", false), AppError);
  EXPECT_NO_THROW(check_link("http://127.0.0.2:9/x", true));
  EXPECT_THROW(check_link("ftp://storage.example/x", true), AppError);
  EXPECT_THROW(check_link("not a url", true), AppError);
  EXPECT_THROW(check_link("https://a.example/x\r\nHost: b", false), AppError);

  // 64 characters are still accepted and 65 are refused, as is an empty id. Letters, digits and
  // hyphens pass; underscore, dot, percent and non-ASCII bytes do not.
  EXPECT_NO_THROW(check_id(std::string(64, 'a')));
  EXPECT_NO_THROW(check_id("Ab-09"));
  for (std::string bad : {std::string(65, 'a'), std::string(), std::string("a_b"), std::string("a.b"),
                          std::string("..%2f"), std::string("\xc3\xa9")}) {
    EXPECT_THROW(check_id(bad), AppError) << bad;
  }
}

TEST_F(ClientTest, LookupSendsBatchesOfFiveHundred) {
  EXPECT_TRUE(lookup_blobs(client, token, {}).empty());
  EXPECT_TRUE(fake.requests().empty());
  // One name repeated 1001 times still fills 500 + 500 + 1 entries, so duplicates are counted and
  // sent as given.
  std::vector<std::string> names(1001, "0123456789abcdef0123456789abcdef");
  lookup_blobs(client, token, names);
  auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 3u);
  std::vector<std::size_t> sizes;
  for (const auto& r : requests) sizes.push_back(nlohmann::json::parse(r.body)["names"].size());
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 1}));
}

TEST_F(ClientTest, ChangeFeedChecksLinksAndIdsAndMapsNotFound) {
  fake.script({.method = "GET", .path_prefix = "/v1/sync/changes", .status = 200,
               .body = R"({"changes":[{"id":"c-1","seq":1,"device_name":"x","this_device":false,"size_bytes":1,"url":"ftp://h/x"}],"last_seq":1})"});
  EXPECT_THROW(fetch_changes(client, token, 0), AppError);
  // The link is now of an accepted kind, which leaves the id ../x as the reason for the throw.
  fake.script({.method = "GET", .path_prefix = "/v1/sync/changes", .status = 200,
               .body = R"({"changes":[{"id":"../x","seq":1,"device_name":"x","this_device":false,"size_bytes":1,"url":"http://127.0.0.2/x"}],"last_seq":1})"});
  EXPECT_THROW(fetch_changes(client, token, 0), AppError);
  // The same answer gives the code not_found when it comes through call_service alone;
  // fetch_changes turns it into cloud_unavailable.
  fake.script({.method = "GET", .path_prefix = "/v1/sync/changes", .status = 404, .body = R"({"error":{"code":"not_found"}})"});
  try {
    fetch_changes(client, token, 0);
    FAIL();
  } catch (const AppError& e) {
    EXPECT_EQ(error_code(e), "cloud_unavailable");
  }
  // The scripts are used up, so the fake answers by itself here. A negative position is neither
  // clamped nor refused: it goes into the query as -5.
  EXPECT_EQ(fetch_changes(client, token, -5).last_seq, 0);
  EXPECT_EQ(fake.requests().back().path, "/v1/sync/changes?after=-5");
}

}  // namespace
}  // namespace pendrel::cloud
