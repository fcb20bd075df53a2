// Resumable download and multipart upload against the loopback fake, with waits shortened to
// milliseconds.
#include <fstream>
#include <set>
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "cloud/transfer.h"
#include "testing/cloud_fake.h"
#include "testing/temp_dir.h"

namespace pendrel::cloud {
namespace {

using testing::CloudFake;
namespace fs = std::filesystem;

// The i / 7 term keeps stretches 256 bytes apart different: byte 0 is 0, byte 256 is 36. A part
// stored at the wrong offset therefore shows up in a comparison. The sequence repeats after 1792
// bytes, so a part size that is a multiple of 1792 would hide such a shift.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return bytes;
}

// A file that cannot be opened reads as an empty string, so a test that must tell a missing file
// from an empty one checks existence or size as well.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// GoogleTest builds a new fixture for each test, so scripts, recorded requests and a raised cancel
// flag do not carry over between tests. The client is declared after the fake and is therefore
// destroyed before it.
struct TransferTest : ::testing::Test {
  CloudFake fake;
  pendrel::testing::TempDir dir;
  ServiceClient client;
  std::optional<std::string> token = "tok-a";
  CancelFlag cancel;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_seen;
  Progress progress = [this](std::uint64_t done, std::uint64_t total) { progress_seen.emplace_back(done, total); };

  void SetUp() override {
    fake.add_device("tok-a", "Office");
    client.base_url = fake.base();
    client.api_client = std::make_shared<http::Client>(http::cloud_api_client_options("1.1.1"));
    client.transfer_client = std::make_shared<http::Client>(http::cloud_transfer_client_options("1.1.1"));
    client.local_base = true;
    // Back-off waits are counted in this unit, so a wait of 16 takes 16 ms here.
    // CancelEndsABackOffAtOnce puts the real second back.
    client.second = std::chrono::milliseconds(1);
  }

  // Uploads `bytes` as a backup and answers its id.
  std::string stored_backup(const std::string& bytes) {
    write_file(dir.path() / "up.bin", bytes);
    // Goes through the real uploader, so its requests are recorded too, and tests that count
    // requests clear the log afterwards. An AlreadyStored outcome would make std::get below throw.
    auto outcome = upload_object<CloudBackup>(client, token, UploadKind::backup(), dir.path() / "up.bin", {}, cancel);
    return std::get<CloudBackup>(outcome).id;
  }

  // Flattens an AppError to its code and text, or to the code alone when the text is empty, as for
  // "cancelled". Other exceptions pass through and fail the test.
  std::string error_of(const std::function<void()>& run) {
    try {
      run();
    } catch (const AppError& e) {
      return std::string(error_code(e)) + (e.text().empty() ? "" : " " + e.text());
    }
    return "ok";
  }

