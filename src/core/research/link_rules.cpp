/*
 * Checks paths against fixed character and shape rules before they become part of an address. Both
 * checks are pure functions that answer false at the first broken rule and change nothing in the
 * path.
 */
#include "core/research/link_rules.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace pendrel::research {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool is_piece_char(char c) { return is_ascii_alnum(c) || c == '.' || c == '_' || c == '-'; }

}  // namespace

bool is_valid_site_path(std::string_view path) {
  if (path.empty() || path.size() > 300) return false;
  if (path.front() != '/' || path.starts_with("//")) return false;
  // Refuses two dots anywhere, so "/a..b" fails here, whereas the storage check compares whole
  // pieces and accepts "a..b.pdf".
  if (path.find("..") != std::string_view::npos) return false;
  return std::all_of(path.begin(), path.end(), [](char c) { return is_piece_char(c) || c == '/'; });
}

bool is_valid_storage_path(std::string_view path) {
  // The lower bound must come before the substr below, because size() - 4 would wrap around for a
  // shorter path.
  if (path.size() > 300 || path.size() < 4) return false;
  std::string tail(path.substr(path.size() - 4));
  std::transform(tail.begin(), tail.end(), tail.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (tail != ".pdf") return false;
  if (path.front() == '/') return false;
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    std::string_view piece = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (!std::all_of(piece.begin(), piece.end(), is_piece_char)) return false;
    if (end == std::string_view::npos) return true;
    start = end + 1;
  }
}

}  // namespace pendrel::research
