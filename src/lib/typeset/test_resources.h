// For the engine's tests: the program's own faces and hyphenation patterns, read from the
// source tree's assets/ (PENDREL_ASSETS_DIR) in the order of its face list, so that the engine is
// tested with what the program embeds and without the program.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <stdexcept>
#include <string>

#include "lib/typeset/engine.h"
#include "lib/typeset/face_list.h"

namespace pendrel::typeset::test {

inline Resources assets_resources() {
  // Read once and kept for the process: the engine holds views into the bytes.
  static const Resources resources = [] {
    static std::list<std::string> files;  // stable addresses
    auto read = [](const std::filesystem::path& path) -> std::string_view {
      std::ifstream in(path, std::ios::binary);
      if (!in) throw std::runtime_error("missing asset " + path.string());
      return files.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::filesystem::path dir = PENDREL_ASSETS_DIR;
    Resources r;
    for (std::string_view face : face_files(read(dir / "fonts" / "faces.txt")))
      r.faces.push_back(read(dir / "fonts" / face));
    r.hyphen_es = read(dir / "hyphen" / "hyph_es.dic");
    r.hyphen_en = read(dir / "hyphen" / "hyph_en_US.dic");
    return r;
  }();
  return resources;
}

}  // namespace pendrel::typeset::test
