#include "core/search/fold.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "core/util/encoding.h"
#include "core/util/white_space.h"

namespace pendrel::search {

namespace {

using util::append_utf8;
using util::decode_utf8_at;
using util::is_white_space;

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

}  // namespace

std::string fold_for_search(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t len = 0;
    char32_t c = decode_utf8_at(text, pos, len);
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
    const char32_t c = decode_utf8_at(folded, pos, len);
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
