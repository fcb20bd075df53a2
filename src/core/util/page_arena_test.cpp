/*
 * Exercises PageArena through take() alone, mixing record, byte and integer pieces in one arena,
 * then asking for a count too large to grant.
 */
#include "core/util/page_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

namespace pendrel::util {
namespace {

struct Record {
  std::int64_t a;
  std::int32_t b;
  char c;
};

// Pieces small and large, past the first chunk and across many: each aligned, zeroed, apart
// from every other, and kept intact while the arena lives.
TEST(PageArena, PiecesAreAlignedZeroedAndApart) {
  PageArena arena;
  struct Piece {
    unsigned char* bytes;
    std::size_t size;
    unsigned char fill;
  };
  std::vector<Piece> pieces;
  // After 1, 3 or 17 bytes the next take must skip padding to be aligned; 3 and 5 MiB each exceed
  // a 2 MiB chunk.
  const std::size_t sizes[] = {0, 1, 3, 4096, 200 << 10, 300 << 10, 3 << 20, 17, 5 << 20, 64};
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    auto* records = arena.take<Record>(1);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(records) % alignof(Record), 0u);
    EXPECT_EQ(records->a, 0);
    records->a = static_cast<std::int64_t>(i) + 1;
    unsigned char* bytes = arena.take<unsigned char>(sizes[i]);
    for (std::size_t k = 0; k < sizes[i]; ++k) ASSERT_EQ(bytes[k], 0) << "piece " << i << " byte " << k;
    // From 1 to 10, so never zero and different for each piece: an overlap shows in either check.
    const auto fill = static_cast<unsigned char>(i + 1);
    if (sizes[i] > 0) std::memset(bytes, fill, sizes[i]);
    pieces.push_back({bytes, sizes[i], fill});
    auto* wide = arena.take<std::int64_t>(3);
    ASSERT_EQ(reinterpret_cast<std::uintptr_t>(wide) % alignof(std::int64_t), 0u);
    wide[2] = -1;
  }
  // Checked only after the last take, so that a later piece written over an earlier one is caught.
  for (const Piece& p : pieces) {
    for (std::size_t k = 0; k < p.size; ++k) ASSERT_EQ(p.bytes[k], p.fill);
  }
  // The 3 and 5 MiB pieces alone make 8 MiB.
  EXPECT_GE(arena.mapped_bytes(), std::size_t(8) << 20);
}

TEST(PageArena, RefusesACountBeyondWhatCanBeMapped) {
  PageArena arena;
  // The count is refused before it is multiplied by the record size, which would wrap around.
  EXPECT_THROW(arena.take<Record>(~std::size_t(0) / 2), std::bad_alloc);
  EXPECT_NE(arena.take<Record>(1), nullptr);  // still usable
}

}  // namespace
}  // namespace pendrel::util
