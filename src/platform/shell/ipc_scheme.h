// Rules of the ipc: scheme through which the page calls commands (POST
// ipc://localhost/<command>, JSON arguments as the body). Free of GTK so that they can be
// tested on their own.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ports/dispatcher.h"

namespace pendrel::shell {

// The event through which the shell hands the window's close request to the page. The page
// decides and then calls kDestroyWindow, or lets the shell destroy the window when nothing in
// it holds the close.
inline constexpr std::string_view kCloseRequestedEvent = "window-close-requested";
// The one built-in command of the shell that the page may call.
inline constexpr std::string_view kDestroyWindow = "plugin:window|destroy";
// The updater's calls: whether a newer signed release is offered, installing the release the
// last check found, and restarting the program (into the installed release).
inline constexpr std::string_view kUpdaterCheck = "plugin:updater|check";
inline constexpr std::string_view kUpdaterInstall = "plugin:updater|download_and_install";
inline constexpr std::string_view kProcessRestart = "plugin:process|restart";

// The command named by an ipc address ("ipc://localhost/app_status" -> "app_status",
// percent-decoded, query and fragment ignored); nullopt when the address is not of that form.
std::optional<std::string> command_from_ipc_uri(std::string_view uri);

// True when `page_uri` (the address of the page showing in the web view) belongs to the
// interface's own origin, app://main. Pages of the vault scheme or any other origin are not.
bool is_app_page(std::string_view page_uri);

// What the shell does with a call.
enum class CallRoute {
  Backend,        // one of the program's own commands: to the dispatcher
  DestroyWindow,  // the shell's own "plugin:window|destroy"
  UpdaterCheck,   // "plugin:updater|check"
  UpdaterInstall, // "plugin:updater|download_and_install"
  Restart,        // "plugin:process|restart"
  Refused,        // any other built-in command
};
CallRoute route_call(std::string_view command);

// An answer on the ipc scheme.
struct IpcAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
};

// 200 with the JSON result; 400 application/json with the error object; 400 text/plain with
// the dispatcher's refusal.
IpcAnswer answer_for(const ports::Reply& reply);

// 403 text/plain naming the command: calls the shell does not allow (a built-in command other
// than destroying the window, a page outside the app origin, a method other than POST).
IpcAnswer refusal_not_allowed(std::string_view command);

}  // namespace pendrel::shell
