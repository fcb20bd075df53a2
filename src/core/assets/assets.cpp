/*
 * Looks up embedded files by exact path with a binary search over pointers to the index entries,
 * which are sorted on first use and then shared by both functions.
 */
#include "core/assets/assets.h"

#include <algorithm>

#include "core/assets/embedded_index.h"

namespace pendrel::assets {

namespace {

using detail::EmbeddedFile;

// Sorted view of the index, built once.
const std::vector<const EmbeddedFile*>& sorted() {
  static const std::vector<const EmbeddedFile*> files = [] {
    std::vector<const EmbeddedFile*> v;
    for (std::size_t i = 0; i < detail::kEmbeddedFileCount; ++i) v.push_back(&detail::kEmbeddedFiles[i]);
    std::sort(v.begin(), v.end(), [](auto* a, auto* b) { return std::string_view(a->path) < b->path; });
    return v;
  }();
  return files;
}

}  // namespace

std::optional<std::string_view> find(std::string_view path) {
  const auto& files = sorted();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const EmbeddedFile* f, std::string_view p) { return f->path < p; });
  // The search stops at the first path not less than the one asked for, so "ui/a" may land on
  // "ui/b"; only an equal path is a hit.
  if (it == files.end() || (*it)->path != path) return std::nullopt;
  return std::string_view(reinterpret_cast<const char*>((*it)->data), (*it)->size);
}

std::vector<std::string> list() {
  std::vector<std::string> out;
  for (const EmbeddedFile* f : sorted()) out.emplace_back(f->path);
  return out;
}

}  // namespace pendrel::assets
