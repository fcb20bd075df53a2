/*
 * Trims user texts and counts their characters.
 */
#include "core/search/text.h"

#include <cstdint>

#include "core/util/white_space.h"

namespace pendrel::search {

std::string_view trim_white_space(std::string_view text) { return util::trim_white_space(text); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    // Continuation bytes have the form 10xxxxxx; "ñ" (C3 B1) counts once, at C3.
    if ((static_cast<std::uint8_t>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace pendrel::search