  std::vector<CloudFake::Recorded> storage_gets() {
    std::vector<CloudFake::Recorded> out;
    for (auto& r : fake.requests()) {
      if (r.server == "storage" && r.method == "GET") out.push_back(r);
    }
    return out;
  }
};

TEST_F(TransferTest, DownloadResumesWithRangeAfterABrokenConnection) {
  const std::string bytes = pattern(1'000'000);
  const std::string id = stored_backup(bytes);
  fake.script({.method = "GET", .path_prefix = "/get/", .drop_after = 400'000});
  // Takes the upload out of the log; the script set just before stays in force.
  fake.clear_requests();
  fs::path target = dir.path() / "download.pendrel";
  write_file(target, "old");
  download_object(client, token, id, std::nullopt, target, cancel, progress);
  EXPECT_EQ(read_file(target), bytes);
  EXPECT_FALSE(fs::exists(dir.path() / "download.part"));
  auto gets = storage_gets();
  ASSERT_EQ(gets.size(), 2u);
  EXPECT_FALSE(gets[0].headers.contains("range"));
  // The last progress is 1000000, and 1000000 - 400000 = 600000 bytes were outstanding at the cut,
  // so the expected header is "bytes=400000-".
  EXPECT_EQ(gets[1].headers["range"], "bytes=" + std::to_string(progress_seen[progress_seen.size() - 1].first -
                                                                  (bytes.size() - 400'000)) + "-");
  for (const auto& r : fake.requests()) {
    if (r.server == "storage") {
      EXPECT_FALSE(r.headers.contains("authorization"));
    }
  }
  EXPECT_EQ(progress_seen.back().first, bytes.size());
}

TEST_F(TransferTest, DownloadOutcomesOfHostileOrFailingStorage) {
  const std::string bytes = pattern(200'000);
  const std::string id = stored_backup(bytes);
  const fs::path target = dir.path() / "x.blob";
  // The cases share one fake, and a script left unused could answer a later case, so the five 503
  // match the five attempts of a download exactly. In the case with another offset, the cut comes
  // at 50000 but the answer claims to start at 0. A further request would meet no script, so the
  // expected failure shows that this answer is not retried.
  struct Case {
    const char* name;
    std::vector<CloudFake::Script> scripts;
    // Size 0 stands for the stored object's real size. The case with another scheme needs a known
    // link: without one, the first API request would take the scripted ftp answer before any
    // storage GET was refused.
    std::optional<ObjectLink> link;
    std::string outcome;
    std::size_t gets = 0;  // storage GETs made, when not 0
  } cases[] = {
      {"200 to a resumed request starts over",
       {{.method = "GET", .path_prefix = "/get/", .drop_after = 70'000}, {.method = "GET", .path_prefix = "/get/", .ignore_range = true}},
       std::nullopt, "ok"},
      {"five 503 give up", std::vector<CloudFake::Script>(5, {.method = "GET", .path_prefix = "/get/", .status = 503}),
       std::nullopt, "server_unreachable the backup download kept failing"},
      {"404 is not retried", {{.method = "GET", .path_prefix = "/get/", .status = 404}}, std::nullopt,
       "server_unreachable the backup download kept failing", 1},
      {"404 with a body is not retried either",
       {{.method = "GET", .path_prefix = "/get/", .status = 404, .body = "<Error><Code>NoSuchKey</Code></Error>"}},
       std::nullopt, "server_unreachable the backup download kept failing", 1},
      {"410 with a body", {{.method = "GET", .path_prefix = "/get/", .status = 410, .body = "gone"}}, std::nullopt,
       "server_unreachable the backup download kept failing", 1},
      {"403 asks for a fresh link", {{.method = "GET", .path_prefix = "/get/", .status = 403}}, std::nullopt, "ok"},
      {"a fresh link on another scheme",
       {{.method = "GET", .path_prefix = "/get/", .status = 403},
        {.method = "GET", .path_prefix = "/v1/backups/", .status = 200, .body = R"({"url":"ftp://x/y","size_bytes":1})"}},
       ObjectLink{}, "server unexpected link"},
      {"a longer body than announced", {}, ObjectLink{"", bytes.size() - 1}, "server_unreachable the backup download kept failing"},
      {"a partial answer from another offset",
       {{.method = "GET", .path_prefix = "/get/", .drop_after = 50'000},
        {.method = "GET", .path_prefix = "/get/", .content_range = "bytes 0-199999/200000"}},
       std::nullopt, "server_unreachable the backup download kept failing"},
      {"a bad id", {}, std::nullopt, "validation invalid backup id"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    for (const auto& s : c.scripts) fake.script(s);
    std::optional<ObjectLink> link;
    if (c.link) {
      // A known link (as the feed gives) pointing at the stored object.
      fake.script({.method = "GET", .path_prefix = "/never"});
      link = ObjectLink{fake.storage_base() + "/get/" + id, c.link->size ? c.link->size : bytes.size()};
    }
    // The case is picked by its name, so renaming it in the table means changing this line too.
    std::string use_id = std::string(c.name) == "a bad id" ? "../" + id : id;
    // A file left by an earlier successful case would break the check below that a failed download
    // leaves no target.
    fs::remove(target);
    std::string outcome = error_of([&] { download_object(client, token, use_id, link, target, cancel, {}); });
    EXPECT_EQ(outcome, c.outcome);
    if (c.gets != 0) { EXPECT_EQ(storage_gets().size(), c.gets); }
    if (outcome == "ok") {
      EXPECT_EQ(read_file(target), bytes);
    } else {
      EXPECT_FALSE(fs::exists(target));
      EXPECT_FALSE(fs::exists(dir.path() / "x.part"));
    }
  }
}

TEST_F(TransferTest, DownloadGivesUpOnAStorageHostThatTrickles) {
  // A host that sends some bytes every attempt but far below the minimum rate: each attempt
  // ends at the end of its window and counts as a failure although the file grew.
  http::ClientOptions options = http::cloud_transfer_client_options("1.1.1");
  // One byte every 20 ms is about 15 bytes in a 300 ms window, far from 1024. The short window
  // keeps the five attempts to roughly 1.5 s.
  options.min_rate = http::MinRate{1024, std::chrono::milliseconds(300)};
  client.transfer_client = std::make_shared<http::Client>(options);
  const std::string id = stored_backup(pattern(100'000));
  for (int i = 0; i < 5; ++i) {
    fake.script({.method = "GET", .path_prefix = "/get/", .chunk_delay_ms = 20, .chunk_bytes = 1});
  }
  fake.clear_requests();
  EXPECT_EQ(error_of([&] { download_object(client, token, id, std::nullopt, dir.path() / "t.blob", cancel, {}); }),
            "server_unreachable the backup download kept failing");
  // Were the failure count reset whenever the file grew, a sixth request would follow, with no
  // script left to slow it down.
  EXPECT_EQ(storage_gets().size(), 5u);
  EXPECT_FALSE(fs::exists(dir.path() / "t.part"));
}

TEST_F(TransferTest, StorageRequestsCarryOnlyTheirOwnHeaders) {
  // Parts above 1 MiB, where an HTTP library would ask for "100 Continue".
  fake.set_part_size(2 << 20);
  // This makes two parts, 2097152 bytes and 10 bytes, hence the two PUTs expected at the end. The
  // log is not cleared because the upload's requests are examined too.
  const std::string bytes = pattern((2 << 20) + 10);
  const std::string id = stored_backup(bytes);
  fake.script({.method = "GET", .path_prefix = "/get/", .drop_after = 1000});
  download_object(client, token, id, std::nullopt, dir.path() / "h.blob", cancel, {});

  // Headers the test server adds itself, not sent by the client.
  const std::set<std::string> server_side = {"remote_addr", "remote_port", "local_addr", "local_port"};
  std::vector<std::set<std::string>> gets, puts;
  for (const auto& r : fake.requests()) {
    std::set<std::string> names;
    for (const auto& [name, value] : r.headers) {
      if (!server_side.contains(name)) names.insert(name);
    }
    EXPECT_FALSE(names.contains("accept-encoding")) << r.method << " " << r.path;
    if (r.server == "api" && r.body.empty()) { EXPECT_FALSE(names.contains("content-type")) << r.method << " " << r.path; }
    if (r.server == "storage" && r.method == "GET") gets.push_back(names);
    if (r.server == "storage" && r.method == "PUT") puts.push_back(names);
  }
  using Names = std::set<std::string>;
  // The sets are compared whole, so one extra header on a storage request fails here. The second
  // GET resumes after the cut at 1000 bytes and is the one with a range.
  EXPECT_EQ(gets, (std::vector<Names>{{"host", "user-agent"}, {"host", "user-agent", "range"}}));
  EXPECT_EQ(puts, (std::vector<Names>(2, {"host", "user-agent", "content-length"})));
}

TEST_F(TransferTest, ZeroByteObjectCompletes) {
  // For size 0 the uploader accepts only a plan of zero parts, so this upload is just the start
  // and the completion.
  const std::string id = stored_backup("");
  download_object(client, token, id, std::nullopt, dir.path() / "empty.blob", cancel, {});
  // file_size throws for a missing file, where read_file would answer an empty string and hide the
  // loss.
  EXPECT_EQ(fs::file_size(dir.path() / "empty.blob"), 0u);
}

TEST_F(TransferTest, CancelEndsABackOffAtOnce) {
  const std::string id = stored_backup(pattern(1000));
  client.second = std::chrono::seconds(1);  // real waits: the cancel must cut them short
  for (int i = 0; i < 5; ++i) fake.script({.method = "GET", .path_prefix = "/get/", .status = 503});
  auto started = std::chrono::steady_clock::now();
  auto run = std::async(std::launch::async, [&] {
    return error_of([&] { download_object(client, token, id, std::nullopt, dir.path() / "c.blob", cancel, {}); });
  });
  // The pause lets the first 503 arrive, so the raise falls into a back-off of a second or longer.
  // The limit of 5 s below is well under the sum of the full waits, so sleeping them out would
  // fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  cancel.raise();
  EXPECT_EQ(run.get(), "cancelled");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_FALSE(fs::exists(dir.path() / "c.part"));
}

TEST_F(TransferTest, UploadSendsPartsInGroupsAndRetriesWhatTheServiceNeeds) {
  fake.set_part_size(100'000);
  fake.set_initial_links(1);
  const std::string bytes = pattern(900'001);  // ten parts, the last of one byte
  write_file(dir.path() / "b.pendrel", bytes);
  // Both answers hit part 1. The 403 drops the link that came with the start, so links for 1 to 4
  // are asked for; the 503 keeps the new link and only waits. The third PUT goes through, with two
  // of the five attempts used up.
  fake.script({.method = "PUT", .path_prefix = "/put/", .status = 403});
  fake.script({.method = "PUT", .path_prefix = "/put/", .status = 503});
  auto outcome = upload_object<Uploaded>(client, token, UploadKind::change(), dir.path() / "b.pendrel", progress, cancel);
  const auto& uploaded = std::get<Uploaded>(outcome);
  EXPECT_EQ(uploaded.seq, 1);
  EXPECT_EQ(fake.object_bytes(uploaded.id), bytes);

  std::vector<std::string> link_asks;
  for (const auto& r : fake.requests()) {
    if (r.path.find("/part-urls") != std::string::npos) link_asks.push_back(nlohmann::json::parse(r.body)["parts"].dump());
    if (r.server == "storage") {
      EXPECT_FALSE(r.headers.contains("authorization"));
      EXPECT_FALSE(r.headers.contains("pendrel-machine-id"));
    }
    if (r.path == "/v1/backups") {
      // nlohmann::json writes object keys in alphabetical order, so kind precedes size_bytes
      // whatever order the code sets them in.
      EXPECT_EQ(r.body, R"({"kind":"change","size_bytes":900001})");
    }
  }
  // Part 1's link came with the start and was refused once: asked again alone with its group.
  EXPECT_EQ(link_asks, (std::vector<std::string>{"[1,2,3,4]", "[5,6,7,8]", "[9,10]"}));
  std::uint64_t last = 0;
  for (auto [done, total] : progress_seen) {
    EXPECT_GE(done, last);
    EXPECT_EQ(total, bytes.size());
    last = done;
  }
  EXPECT_EQ(last, bytes.size());
}

TEST_F(TransferTest, UploadOutcomes) {
  fake.set_part_size(50'000);
  const fs::path file = dir.path() / "u.bin";
  write_file(file, pattern(120'000));
  // The 120000 bytes need three parts of 50000, 50000 and 20000, so a plan of two is refused. The
  // huge part size does agree with its count of 1, and only the upper limit on part sizes stops
  // it. Part 4000000000 fits 32 bits and is caught by the comparison with the part count.
  struct Case {
    const char* name;
    std::vector<CloudFake::Script> scripts;
    std::string outcome;
    // Expected where a plan was accepted and a later step failed. A refused start or plan sends no
    // DELETE.
    bool aborted;
  } cases[] = {
      {"a part refused for good", {{.method = "PUT", .path_prefix = "/put/", .status = 400}},
       "server_unreachable cloud storage did not accept part 1", true},
      {"five failures of one part", std::vector<CloudFake::Script>(5, {.method = "PUT", .path_prefix = "/put/", .status = 503}),
       "server_unreachable cloud storage did not accept part 1", true},
      {"incomplete once, then complete",
       {{.method = "POST", .path_prefix = "*/complete", .status = 409,
         .body = R"({"error":{"code":"backup_incomplete","details":{"parts_needed":[2]}}})"}},
       "ok", false},
      {"incomplete twice",
       {{.method = "POST", .path_prefix = "*/complete", .status = 409,
         .body = R"({"error":{"code":"backup_incomplete","details":{"parts_needed":[2]}}})"},
        {.method = "POST", .path_prefix = "*/complete", .status = 409,
         .body = R"({"error":{"code":"backup_incomplete","details":{"parts_needed":[2]}}})"}},
       "server HTTP 409 backup_incomplete", true},
      {"parts outside the plan",
       {{.method = "POST", .path_prefix = "*/complete", .status = 409,
         .body = R"({"error":{"code":"backup_incomplete","details":{"parts_needed":[4000000000]}}})"}},
       "server unexpected upload plan", true},
      {"a plan that does not fit", {{.method = "POST", .path_prefix = "/v1/backups", .status = 200,
                                     .body = R"({"id":"u-1","part_size":50000,"part_count":2})"}},
       "server unexpected upload plan", false},
      {"a huge part size", {{.method = "POST", .path_prefix = "/v1/backups", .status = 200,
                             .body = R"({"id":"u-1","part_size":18446744073709551615,"part_count":1})"}},
       "server unexpected upload plan", false},
      {"already stored", {{.method = "POST", .path_prefix = "/v1/backups", .status = 409,
                           .body = R"({"error":{"code":"blob_exists"}})"}},
       "already", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.clear_requests();
    for (const auto& s : c.scripts) fake.script(s);
    std::string outcome = error_of([&] {
      auto result = upload_object<Uploaded>(client, token, UploadKind::change(), file, {}, cancel);
      // error_of sees only exceptions, so AlreadyStored is turned into one here and its text is
      // shortened again below.
      if (std::holds_alternative<AlreadyStored>(result)) throw AppError::io("already");
    });
    if (outcome == "io already") outcome = "already";
    EXPECT_EQ(outcome, c.outcome);
    bool aborted = false;
    for (const auto& r : fake.requests()) aborted |= r.method == "DELETE";
    EXPECT_EQ(aborted, c.aborted);
  }
}

TEST_F(TransferTest, CancelDuringAPartStopsAndAborts) {
  fake.set_part_size(8 << 20);
  const fs::path file = dir.path() / "big.bin";
  write_file(file, pattern(8 << 20));
  Progress cancel_midway = [&](std::uint64_t done, std::uint64_t) {
    // Raised while the third of 32 pieces, ending at 786432 bytes, is being handed over, so most
    // of the part is still unsent when the PUT is broken off.
    if (done >= 3 * kPieceSize) cancel.raise();
  };
  EXPECT_EQ(error_of([&] { upload_object<CloudBackup>(client, token, UploadKind::backup(), file, cancel_midway, cancel); }),
            "cancelled");
  bool aborted = false;
  for (const auto& r : fake.requests()) aborted |= r.method == "DELETE";
  // The abort has to go out although the cancel flag is already raised.
  EXPECT_TRUE(aborted);
  EXPECT_EQ(fake.backup_count(), 0u);
}

}  // namespace
}  // namespace pendrel::cloud
