// The document block model as the exports read it: the documents' own model (paragraphs,
// headings, lists, quotes and rules whose text is a list of inline runs and template fields).
#pragma once

#include "core/documents/block_model.h"

namespace pendrel::exporting {
namespace model = documents;
}  // namespace pendrel::exporting
