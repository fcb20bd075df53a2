// The answer of a command that lists records: a JSON array holding each record as its writer
// in core gives it.
#pragma once

#include <vector>

#include <nlohmann/json.hpp>

namespace pendrel::commands {

// `to_json` writes one item; what it answers must convert to ordered_json.
template <class T, class F>
nlohmann::ordered_json json_list(const std::vector<T>& items, F&& to_json) {
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const T& item : items) out.push_back(nlohmann::ordered_json(to_json(item)));
  return out;
}

}  // namespace pendrel::commands
