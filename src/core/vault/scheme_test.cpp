/*
 * Exercises parse_range directly and handle_vault_request through a store of sealed attachments. A
 * typical case adds a file to the store, sends a request for its id with the store's lookup, and
 * compares status, header list and streamed body with known plaintext. Some cases then damage the
 * blob or change its database row between adding and requesting. Bodies are pulled through read()
 * in pieces of chosen size, so segment boundaries and errors in the middle of a stream are covered
 * as well.
 */
#include "core/vault/scheme.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "core/util/app_error.h"
#include "core/vault/test_store.h"

namespace pendrel::vault {
namespace {

namespace fs = std::filesystem;
using Headers = std::vector<HttpHeader>;

// The fixed seed makes the bytes repeatable, so a test can compare a body with substr() of the
// same string. Varied bytes also expose a wrong offset, which a constant fill would hide.
std::string pattern(std::size_t size) {
  std::string bytes(size, '\0');
  std::mt19937 gen(3);
  for (char& c : bytes) c = static_cast<char>(gen());
  return bytes;
}

// Reads the whole streamed body in pieces of `piece` bytes.
std::string body_of(const VaultResponse& r, std::size_t piece = 10000) {
  // An answer without a body also gives "", so where the difference matters a test has to check
  // r.body itself.
  std::string out;
  if (!r.body) return out;
  std::vector<std::uint8_t> buffer(piece);
  while (const std::size_t n = r.body->read(buffer)) out.append(buffer.begin(), buffer.begin() + static_cast<long>(n));
  // A read of 0 has to mean that the whole range was given out; a reader that stopped early would
  // still report bytes remaining.
  EXPECT_EQ(r.body->remaining(), 0u);
  return out;
}

void damage(const fs::path& blob, std::uint64_t segment) { testing::damage_segment(blob, segment); }

// Header lists are compared as vectors, so the order here is part of what is tested: these four
// come in this order after the headers specific to an answer.
const Headers kCommon = {{"Cache-Control", "no-store"},
                         {"X-Content-Type-Options", "nosniff"},
                         {"Access-Control-Allow-Origin", "app://main"},
                         {"Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges"}};

Headers with_common(Headers first) {
  first.insert(first.end(), kCommon.begin(), kCommon.end());
  return first;
}

// Each row gives a header value, the file length and the inclusive range wanted; nullopt means the
// value is refused. The open range "bytes=0-" on 10485760 bytes ends at 4194303 because one answer
// is capped at 4194304 bytes. A suffix counts from the end, so "bytes=-100" of 300 starts at 200,
// and "bytes=-500" is clipped to the whole file. 2^64 as a start is refused, while 2^64 - 1 as an
// end still fits 64 bits and is clipped to 299.
TEST(ParseRange, FollowsTheRangeGrammar) {
  struct Case {
    const char* value;
    std::uint64_t length;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> want;
  };
  const Case cases[] = {
      {"bytes=0-", 10485760, std::pair<std::uint64_t, std::uint64_t>{0, 4194303}},
      {"bytes=0-99", 300, std::pair<std::uint64_t, std::uint64_t>{0, 99}},
      {"bytes=0-99, 200-299", 300, std::pair<std::uint64_t, std::uint64_t>{0, 99}},
      {"bytes= 10 - 20", 300, std::pair<std::uint64_t, std::uint64_t>{10, 20}},
      {"bytes=+10-20", 300, std::pair<std::uint64_t, std::uint64_t>{10, 20}},
      {"  bytes=10-20\t", 300, std::pair<std::uint64_t, std::uint64_t>{10, 20}},
      {"bytes=100-100000", 300, std::pair<std::uint64_t, std::uint64_t>{100, 299}},
      {"bytes=-500", 300, std::pair<std::uint64_t, std::uint64_t>{0, 299}},
      {"bytes=-100", 300, std::pair<std::uint64_t, std::uint64_t>{200, 299}},
      {"bytes=299-", 300, std::pair<std::uint64_t, std::uint64_t>{299, 299}},
      {"bytes=-0", 300, std::nullopt},
      {"bytes=5-3", 300, std::nullopt},
      {"bytes=300-", 300, std::nullopt},
      {"bytes=abc", 300, std::nullopt},
      {"bytes=1a-2", 300, std::nullopt},
      {"bytes=-", 300, std::nullopt},
      {"bytes=+-5", 300, std::nullopt},
      {"bytes=--5", 300, std::nullopt},
      {"bytes=", 300, std::nullopt},
      {"items=0-1", 300, std::nullopt},
      {"Bytes=0-1", 300, std::nullopt},
      {"bytes=0-1", 0, std::nullopt},
      {"bytes=-5", 0, std::nullopt},
      {"bytes=18446744073709551616-", 300, std::nullopt},
      {"bytes=0-18446744073709551615", 300, std::pair<std::uint64_t, std::uint64_t>{0, 299}},
  };
  for (const Case& c : cases) {
    const auto got = parse_range(c.value, c.length);
    if (!c.want) {
      EXPECT_FALSE(got) << c.value;
    } else {
      // An assertion rather than an expectation, because the next lines dereference the result.
      ASSERT_TRUE(got) << c.value;
      EXPECT_EQ(got->start, c.want->first) << c.value;
      EXPECT_EQ(got->end, c.want->second) << c.value;
    }
  }
}

class VaultScheme : public ::testing::Test {
 protected:
  // Sends one request with the id as path. The range header is named in lower case here, so the
  // range tests also show that this spelling is recognised.
  VaultResponse get(const std::string& id, std::optional<std::string> range = std::nullopt,
                    const std::string& method = "GET") {
    Headers headers = {{"Accept", "*/*"}};
    if (range) headers.emplace_back("range", *range);
    return handle_vault_request(method, "/" + id, headers, store.lookup());
  }
  testing::TestStore store;
};

TEST_F(VaultScheme, WholeSmallFileIs200WithHeadersInOrder) {
  const std::string bytes = pattern(300);
  const std::string id = store.add("photo.png", bytes);
  const VaultResponse r = get(id);
  EXPECT_EQ(r.status, 200);
  // One comparison covers names, values, order and the absence of further headers, such as a
  // Content-Range on a 200.
  EXPECT_EQ(r.headers, with_common({{"Content-Type", "image/png"}, {"Accept-Ranges", "bytes"}, {"Content-Length", "300"}}));
  EXPECT_EQ(body_of(r), bytes);
}

TEST_F(VaultScheme, RangesAnswer206WithContentRange) {
  const std::string bytes = pattern(300);
  const std::string id = store.add("photo.png", bytes);
  // A suffix longer than the file covers all 300 bytes, yet the answer stays 206 with a
  // Content-Range, because a range was asked for.
  VaultResponse r = get(id, "bytes=-500");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(body_of(r), bytes);
  EXPECT_EQ(r.headers, with_common({{"Content-Type", "image/png"},
                                    {"Accept-Ranges", "bytes"},
                                    {"Content-Length", "300"},
                                    {"Content-Range", "bytes 0-299/300"}}));
  // Of several ranges the first alone is served: 100 bytes, not a multipart answer.
  r = get(id, "bytes=0-99, 200-299");
  EXPECT_EQ(body_of(r), bytes.substr(0, 100));
  r = get(id, "bytes= 10 - 20");
  // Both ends are inclusive, so 10 to 20 is 11 bytes.
  EXPECT_EQ(body_of(r), bytes.substr(10, 11));
  EXPECT_EQ(*find_header(r.headers, "content-range"), "bytes 10-20/300");
}

TEST_F(VaultScheme, UnsatisfiableRangesAre416WithTheLength) {
  const std::string id = store.add("photo.png", pattern(300));
  for (const char* range : {"bytes=5-3", "bytes=300-", "bytes=x", "items=0-1", "bytes=", "bytes=-0"}) {
    const VaultResponse r = get(id, range);
    EXPECT_EQ(r.status, 416) << range;
    EXPECT_FALSE(r.body);
    EXPECT_EQ(r.headers, with_common({{"Content-Range", "bytes */300"}})) << range;
  }
}

TEST_F(VaultScheme, EmptyAttachmentIs200WithoutRangeAnd416WithAny) {
  const std::string id = store.add("empty.txt", "");
  VaultResponse r = get(id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r), "");
  EXPECT_EQ(*find_header(r.headers, "Content-Length"), "0");
  // Even an open range from 0 has no first byte to point at in an empty file, so it cannot be
  // satisfied.
  r = get(id, "bytes=0-");
  EXPECT_EQ(r.status, 416);
  EXPECT_EQ(*find_header(r.headers, "Content-Range"), "bytes */0");
}

TEST_F(VaultScheme, LargeFilesAreServedInPiecesOfFourMebibytes) {
  const std::string id = store.add("scan.pdf", pattern(10485760));
  // The file is 10 MiB, so an open range is cut to its first 4 MiB and the client has to ask again
  // for what follows.
  VaultResponse r = get(id, "bytes=0-");
  EXPECT_EQ(r.status, 206);
  EXPECT_EQ(body_of(r).size(), 4194304u);
  EXPECT_EQ(*find_header(r.headers, "Content-Range"), "bytes 0-4194303/10485760");
  // From 8388608 only 10485760 - 8388608 = 2097152 bytes are left, fewer than the cap, so this
  // piece runs to the end of the file.
  r = get(id, "bytes=8388608-");
  EXPECT_EQ(body_of(r).size(), 2097152u);
  EXPECT_EQ(*find_header(r.headers, "Content-Range"), "bytes 8388608-10485759/10485760");
}

TEST_F(VaultScheme, WithoutRangeAFileAboveSixtyFourMebibytesIsStreamedWhole) {
  const fs::path source = store.data_dir() / "big.mp4";
  {
    // The inner block closes the stream, which flushes the last byte, before add_file reads the
    // source.
    std::ofstream out(source, std::ios::binary);
    out.put('a');
    // Seeking past the end and writing one byte leaves a gap that reads as zeros, so the size is
    // 67108865 + 1 = 67108866 without writing that much.
    out.seekp(67108865);
    out.put('z');  // 64 MiB + 2, mostly a hole
  }
  const std::string id = store.add_file(source);
  const VaultResponse r = get(id);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*find_header(r.headers, "Content-Length"), "67108866");
  // The 4 MiB cap belongs to range requests; without a range the answer is a plain 200 of the full
  // length.
  EXPECT_FALSE(find_header(r.headers, "Content-Range"));
  ASSERT_TRUE(r.body);
  // Read as a transport does, a piece at a time.
  std::vector<std::uint8_t> piece(32768);
  std::uint64_t total = 0;
  std::uint8_t first = 0;
  std::uint8_t last = 0;
  // Checked byte by byte while streaming, so that the test never holds the 64 MiB body in memory.
  bool only_zeros_between = true;
  while (const std::size_t n = r.body->read(piece)) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint64_t at = total + i;
      if (at == 0) {
        first = piece[i];
      } else if (at == 67108865) {
        last = piece[i];
      } else if (piece[i] != 0) {
        only_zeros_between = false;
      }
    }
    total += n;
  }
  EXPECT_EQ(total, 67108866u);
  EXPECT_EQ(first, 'a');
  EXPECT_EQ(last, 'z');
  EXPECT_TRUE(only_zeros_between);
}

