// The characters a render could not draw: neither the engine's faces nor any face installed on
// the computer has them, so Pango drew each as a box with its code. They are noted as each line
// is drawn (on the render thread, renders taking turns) and handed to the caller with the PDF.
#pragma once

#include <vector>

#include <pango/pango.h>

namespace pendrel::typeset {

// Forgets the characters noted so far: each render starts with none.
void reset_undrawn();

// Notes the characters of `line` that are drawn as boxes.
void note_undrawn(const PangoLayoutLine* line);

// The characters noted since the last reset, ascending, each once.
std::vector<char32_t> undrawn_chars();

}  // namespace pendrel::typeset
