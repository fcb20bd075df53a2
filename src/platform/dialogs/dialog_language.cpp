#include "platform/dialogs/dialog_language.h"

#include <libintl.h>

#include <cstdlib>
#include <string>

namespace pendrel::dialogs {

void speak_language(std::string_view language) {
  const char* now = std::getenv("LANGUAGE");
  if (now == nullptr || language == now) return;  // unset: adding it now would not be safe
  ::setenv("LANGUAGE", std::string(language).c_str(), 1);
  // Setting the program's domain again, even to the same one, is gettext's own way to drop
  // the translations it has cached.
  const std::string domain = ::textdomain(nullptr);
  ::textdomain(domain.c_str());
}

}  // namespace pendrel::dialogs
