#include "core/export/export_answer.h"

#include <algorithm>

#include "core/util/encoding.h"

namespace pendrel::exporting {

nlohmann::ordered_json export_answer(const std::string& path, const Undrawn& undrawn) {
  if (undrawn.empty()) return path;
  nlohmann::ordered_json named = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < std::min(undrawn.size(), kUndrawnNamed); ++i) {
    std::string one;
    util::append_utf8(one, undrawn[i]);
    named.push_back(std::move(one));
  }
  return {{"path", path}, {"undrawn", std::move(named)}, {"undrawn_count", undrawn.size()}};
}

}  // namespace pendrel::exporting
