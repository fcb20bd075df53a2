/*
 * Watches two commands for the interface language, taking it from the reply of app_status or the
 * arguments of set_locale, and accepts it only after a successful call.
 */
#include "platform/shell/page_language.h"

#include <nlohmann/json.hpp>

namespace pendrel::shell {

namespace {

// Checks the type before get_ref, which throws on a non-string; a number or "fr" gives nullopt.
std::optional<std::string> known(const nlohmann::json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (text == "es" || text == "en") return text;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> chosen_locale(std::string_view command, std::string_view args_json,
                                         const ports::Reply& reply) {
  if (reply.kind != ports::Reply::Kind::Ok) return std::nullopt;
  if (command == "app_status") {
    // A small answer: read back from its text, as the page reads it.
    const auto status = nlohmann::json::parse(reply.text, nullptr, /*allow_exceptions=*/false);
    if (!status.is_object() || !status.contains("locale")) return std::nullopt;
    return known(status["locale"]);
  }
  if (command == "set_locale") {
    const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object() || !args.contains("locale")) return std::nullopt;
    return known(args["locale"]);
  }
  return std::nullopt;
}

}  // namespace pendrel::shell