TEST_F(VaultScheme, RangesAcrossSegmentBoundariesReadTheRightBytesInAnyPieces) {
  // Three full segments and a short one of 1000 bytes, 197608 in total; the last segment starts at
  // 196608.
  const std::string bytes = pattern(3 * 65536 + 1000);
  const std::string id = store.add("scan.pdf", bytes);
  struct Case {
    const char* range;
    std::uint64_t start;
    std::uint64_t end;
  } cases[] = {
      {"bytes=65530-65545", 65530, 65545},    // the end of one segment and the start of the next
      {"bytes=65535-65536", 65535, 65536},    // one byte on each side
      {"bytes=65536-131071", 65536, 131071},  // exactly one whole segment
      {"bytes=100-197000", 100, 197000},      // every segment, cut at both ends
      {"bytes=-1500", 196108, 197607},        // into the short last segment
      {"bytes=196608-", 196608, 197607},      // the short last segment alone
  };
  for (const Case& c : cases) {
    // The sizes go from a single byte to more than the whole file, so a read may end inside a
    // segment or ask for more than one segment can give.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{200000}}) {
      SCOPED_TRACE(std::string(c.range) + " in pieces of " + std::to_string(piece));
      // This skips just "bytes=100-197000"; the one-segment range, 65536 bytes long, is still read
      // byte by byte.
      if (piece == 1 && c.end - c.start > 70000) continue;  // byte by byte only for the short ones
      const VaultResponse r = get(id, c.range);
      ASSERT_EQ(r.status, 206);
      EXPECT_EQ(*find_header(r.headers, "Content-Range"),
                "bytes " + std::to_string(c.start) + "-" + std::to_string(c.end) + "/197608");
      EXPECT_EQ(*find_header(r.headers, "Content-Length"), std::to_string(c.end - c.start + 1));
      EXPECT_EQ(body_of(r, piece), bytes.substr(c.start, c.end - c.start + 1));
    }
  }
}

