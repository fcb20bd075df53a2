// The engine's private font and hyphenation set-up, built once per process.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <pango/pango.h>

#include "lib/typeset/engine.h"

typedef struct _HyphenDict HyphenDict;

namespace pendrel::typeset {

struct Shared {
  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;  // resolution 72, no hinting, unrounded glyph positions
  HyphenDict* hyphen_es = nullptr;
  HyphenDict* hyphen_en = nullptr;
  std::vector<FaceInfo> faces;
  std::mutex render_lock;  // one font map: renders take turns on it
};

// The shared resources, built from `load` on the first call (one-time guard). Throws
// std::runtime_error when the faces cannot be set up.
Shared& shared_resources(const std::function<Resources()>& load);
bool shared_resources_built();

}  // namespace pendrel::typeset
