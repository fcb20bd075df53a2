/*
 * Turns an ipc address into a command name, picks who handles that command, and shapes the reply
 * as a status, media type and body.
 */
#include "platform/shell/ipc_scheme.h"

#include "platform/shell/app_scheme.h"

namespace pendrel::shell {
namespace {

constexpr std::string_view kIpcPrefix = "ipc://localhost/";

}  // namespace

std::optional<std::string> command_from_ipc_uri(std::string_view uri) {
  if (uri.substr(0, kIpcPrefix.size()) != kIpcPrefix) return std::nullopt;
  // Needs the prefix check above: substr throws when its start lies past the end.
  std::string_view rest = uri.substr(kIpcPrefix.size());
  // Cut before decoding, so an encoded "%3F" stays part of the name instead of starting a query.
  rest = rest.substr(0, rest.find_first_of("?#"));
  std::string name = percent_decode(rest);
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_app_page(std::string_view page_uri) {
  return page_uri.substr(0, kAppPagePrefix.size()) == kAppPagePrefix;
}

CallRoute route_call(std::string_view command) {
  // 7 is the length of "plugin:". Names with this prefix never reach the dispatcher, even when
  // unlisted.
  if (command.substr(0, 7) != "plugin:") return CallRoute::Backend;
  if (command == kDestroyWindow) return CallRoute::DestroyWindow;
  if (command == kUpdaterCheck) return CallRoute::UpdaterCheck;
  if (command == kUpdaterInstall) return CallRoute::UpdaterInstall;
  if (command == kProcessRestart) return CallRoute::Restart;
  return CallRoute::Refused;
}

IpcAnswer answer_for(const ports::Reply& reply) {
  // The dispatcher wrote the answer's text once; it is sent as it is.
  switch (reply.kind) {
    case ports::Reply::Kind::Ok:
      return {200, "application/json", reply.text};
    case ports::Reply::Kind::Error:
      return {400, "application/json", reply.text};
    case ports::Reply::Kind::Refusal:
      break;
  }
  return {400, "text/plain; charset=utf-8", reply.text};
}

IpcAnswer refusal_not_allowed(std::string_view command) {
  return {403, "text/plain; charset=utf-8", "Command " + std::string(command) + " not allowed by ACL"};
}

}  // namespace pendrel::shell