TEST_F(VaultScheme, ADamagedSegmentFurtherOnEndsTheBodyWithAnErrorAfterTheBytesBeforeIt) {
  const std::string bytes = pattern(4 * 65536);
  const std::string id = store.add("scan.pdf", bytes);
  // Segment 2 covers plaintext offsets 131072 to 196607, so two good segments lie before it.
  damage(store.blob_path(id), 2);
  // The first request starts at 0 and yields 131072 bytes before the error; the second starts
  // inside segment 1 and yields 131072 - 100000 = 31072.
  for (const auto& [range, start] : {std::pair<std::optional<std::string>, std::uint64_t>{std::nullopt, 0},
                                     {"bytes=100000-", 100000}}) {
    SCOPED_TRACE(range.value_or("no range"));
    const VaultResponse r = get(id, range);
    ASSERT_EQ(r.status, range ? 206 : 200);  // the start authenticated: the answer begins
    std::string got;
    std::vector<std::uint8_t> piece(5000);
    // The status has already been given when the damage is met, so an exception from read() is the
    // way left to tell the transport that the body is incomplete.
    try {
      while (const std::size_t n = r.body->read(piece)) got.append(piece.begin(), piece.begin() + static_cast<long>(n));
      ADD_FAILURE() << "the body ended without an error";
    } catch (const AppError& e) {
      EXPECT_EQ(e.kind(), AppError::Kind::Crypto);
    }
    // Exactly the bytes up to the damaged segment, and no byte of it.
    EXPECT_EQ(got, bytes.substr(start, 2 * 65536 - start));
    // A later read must not return 0, which a caller would take for a normal end of the body.
    EXPECT_THROW(r.body->read(piece), AppError);  // and it stays failed
  }
  // An answer that would start in the damaged segment fails before it begins.
  EXPECT_EQ(get(id, "bytes=140000-").status, 500);
  // Damage in one segment does not affect a range that lies wholly in another, here segment 0.
  EXPECT_EQ(get(id, "bytes=0-9").status, 206);
}

