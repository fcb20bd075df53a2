// Short builders of the document model for the export tests.
#pragma once

#include <utility>

#include "core/export/block_model.h"

namespace pendrel::exporting::test_blocks {

inline model::Block blk(auto v) { return model::Block{std::move(v)}; }
inline model::Paragraph para(model::Inlines inl, model::TextAlign a = model::TextAlign::Justify) {
  return model::Paragraph{a, std::move(inl)};
}

}  // namespace pendrel::exporting::test_blocks
