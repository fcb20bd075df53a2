#include "core/search/fold.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "core/util/encoding.h"

namespace pendrel::search {

namespace {

using util::append_utf8;

// The well-formed character at `pos` and its length; length 0 for a byte that starts none.
char32_t decode_at(std::string_view text, std::size_t pos, std::size_t& len) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
  const std::uint8_t lead = byte(pos);
  len = 0;
  if (lead < 0x80) {
    len = 1;
    return lead;
  }
  std::size_t need = 0;
  char32_t value = 0;
  char32_t min = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2, value = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3, value = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4, value = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (pos + need > text.size()) return 0;
  for (std::size_t i = 1; i < need; ++i) {
    if ((byte(pos + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(pos + i) & 0x3F);
  }
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  len = need;
  return value;
}

// The fixed table of the Latin-1 letters U+00E0 to U+00FF; 0 where the letter stays.
constexpr char kLatin1Base[32] = {
    'a', 'a', 'a', 'a', 'a', 'a', 0,   'c',  // e0-e7 (e6 stays)
    'e', 'e', 'e', 'e', 'i', 'i', 'i', 'i',  // e8-ef
    0,   'n', 'o', 'o', 'o', 'o', 'o', 0,    // f0-f7 (f0, f7 stay)
    0,   'u', 'u', 'u', 'u', 'y', 0,   'y',  // f8-ff (f8, fe stay)
};

void append_folded(std::string& out, char32_t c) {
  if (c >= 0x0300 && c <= 0x036F) return;
  if (c >= 0xE0 && c <= 0xFF && kLatin1Base[c - 0xE0] != 0) {
    out.push_back(kLatin1Base[c - 0xE0]);
    return;
  }
  append_utf8(out, c);
}

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    char32_t c = decode_at(text, pos, len);
    if (len == 0) {
      out.push_back(text[pos]);
      ++pos;
      continue;
    }
    pos += len;
    // The one unconditional lower-case mapping to several characters: capital I with dot
    // above gives i and a combining dot (which the mark removal then drops).
    if (c == 0x0130) {
      append_folded(out, U'i');
      append_folded(out, 0x0307);
      continue;
    }
    append_folded(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  }
  return out;
}

std::vector<std::string> search_query_terms(std::string_view query) {
  const std::string folded = fold_for_search(query);
  std::vector<std::string> terms;
  std::string current;
  std::size_t pos = 0;
  while (pos < folded.size()) {
    std::size_t len = 0;
    const char32_t c = decode_at(folded, pos, len);
    const bool space = len != 0 && is_white_space(c);
    if (len == 0) len = 1;  // a byte that is not UTF-8 belongs to the term
    if (space) {
      if (!current.empty()) terms.push_back(std::move(current));
      current.clear();
    } else {
      current.append(folded, pos, len);
    }
    pos += len;
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

bool text_contains(std::string_view needle, std::string_view text) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace pendrel::search