TEST_F(VaultScheme, RangeWithBytesOutsideVisibleAsciiIsIgnored) {
  const std::string bytes = pattern(300);
  const std::string id = store.add("a.png", bytes);
  // The control byte makes the header count as absent, giving the whole file with 200, unlike
  // readable but malformed text such as "bytes=x", which gives 416.
  const VaultResponse r = get(id, "bytes=0-9\x01");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(body_of(r), bytes);
}

TEST_F(VaultScheme, LockedMissingAndDeletedAre404WithCommonHeadersOnly) {
  const std::string id = store.add("a.png", "abc");
  store.set_locked(true);
  VaultResponse r = get(id);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.headers, kCommon);
  EXPECT_FALSE(r.body);
  store.set_locked(false);
  // The same id works again once unlocked, so the 404 above came from the lock and not from the
  // id.
  EXPECT_EQ(get(id).status, 200);
  EXPECT_EQ(get("nothing").status, 404);
  // The whole rest of the path is the id; a further path element is not cut off.
  EXPECT_EQ(get(id + "/extra").status, 404);
  // A non-null deleted_at is enough to hide the attachment, whatever its text; its row and blob
  // are still there.
  store.db().prepare("UPDATE attachment SET deleted_at = 'x' WHERE id = ?1").bind(1, id).run();
  EXPECT_EQ(get(id).status, 404);
}

