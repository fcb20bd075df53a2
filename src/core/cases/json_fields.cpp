/*
 * Reads string fields out of parsed JSON, with refusals that name both the kind found and the
 * field: the number 5 for `body` gives "invalid type: number, expected a string for `body`".
 */
#include "core/cases/json_fields.h"

#include <stdexcept>

namespace pendrel::cases::json_fields {

void refuse(const std::string& reason) { throw std::invalid_argument(reason); }

std::string json_kind(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return "boolean";
    case nlohmann::json::value_t::string: return "string";
    case nlohmann::json::value_t::array: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    // Signed, unsigned and floating values are separate types in the library and all land here.
    default: return "number";
  }
}

std::string read_text(const nlohmann::json& value, std::string_view field) {
  if (!value.is_string()) {
    refuse("invalid type: " + json_kind(value) + ", expected a string for `" + std::string(field) + "`");
  }
  return value.get<std::string>();
}

std::optional<std::string> read_opt_text(const nlohmann::json& value, std::string_view field) {
  // Only null counts as absent; an empty string is returned as an empty string.
  if (value.is_null()) return std::nullopt;
  return read_text(value, field);
}

}  // namespace pendrel::cases::json_fields
