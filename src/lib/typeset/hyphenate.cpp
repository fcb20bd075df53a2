#include "lib/typeset/hyphenate.h"

#include <cstdlib>

#include <glib.h>
#include <hyphen.h>

namespace pendrel::typeset {

namespace {

// True when the character at `p` is a letter. Most of a document's text is ASCII, whose letters
// are told without decoding the character or looking up its Unicode category.
bool letter_at(const char* p) {
  const auto b = static_cast<unsigned char>(*p);
  if (b < 0x80) return static_cast<unsigned char>((b | 0x20) - 'a') < 26;
  return g_unichar_isalpha(g_utf8_get_char(p));
}

}  // namespace

void find_long_words(std::string_view text, std::size_t base, std::vector<LongWord>& out) {
  const char* begin = text.data();
  const char* p = begin;
  const char* end = begin + text.size();
  while (p < end) {
    const char* w = p;
    long letters = 0;
    while (p < end && letter_at(p)) {
      p = g_utf8_next_char(p);
      ++letters;
    }
    if (letters >= 7 && letters <= kLongestWord) out.push_back({base + static_cast<std::size_t>(w - begin), base + static_cast<std::size_t>(p - begin)});
    if (p < end && p == w) p = g_utf8_next_char(p);
  }
}

std::size_t letters_end(std::string_view text, std::size_t at) {
  const char* p = text.data() + at;
  const char* end = text.data() + text.size();
  while (p < end && letter_at(p)) p = g_utf8_next_char(p);
  return static_cast<std::size_t>(p - text.data());
}

std::string hyphenate_word(HyphenDict* dict, std::string_view word_view) {
  std::string word(word_view);
  if (!dict) return word;
  const glong letters = g_utf8_strlen(word.c_str(), -1);
  gchar* lower = g_utf8_strdown(word.c_str(), -1);
  std::string low(lower);
  g_free(lower);
  // A letter whose lower case is more than one character leaves the word as it is.
  if (g_utf8_strlen(low.c_str(), -1) != letters) return word;
  std::vector<char> hy(low.size() + 5, 0);
  char** rep = nullptr;
  int* pos = nullptr;
  int* cut = nullptr;
  std::string out;
  if (hnj_hyphen_hyphenate2(dict, low.c_str(), static_cast<int>(low.size()), hy.data(), nullptr, &rep, &pos,
                            &cut) == 0) {
    out.reserve(word.size() + 8);
    const char* c = word.c_str();
    for (glong i = 0; i < letters; ++i) {
      const char* nx = g_utf8_next_char(c);
      out.append(c, nx);
      if ((hy[i] & 1) && i + 1 >= 2 && letters - (i + 1) >= 3) out += "\u00ad";
      c = nx;
    }
  } else {
    out = word;
  }
  if (rep) {
    for (std::size_t i = 0; i < low.size(); ++i) free(rep[i]);
    free(rep);
  }
  free(pos);
  free(cut);
  return out;
}

bool no_letters(std::string_view text) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (; p < end; p = g_utf8_next_char(p))
    if (letter_at(p)) return false;
  return true;
}

}  // namespace pendrel::typeset
