/*
 * Reads the stored configuration and overwrites LANGUAGE with its locale's text, even where the
 * session had set one.
 */
#include "app/dialog_language.h"

#include <cstdlib>
#include <string>

#include "core/lockout/config.h"

namespace pendrel::app {

void speak_stored_language(const std::filesystem::path& data_dir) {
  const lockout::Config config = lockout::read_config(data_dir);
  ::setenv("LANGUAGE", std::string(lockout::locale_text(config.locale)).c_str(), 1);
}

}  // namespace pendrel::app
