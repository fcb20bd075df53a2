#include "lib/typeset/undrawn.h"

#include <algorithm>
#include <cstdint>

namespace pendrel::typeset {
namespace {

constexpr char32_t kCodeSpace = 0x110000;

// One bit a code point, made on the first box: whatever text a document holds, the record of
// its boxes stays within 136 kB.
std::vector<std::uint64_t> g_bits;
bool g_any = false;

}  // namespace

void reset_undrawn() {
  if (g_any) std::fill(g_bits.begin(), g_bits.end(), 0);
  g_any = false;
}

void note_undrawn(const PangoLayoutLine* line) {
  for (const GSList* r = line->runs; r; r = r->next) {
    const auto* run = static_cast<const PangoGlyphItem*>(r->data);
    for (int i = 0; i < run->glyphs->num_glyphs; ++i) {
      const PangoGlyph glyph = run->glyphs->glyphs[i].glyph;
      // A box carries its character's code; input that was not text is no character.
      if ((glyph & PANGO_GLYPH_UNKNOWN_FLAG) == 0 || glyph == PANGO_GLYPH_INVALID_INPUT) continue;
      const char32_t c = glyph & ~PANGO_GLYPH_UNKNOWN_FLAG;
      if (c >= kCodeSpace) continue;
      if (g_bits.empty()) g_bits.assign(kCodeSpace / 64, 0);
      g_bits[c / 64] |= std::uint64_t{1} << (c % 64);
      g_any = true;
    }
  }
}

std::vector<char32_t> undrawn_chars() {
  std::vector<char32_t> chars;
  if (!g_any) return chars;
  for (char32_t word = 0; word < g_bits.size(); ++word)
    for (std::uint64_t bits = g_bits[word]; bits != 0; bits &= bits - 1)
      chars.push_back(word * 64 + static_cast<char32_t>(__builtin_ctzll(bits)));
  return chars;
}

}  // namespace pendrel::typeset
