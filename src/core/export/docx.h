// The DOCX writer: a document's blocks as a WordprocessingML package, with direct formatting
// only (no styles applied, no numbering definitions, no fields or page numbers).
#pragma once

#include <string>

#include "core/export/block_model.h"
#include "core/export/document_export.h"

namespace pendrel::exporting {

// The bytes of the whole package. Only the meta's header and footer texts are read. Throws
// AppError export with the ZIP packer's message when packing fails.
std::string write_docx(const model::Blocks& blocks, const ExportPageMeta& meta);

}  // namespace pendrel::exporting
