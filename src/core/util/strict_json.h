// A strict JSON reader for the data files whose format the program fixes (keys.json,
// config.json): one value followed only by white space, and no member given twice in any
// object. Typed member reads refuse a missing member, a wrong type or a number out of range.
// Every failure throws JsonError with a message that names the member ("kdf.t_cost").
#pragma once

#include <cstddef>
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

// How deep arrays and objects may nest in these files (the outermost value is the first
// level). Their formats need a handful; a deeper value is refused as it opens, before it
// costs memory or a recursive walk.
inline constexpr std::size_t kMaxStrictJsonDepth = 32;

// Parses `text` whole. Duplicate members fail at any depth, and so does nesting past
// kMaxStrictJsonDepth.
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
