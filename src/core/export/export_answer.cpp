/*
 * Turns an export's outcome into JSON and joins lists of undrawn characters; export_answer leaves
 * the two extra keys to add_undrawn, so that both kinds of answer share one shape.
 */
#include "core/export/export_answer.h"

#include <algorithm>
#include <iterator>

#include "core/util/encoding.h"

namespace pendrel::exporting {

nlohmann::ordered_json export_answer(const std::string& path, const Undrawn& undrawn) {
  if (undrawn.empty()) return path;
  nlohmann::ordered_json answer = {{"path", path}};
  add_undrawn(answer, undrawn);
  return answer;
}

void add_undrawn(nlohmann::ordered_json& answer, const Undrawn& undrawn) {
  if (undrawn.empty()) return;
  nlohmann::ordered_json named = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < std::min(undrawn.size(), kUndrawnNamed); ++i) {
    std::string one;
    util::append_utf8(one, undrawn[i]);
    named.push_back(std::move(one));
  }
  answer["undrawn"] = std::move(named);
  answer["undrawn_count"] = undrawn.size();
}

void merge_undrawn(Undrawn& into, const Undrawn& more) {
  Undrawn both;
  both.reserve(into.size() + more.size());
  // set_union needs both ranges ascending and writes a character found in both once. It fills a
  // third vector because its output may not overlap either input.
  std::set_union(into.begin(), into.end(), more.begin(), more.end(), std::back_inserter(both));
  into = std::move(both);
}

}  // namespace pendrel::exporting
