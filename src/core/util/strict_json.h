// A strict JSON reader for the data files whose format the program fixes (keys.json,
// config.json): one value followed only by white space, and no member given twice in any
// object. Typed member reads refuse a missing member, a wrong type or a number out of range.
// Every failure throws JsonError with a message that names the member ("kdf.t_cost").
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace pendrel::util {

class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `text` whole. Duplicate members fail at any depth.
nlohmann::json parse_json_strict(std::string_view text);

// Member reads of an object. `where` is the dotted path of the object itself ("" at the top),
// used only in messages.
const nlohmann::json& require_object(const nlohmann::json& parent, std::string_view name,
                                     std::string_view where);
std::string require_string(const nlohmann::json& parent, std::string_view name,
                           std::string_view where);
std::uint32_t require_u32(const nlohmann::json& parent, std::string_view name,
                          std::string_view where);

}  // namespace pendrel::util
