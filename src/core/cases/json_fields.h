// Shared pieces of the JSON readers and writers of archive and case records.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace pendrel::cases::json_fields {

// Throws std::invalid_argument with the reason.
[[noreturn]] void refuse(const std::string& reason);
// "null", "boolean", "number", "string", "sequence" or "map".
std::string json_kind(const nlohmann::json& value);
// A JSON string, unchanged; anything else refused naming `field`.
std::string read_text(const nlohmann::json& value, std::string_view field);
// null gives none; otherwise as read_text.
std::optional<std::string> read_opt_text(const nlohmann::json& value, std::string_view field);

}  // namespace pendrel::cases::json_fields
