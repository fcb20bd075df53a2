// The generated index of embedded files (see cmake/embed_files.cmake). Use core/assets/assets.h.
#pragma once

#include <cstddef>

namespace pendrel::assets::detail {

struct EmbeddedFile {
  const char* path;           // "ui/index.html", "assets/..."; null in the closing entry
  std::size_t size;           // bytes, without the NUL the generator appends
  const unsigned char* data;  // size bytes followed by one NUL
};

extern const EmbeddedFile kEmbeddedFiles[];
extern const std::size_t kEmbeddedFileCount;

}  // namespace pendrel::assets::detail
