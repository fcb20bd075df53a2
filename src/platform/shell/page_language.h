// The language the lawyer chose, followed by the web view itself (its preferred languages:
// the calendar of a date field, number formats, the language the page is fetched in), not
// only by the interface's texts. The shell learns the choice from the answers it passes on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ports/dispatcher.h"

namespace pendrel::shell {

// The interface language a call shows: the locale an app_status answer reports, or the one a
// set_locale call stored ("es" or "en"); nullopt for any other call or a failed one.
// `args_json` is read only for set_locale (no other call's arguments are looked at).
std::optional<std::string> chosen_locale(std::string_view command, std::string_view args_json,
                                         const ports::Reply& reply);

}  // namespace pendrel::shell