TEST_F(VaultScheme, MissingOrDamagedSealedFileIs500) {
  const std::string gone = store.add("a.png", pattern(1000));
  // The database row stays, so this is a known attachment that cannot be read: 500, not the 404 of
  // an unknown id.
  fs::remove(store.blob_path(gone));
  EXPECT_EQ(get(gone).status, 500);

  // 100000 bytes make two segments, and the damaged one holds offsets 65536 to 99999.
  const std::string damaged = store.add("b.png", pattern(100000));
  damage(store.blob_path(damaged), 1);
  EXPECT_EQ(get(damaged, "bytes=0-99").status, 206);  // the first segment is intact
  const VaultResponse r = get(damaged, "bytes=65540-65550");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers, kCommon);
  EXPECT_FALSE(r.body);

  // Another file's key: the first segment does not authenticate.
  const std::string other = store.add("c.png", pattern(1000));
  const std::string wrong_key = store.add("d.png", pattern(1000));
  // The copied wrapped key unwraps correctly, since it is a genuine key of this database, so the
  // mismatch shows only when the first segment is opened.
  store.db()
      .prepare("UPDATE attachment SET wrapped_key = (SELECT wrapped_key FROM attachment WHERE id = ?2) WHERE id = ?1")
      .bind_all(wrong_key, other)
      .run();
  EXPECT_EQ(get(wrong_key).status, 500);
}

TEST_F(VaultScheme, StoredMimeThatCannotBeSentIs500NotAnEmpty200) {
  const std::string id = store.add("a.png", "abc");
  // A line break inside a header value would end that header and begin another one, so a stored
  // type like this must not reach the header list.
  store.db().prepare("UPDATE attachment SET mime = ?2 WHERE id = ?1").bind_all(id, "text/html\r\nX-Evil: 1").run();
  const VaultResponse r = get(id);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.headers, kCommon);
  EXPECT_FALSE(r.body);
}

TEST_F(VaultScheme, IdIsThePathWithoutLeadingSlashesAndWithoutQuery) {
  const std::string id = store.add("a.png", "abc");
  // Several leading slashes are dropped and the text from "?" on is ignored; with nothing left, as
  // in "/", there is no id and the answer is 404.
  EXPECT_EQ(handle_vault_request("GET", "///" + id + "?v=2", {}, store.lookup()).status, 200);
  EXPECT_EQ(handle_vault_request("GET", "/", {}, store.lookup()).status, 404);
}

TEST_F(VaultScheme, HeadKeepsStatusAndHeadersWithoutBody) {
  const std::string id = store.add("a.png", pattern(300));
  const VaultResponse get_answer = get(id, "bytes=0-9");
  const VaultResponse head = get(id, "bytes=0-9", "HEAD");
  EXPECT_EQ(head.status, 206);
  // Comparing with the GET answer keeps Content-Length at the 10 bytes a GET would send, although
  // HEAD carries no body.
  EXPECT_EQ(head.headers, get_answer.headers);
  EXPECT_FALSE(head.body);
}

TEST_F(VaultScheme, OnlyGetAndHeadAreAnswered) {
  const std::string id = store.add("a.png", pattern(300));
  int lookups = 0;
  // Wraps the store's lookup to count calls, so that the test can show a refused method is turned
  // away before an id is looked up.
  const BlobLookup counting = [&](std::string_view wanted) {
    ++lookups;
    return store.lookup()(wanted);
  };
  // Method names are case-sensitive, so "get" is refused like the others, and so is an empty
  // method.
  for (const char* method : {"POST", "PUT", "DELETE", "PATCH", "OPTIONS", "get", "TRACE", ""}) {
    SCOPED_TRACE(method);
    const VaultResponse r = handle_vault_request(method, "/" + id, {}, counting);
    EXPECT_EQ(r.status, 405);
    EXPECT_FALSE(r.body);
    EXPECT_EQ(find_header(r.headers, "Allow"), "GET, HEAD");
    EXPECT_EQ(find_header(r.headers, "Access-Control-Allow-Origin"), "app://main");
  }
  EXPECT_EQ(lookups, 0);
  // The same id through the same lookup succeeds with GET, so the refusals above were due to the
  // method alone.
  EXPECT_EQ(handle_vault_request("GET", "/" + id, {}, counting).status, 200);
}

}  // namespace
}  // namespace pendrel::vault
