/*
 * Runs the picture functions against a test database and compares error texts, stored bytes and
 * event payloads. The fixture gives each storing test one archive with a work session, and its set
 * helper turns a thrown error into text, so one comparison covers both success and refusal. The
 * text tests at the end need no database.
 */
#include "core/cases/archive_photo.h"

#include <gtest/gtest.h>

#include "core/cases/archive_list.h"
#include "core/cases/test_world.h"
#include "core/util/encoding.h"

namespace pendrel::cases {
namespace {

using test::error_of;

// Only the first three bytes matter to the signature check; the rest is filler. The i < size bound
// keeps sizes below 3 from writing past the vector.
PhotoBytes jpeg(std::size_t size) {
  PhotoBytes b(size, 0x11);
  const std::uint8_t head[] = {0xFF, 0xD8, 0xFF};
  for (std::size_t i = 0; i < 3 && i < size; ++i) b[i] = head[i];
  return b;
}

// archive_ is declared before session_ because members are initialised in declaration order and
// the session is inserted for that archive.
class PhotoTest : public test::World {
 protected:
  PhotoTest() : archive_(insert_archive("Ana")), session_(insert_session(archive_)) {}
  std::string set(const std::optional<PhotoBytes>& photo, std::optional<std::string> session = "") {
    // An empty session is replaced by the fixture's own; nullopt passes through unchanged and
    // stands for no session at all.
    if (session && session->empty()) session = session_;
    return error_of([&] { set_archive_photo(access(session), archive_, photo); });
  }
  std::string archive_;
  std::string session_;
};

TEST_F(PhotoTest, AcceptsJpegAndPngStartsUpToTheSizeLimit) {
  struct Case {
    PhotoBytes bytes;
    std::string error;
  } cases[] = {
      {jpeg(409600), ""},
      {jpeg(409601), "validation: the picture must be a small JPEG or PNG"},
      {PhotoBytes{0xFF, 0xD8, 0xFF}, ""},
      {PhotoBytes{0x89, 0x50, 0x4E}, "validation: the picture must be a small JPEG or PNG"},
      {PhotoBytes{0x89, 0x50, 0x4E, 0x47}, ""},
      {PhotoBytes{}, "validation: the picture must be a small JPEG or PNG"},
      {PhotoBytes{'G', 'I', 'F', '8'}, "validation: the picture must be a small JPEG or PNG"},
  };
  // The printed size tells which case failed; the first two sit on either side of the 409600
  // limit.
  for (const auto& c : cases) EXPECT_EQ(set(c.bytes), c.error) << c.bytes.size();
}

TEST_F(PhotoTest, StoringAndRemovingAreLoggedWithTheByteCount) {
  advance(60);
  ASSERT_EQ(set(jpeg(20000)), "");
  EXPECT_EQ(last_payload("archive_photo_set"), R"({"bytes":20000})");
  EXPECT_EQ(text("SELECT updated_at FROM archive"), "2026-01-05T10:01:00Z");
  EXPECT_TRUE(list_archives(db_, std::nullopt, std::nullopt)[0].has_photo);
  EXPECT_EQ(read_archive_photo(db_, archive_), jpeg(20000));

  ASSERT_EQ(set(std::nullopt), "");
  ASSERT_EQ(set(std::nullopt), "");  // removing when there is none is still a change
  EXPECT_EQ(entries("archive_photo_removed"), 2);
  EXPECT_EQ(last_payload("archive_photo_removed"), R"({"bytes":null})");
  EXPECT_EQ(read_archive_photo(db_, archive_), std::nullopt);
}

TEST_F(PhotoTest, TheSessionGuardComesBeforeThePictureChecks) {
  EXPECT_EQ(set(jpeg(10), std::nullopt), "no_open_session");
  EXPECT_EQ(set(PhotoBytes{'G', 'I', 'F'}, std::nullopt), "no_open_session");
  // Both this picture, over the byte limit, and the GIF above would give the picture error if the
  // guard ran later.
  EXPECT_EQ(set(jpeg(500000), std::nullopt), "no_open_session");
  EXPECT_EQ(count("SELECT count(*) FROM event_log"), 0);
}

TEST_F(PhotoTest, AnArchiveNoLongerLiveIsNotFoundAndNothingIsLogged) {
  // The text is no real time, but the photo and archive queries test deleted_at only for NULL, so
  // it is enough to hide the row.
  db_.prepare("UPDATE archive SET deleted_at = 'x' WHERE id = ?1").bind_all(archive_).run();
  EXPECT_EQ(set(jpeg(10)), "not_found: archive");
  EXPECT_EQ(set(std::nullopt), "not_found: archive");
  EXPECT_EQ(count("SELECT count(*) FROM event_log"), 0);
  EXPECT_EQ(read_archive_photo(db_, archive_), std::nullopt);
  EXPECT_EQ(read_archive_photo(db_, "unknown"), std::nullopt);
}

TEST(PhotoText, DecodesStrictBase64AndRefusesOverlongTextBeforeDecoding) {
  EXPECT_EQ(decode_photo_text("  /9j/\r\n"), (PhotoBytes{0xFF, 0xD8, 0xFF}));
  EXPECT_EQ(decode_photo_text(""), PhotoBytes{});
  // In turn: white space inside the text, missing padding, a data URL prefix, and padding after
  // leftover bits: j is 35, binary 100011, and its last two bits should be zero.
  for (std::string bad : {"/9j/\n/9j/", "/9j", "data:image/jpeg;base64,/9j/", "/9j="}) {
    EXPECT_EQ(error_of([&] { decode_photo_text(bad); }), "validation: invalid picture") << bad;
  }
  // The longest text that can still hold 409,601 bytes is decoded (and refused later by size).
  EXPECT_EQ(decode_photo_text(util::to_base64(jpeg(409601))).size(), 409601u);
  // One group of four over the limit, 546140 characters. It is valid base64, so only the length
  // check can refuse it.
  std::string overlong(kMaxPhotoTextLength + 4, 'A');
  EXPECT_EQ(error_of([&] { decode_photo_text(overlong); }),
            "validation: the picture must be a small JPEG or PNG");
}

TEST(PhotoText, DataUrlNamesPngByItsFirstTwoBytes) {
  EXPECT_EQ(photo_data_url(PhotoBytes{0x89, 0x50, 0x00}), "data:image/png;base64,iVAA");
  EXPECT_EQ(photo_data_url(PhotoBytes{0xFF, 0xD8, 0xFF}), "data:image/jpeg;base64,/9j/");
  // A lone 0x89 is too short for the two-byte PNG test and falls back to JPEG.
  EXPECT_EQ(photo_data_url(PhotoBytes{0x89}), "data:image/jpeg;base64,iQ==");
}

}  // namespace
}  // namespace pendrel::cases
