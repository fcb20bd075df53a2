// Hyphenation points of long words, found with libhyphen patterns and marked with soft hyphens.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

typedef struct _HyphenDict HyphenDict;

namespace pendrel::typeset {

// A word that may be hyphenated: a run of at least seven letters and at most kLongestWord, as
// a byte range of a text. A longer run is no word of a language; where it has no break point
// it is broken between any two characters, as a browser breaks it.
inline constexpr long kLongestWord = 64;
struct LongWord {
  std::size_t start = 0, end = 0;
};

// Appends the long words of `text` to `out`, their ranges shifted by `base`.
void find_long_words(std::string_view text, std::size_t base, std::vector<LongWord>& out);

// Where the letters that start at `at` end (`at` itself when none does).
std::size_t letters_end(std::string_view text, std::size_t at);

// `word` (one long word) with a soft hyphen (U+00AD) at each of its break points, none before
// its second letter nor after its third-last; the word unchanged when the patterns find none.
std::string hyphenate_word(HyphenDict* dict, std::string_view word);

// True when the bytes hold no letter (only spaces, punctuation, digits...).
bool no_letters(std::string_view text);

}  // namespace pendrel::typeset
