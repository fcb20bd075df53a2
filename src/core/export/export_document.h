// Exporting one document of an archive as a PDF or DOCX file, in three steps so that the slow
// one runs without the application state's lock: what the export needs is read under the lock
// (prepare_document_export), the file is rendered and written without it (render_export,
// util::replace_via_unique_tmp), and the activity-log entry is appended under the lock again
// (log_document_export).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/cases/access.h"
#include "core/export/document_export.h"

namespace pendrel::exporting {

// Everything an export reads of the data: the live document's blocks and its page data.
struct PreparedExport {
  std::string document_id;
  std::string archive_id;
  model::Blocks blocks;
  ExportPageMeta meta;
};

// Reads the live document, its body and the lawyer's profile. The fixed texts of the page data
// follow the document's language, the locale of the template it was drafted from
// (documents::template_locale), and `lang` for a document without one. The caller holds the
// application state's lock. Throws AppError locked, not_found "document", validation (the
// stored body), database (no profile).
PreparedExport prepare_document_export(const cases::Access& access, std::string_view id, std::string_view lang);

// The file's bytes; needs no lock. Throws AppError export, serialization.
std::string render_export(const PreparedExport& prepared, ExportFormat format);

// `path` with the format's extension appended when its name lacks it.
std::filesystem::path with_export_extension(std::filesystem::path path, ExportFormat format);

// Appends the document_exported entry. The caller holds the application state's lock.
// Throws AppError locked, database.
void log_document_export(const cases::Access& access, const PreparedExport& prepared, ExportFormat format);

// The three steps with the lock held throughout: prepares, renders, writes to `path` (with
// the extension appended when its name lacks it), logs, and answers the written path. Throws
// what the steps throw, and io for the write (nothing logged).
std::string export_document_file(const cases::Access& access, std::string_view id, ExportFormat format,
                                 std::string_view lang, const std::filesystem::path& path);

}  // namespace pendrel::exporting
