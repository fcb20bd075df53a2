// The answer of a command that exports a file the lawyer chose (export_document, export_report,
// and each archive of export_archives): the written path, and the characters the file could not
// show, so that the lawyer learns of boxes in a client's name before sending the file on.
#pragma once

#include <cstddef>
#include <string>

#include <nlohmann/json.hpp>

#include "core/export/typeset.h"

namespace pendrel::exporting {

// The most characters an answer names; "undrawn_count" tells how many there were in all.
inline constexpr std::size_t kUndrawnNamed = 40;

// The path as a JSON text when every character was drawn (as exports have always answered).
// Otherwise {"path", "undrawn": the first kUndrawnNamed of `undrawn`, each a text of one
// character, "undrawn_count": the size of `undrawn`}.
nlohmann::ordered_json export_answer(const std::string& path, const Undrawn& undrawn);

// Adds "undrawn" and "undrawn_count" as above to the object `answer`, when `undrawn` is not
// empty (an archive export's entry, which names what its documents could not draw).
void add_undrawn(nlohmann::ordered_json& answer, const Undrawn& undrawn);

// `into` with the characters of `more` that it lacks, ascending, each once.
void merge_undrawn(Undrawn& into, const Undrawn& more);

}  // namespace pendrel::exporting
