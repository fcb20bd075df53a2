#include "commands/args.h"

namespace pendrel::commands {

std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + value.dump() + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

const nlohmann::json* Args::find(std::string_view key) const {
  if (!body_) {
    refuse(key, "command " + command_ + " expected a value for key " + std::string(key) +
                    " but the IPC call used a bytes payload");
  }
  if (!body_->is_object()) return nullptr;
  auto it = body_->find(key);
  return it == body_->end() ? nullptr : &*it;
}

void Args::refuse(std::string_view key, const std::string& reason) const {
  throw ArgsRefusal("invalid args `" + std::string(key) + "` for command `" + command_ + "`: " + reason);
}

}  // namespace pendrel::commands
