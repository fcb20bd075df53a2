// An optional value written as JSON: the value itself, or null when it is absent.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace pendrel::util {

template <class Json = nlohmann::ordered_json, class T>
Json json_or_null(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

}  // namespace pendrel::util
