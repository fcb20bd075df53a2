// The language of GTK's own words (the file and print dialogs).
#pragma once

#include <filesystem>

namespace pendrel::app {

// Makes GTK's own words follow the interface language stored in the data folder (the defaults'
// language when none is stored), as far as the system's locale lets them: gettext reads
// LANGUAGE. Call before any thread starts, since no variable may be added to the environment
// once threads run; a change made while the program runs replaces the value set here (see
// platform/dialogs/dialog_language.h).
void speak_stored_language(const std::filesystem::path& data_dir);

}  // namespace pendrel::app
