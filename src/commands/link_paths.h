// The address checks of research_open_link: which paths of the case-law service's site and of
// its file storage may be opened in the browser. The rules live with saved research, which
// checks stored links by them again.
#pragma once

#include "core/research/link_rules.h"

namespace pendrel::commands {

using research::is_valid_site_path;
using research::is_valid_storage_path;

}  // namespace pendrel::commands
