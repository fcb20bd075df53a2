/*
 * Walks the list one line at a time, taking off each line's end before trimming its blanks, so a
 * skipped line still moves the walk on.
 */
#include "lib/typeset/face_list.h"

namespace pendrel::typeset {

std::vector<std::string_view> face_files(std::string_view list) {
  std::vector<std::string_view> names;
  while (!list.empty()) {
    const std::size_t end = list.find('\n');
    std::string_view line = list.substr(0, end);
    list.remove_prefix(end == std::string_view::npos ? list.size() : end + 1);
    const std::size_t first = line.find_first_not_of(" \t\r");
    if (first == std::string_view::npos || line[first] == '#') continue;
    line.remove_prefix(first);
    // Some character here is not blank, so the search succeeds: "A.otf \r" loses 2.
    line.remove_suffix(line.size() - 1 - line.find_last_not_of(" \t\r"));
    names.push_back(line);
  }
  return names;
}

}  // namespace pendrel::typeset
