#include "lib/typeset/fonts.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <fontconfig/fontconfig.h>
#include <fontconfig/fcfreetype.h>
#include <hyphen.h>
#include <pango/pangocairo.h>
#include <pango/pangofc-fontmap.h>

namespace pendrel::typeset {
namespace {

std::once_flag g_once;
std::atomic<bool> g_built{false};
Shared* g_shared = nullptr;

// The foundry every embedded face is given, and every request asks for. Fontconfig ranks the
// foundry above coverage and family, so all embedded faces come before any installed one in
// each fallback list: a character one of them has is drawn by it just as when they were alone,
// and an installed face draws only what none of them has.
constexpr const char* kFoundry = "pendrel";
constexpr const char* kInstalledFoundry = "installed";

// Unknown families (a generic name, a font the template names by mistake) resolve to our text
// face, never to a math face; monospace to the mono face.
constexpr const char* kAliases = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <match target="pattern">
    <edit name="foundry" mode="assign" binding="strong"><string>pendrel</string></edit>
  </match>
  <alias binding="same"><family>serif</family><prefer><family>Libertinus Serif</family></prefer></alias>
  <alias binding="same"><family>sans-serif</family><prefer><family>Libertinus Serif</family></prefer></alias>
  <alias binding="same"><family>monospace</family><prefer><family>DejaVu Sans Mono</family></prefer></alias>
  <match target="pattern">
    <edit name="family" mode="append_last" binding="weak"><string>Libertinus Serif</string></edit>
  </match>
</fontconfig>
)";

// One sealed in-memory file per face: HarfBuzz opens faces by path, and /proc/self/fd/N of a
// memfd gives it the embedded bytes without writing them to disk.
int sealed_memfd(const std::string& name, std::string_view bytes) {
  int fd = memfd_create(name.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (fd < 0) throw std::runtime_error("memfd_create failed");
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      close(fd);
      throw std::runtime_error("writing a font face failed");
    }
    done += static_cast<std::size_t>(n);
  }
  fcntl(fd, F_ADD_SEALS, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL);
  return fd;
}

HyphenDict* load_hyphen(std::string_view bytes) {
  if (bytes.empty()) return nullptr;
  FILE* f = fmemopen(const_cast<char*>(bytes.data()), bytes.size(), "r");
  if (!f) return nullptr;
  HyphenDict* dict = hnj_hyphen_load_file(f);
  fclose(f);
  return dict;
}

// The faces installed on the computer, as its own fontconfig set-up lists them (the system's
// folders and the user's), added after ours for the characters none of ours has. Only their
// descriptions are copied: a face is read from its file the first time a character needs it.
// None of the system's rules comes along, so they change nothing of how ours are chosen. A
// computer whose set-up cannot be read simply has none to add.
void add_installed_faces(FcFontSet* set) {
  // Kept for the process: the copied descriptions share the coverage tables that its caches
  // hold.
  FcConfig* installed = FcInitLoadConfigAndFonts();
  if (!installed) return;
  FcFontSet* fonts = FcConfigGetFonts(installed, FcSetSystem);
  for (int i = 0; fonts && i < fonts->nfont; ++i) {
    FcPattern* copy = FcPatternDuplicate(fonts->fonts[i]);
    if (!copy) continue;
    // A face without a foundry would not be ranked below ours, nor one that names ours.
    FcPatternDel(copy, FC_FOUNDRY);
    FcPatternAddString(copy, FC_FOUNDRY, reinterpret_cast<const FcChar8*>(kInstalledFoundry));
    if (!FcFontSetAdd(set, copy)) FcPatternDestroy(copy);
  }
}

void build(const std::function<Resources()>& load) {
  Resources res = load();
  auto* s = new Shared();

  FT_Library ft = nullptr;
  if (FT_Init_FreeType(&ft) != 0) throw std::runtime_error("FreeType could not start");

  FcConfig* cfg = FcConfigCreate();
  FcConfigSetRescanInterval(cfg, 0);
  if (!FcConfigParseAndLoadFromMemory(cfg, reinterpret_cast<const FcChar8*>(kAliases), FcTrue))
    throw std::runtime_error("the font aliases could not be loaded");
  // A fresh configuration has no application font set; adding a file that does not exist
  // creates it (empty).
  FcConfigAppFontAddFile(cfg, reinterpret_cast<const FcChar8*>("/nonexistent/pendrel-fonts"));
  FcFontSet* set = FcConfigGetFonts(cfg, FcSetApplication);
  if (!set) throw std::runtime_error("the private font set could not be created");

  int index = 0;
  for (std::string_view bytes : res.faces) {
    int fd = sealed_memfd("pendrel-face-" + std::to_string(index), bytes);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(ft, reinterpret_cast<const FT_Byte*>(bytes.data()),
                           static_cast<FT_Long>(bytes.size()), 0, &face) != 0)
      throw std::runtime_error("font face " + std::to_string(index) + " could not be read");
    FcPattern* pat = FcFreeTypeQueryFace(face, reinterpret_cast<const FcChar8*>(path.c_str()), 0,
                                         nullptr);
    if (!pat) throw std::runtime_error("font face " + std::to_string(index) + " could not be read");
    FcPatternAddFTFace(pat, FC_FT_FACE, face);
    FcPatternDel(pat, FC_FOUNDRY);
    FcPatternAddString(pat, FC_FOUNDRY, reinterpret_cast<const FcChar8*>(kFoundry));
    FaceInfo info;
    FcChar8* str = nullptr;
    if (FcPatternGetString(pat, FC_FAMILY, 0, &str) == FcResultMatch)
      info.family = reinterpret_cast<const char*>(str);
    if (FcPatternGetString(pat, FC_STYLE, 0, &str) == FcResultMatch)
      info.style = reinterpret_cast<const char*>(str);
    int weight = 0;
    if (FcPatternGetInteger(pat, FC_WEIGHT, 0, &weight) == FcResultMatch)
      info.weight = FcWeightToOpenType(weight);
    s->faces.push_back(info);
    FcFontSetAdd(set, pat);
    ++index;
  }
  add_installed_faces(set);

  PangoFontMap* fm = pango_cairo_font_map_new_for_font_type(CAIRO_FONT_TYPE_FT);
  if (!fm) throw std::runtime_error("the font map could not be created");
  pango_fc_font_map_set_config(PANGO_FC_FONT_MAP(fm), cfg);
  pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(fm), 72);
  s->font_map = fm;

  PangoContext* ctx = pango_font_map_create_context(fm);
  pango_cairo_context_set_resolution(ctx, 72);
  cairo_font_options_t* opts = cairo_font_options_create();
  cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
  cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
  pango_cairo_context_set_font_options(ctx, opts);
  cairo_font_options_destroy(opts);
  pango_context_set_round_glyph_positions(ctx, FALSE);
  s->context = ctx;

  s->hyphen_es = load_hyphen(res.hyphen_es);
  s->hyphen_en = load_hyphen(res.hyphen_en);
  g_shared = s;
  g_built = true;
}

}  // namespace

Shared& shared_resources(const std::function<Resources()>& load) {
  std::call_once(g_once, [&] { build(load); });
  return *g_shared;
}

bool shared_resources_built() { return g_built; }

}  // namespace pendrel::typeset

// The font set lives until the process ends, and fontconfig keeps the values of its patterns
// behind encoded offsets that the leak checker cannot follow: its blocks are reported as lost.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
