#include "core/util/json_text.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "core/util/encoding.h"
#include "core/util/valid_utf8.h"

namespace pendrel::util {

namespace {

constexpr char kHex[] = "0123456789abcdef";

// For each byte: 0 when it stands as itself, else the letter after the backslash of its
// escape ('u' for \u00XX).
constexpr std::array<char, 256> kEscapeLetter = [] {
  std::array<char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) table[byte] = 'u';
  table['"'] = '"';
  table['\\'] = '\\';
  table['\b'] = 'b';
  table['\t'] = 't';
  table['\n'] = 'n';
  table['\f'] = 'f';
  table['\r'] = 'r';
  return table;
}();

// The bytes of `word` (eight bytes of text, the first in the lowest byte) that need an escape,
// one below 0x20, a quote or a backslash, marked by their high bit. The lowest mark is exact:
// it is the first such byte, and there is none when no bit is set. Marks above the lowest may
// be wrong (a borrow runs upwards), so only the lowest is used.
std::uint64_t escape_marks(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  const auto zero_bytes = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHighs;
  return below_space | zero_bytes(word ^ (kOnes * '"')) | zero_bytes(word ^ (kOnes * '\\'));
}

// Writes the escape of `byte` (one that kEscapeLetter marks) at `w`; answers the end.
char* write_escape(char* w, unsigned char byte) {
  const char letter = kEscapeLetter[byte];
  *w++ = '\\';
  if (letter != 'u') {
    *w++ = letter;
    return w;
  }
  std::memcpy(w, "u00", 3);
  w[3] = kHex[byte >> 4];
  w[4] = kHex[byte & 0x0F];
  return w + 5;
}

// Texts are escaped in pieces of this many bytes into a buffer on the stack, with room for the
// worst case (six output bytes for one input byte), then appended at once.
constexpr std::size_t kEscapePiece = 512;

}  // namespace

void append_json_escaped(std::string& out, std::string_view text) {
  static_assert(std::endian::native == std::endian::little, "escape_marks reads words little-end first");
  out += '"';
  char buffer[kEscapePiece * 6];
  const char* in = text.data();
  const char* const in_end = in + text.size();
  while (in != in_end) {
    const char* const piece_end = in + std::min<std::size_t>(static_cast<std::size_t>(in_end - in), kEscapePiece);
    char* w = buffer;
    // Eight bytes at a time: the bytes before the first that needs an escape are copied as
    // they are (the whole word is copied; the room is there), then that byte's escape.
    while (piece_end - in >= 8) {
      std::uint64_t word;
      std::memcpy(&word, in, 8);
      std::memcpy(w, in, 8);
      const std::uint64_t marks = escape_marks(word);
      if (marks == 0) {
        in += 8;
        w += 8;
        continue;
      }
      const int before = std::countr_zero(marks) / 8;
      in += before;
      w += before;
      w = write_escape(w, static_cast<unsigned char>(*in++));
    }
    while (in != piece_end) {
      const auto byte = static_cast<unsigned char>(*in++);
      if (kEscapeLetter[byte] == 0) {
        *w++ = static_cast<char>(byte);
      } else {
        w = write_escape(w, byte);
      }
    }
    out.append(buffer, static_cast<std::size_t>(w - buffer));
  }
  out += '"';
}

void append_json_string(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    append_json_escaped(out, text);
  } else {
    append_json_escaped(out, valid_utf8_text(std::string(text)));
  }
}

void append_json_optional_string(std::string& out, const std::optional<std::string>& text) {
  if (text) {
    append_json_string(out, std::string_view(*text));
  } else {
    out += "null";
  }
}

void append_json_int(std::string& out, std::int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, end);
}

}  // namespace pendrel::util
