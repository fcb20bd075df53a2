// Exporting one document of an archive as a PDF or DOCX file.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/cases/access.h"
#include "core/export/document_export.h"

namespace pendrel::exporting {

// Reads the live document, renders it in `format` with the lawyer's profile as page data,
// writes it to `path` (with the format's extension appended when its name lacks it) and
// appends the document_exported entry. Answers the written path. The caller holds the
// application state's lock. Throws AppError locked, not_found "document", validation (the
// stored body), database (no profile), export, serialization, io (the write; nothing logged).
std::string export_document_file(const cases::Access& access, std::string_view id, ExportFormat format,
                                 std::string_view lang, const std::filesystem::path& path);

}  // namespace pendrel::exporting
