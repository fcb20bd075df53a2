// The language of GTK's own words (the file and print dialogs) while the program runs.
#pragma once

#include <string_view>

namespace pendrel::dialogs {

// Main thread only. Makes GTK's own words speak `language` ("es" or "en") from the next dialog
// on: gettext reads LANGUAGE on every lookup, and its cache of translations found is dropped,
// so that a word already asked for in the other language is looked up again. Does nothing when
// LANGUAGE already says `language`. LANGUAGE must have been set before any thread started (see
// app/dialog_language.h): a value replaced then is swapped in place, which the program's other
// threads, reading the environment meanwhile, never see half-written, whereas adding a new
// variable could move the whole environment under them. As at the start, the system's locale
// decides whether gettext translates at all (not under the plain "C" locale).
void speak_language(std::string_view language);

}  // namespace pendrel::dialogs
