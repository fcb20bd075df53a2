#include "core/util/valid_utf8.h"

#include "core/util/encoding.h"

namespace pendrel::util {

std::string valid_utf8_text(const std::string& text) {
  if (is_valid_utf8(text)) return text;
  const std::string quoted =
      nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  return nlohmann::json::parse(quoted).get<std::string>();
}

nlohmann::ordered_json with_valid_utf8(nlohmann::ordered_json value) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::string: {
      const std::string& text = value.get_ref<const std::string&>();
      if (!is_valid_utf8(text)) value = valid_utf8_text(text);
      return value;
    }
    case nlohmann::ordered_json::value_t::array:
      for (auto& element : value) element = with_valid_utf8(std::move(element));
      return value;
    case nlohmann::ordered_json::value_t::object: {
      bool keys_valid = true;
      for (const auto& [key, member] : value.items()) keys_valid = keys_valid && is_valid_utf8(key);
      if (keys_valid) {
        for (auto& [key, member] : value.items()) member = with_valid_utf8(std::move(member));
        return value;
      }
      nlohmann::ordered_json out = nlohmann::ordered_json::object();
      for (auto& [key, member] : value.items()) {
        out[valid_utf8_text(key)] = with_valid_utf8(std::move(member));
      }
      return out;
    }
    default:
      return value;
  }
}

}  // namespace pendrel::util
