// Exporting a document: its page data, the data file of the document template, the PDF and
// DOCX branches and the file name rules.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/export/block_model.h"

namespace pendrel::exporting {

enum class ExportFormat { Pdf, Docx };

// "pdf" or "docx"; nullopt for any other text.
std::optional<ExportFormat> parse_export_format(std::string_view text);
// "pdf" or "docx": the file extension and the format of the log entry.
std::string_view format_extension(ExportFormat format);
// The save dialog's filter name: "PDF" or "Word".
std::string_view format_filter_name(ExportFormat format);

// The page data of one export, handed to the document template and to the DOCX writer.
struct ExportPageMeta {
  std::string title;
  std::string lang;                   // "en" or "es"
  std::optional<std::string> header;  // the firm name
  std::optional<std::string> footer;  // the lawyer's line
  std::string page_label;             // "Page" or "Página"
};

// "en" when `lang` is exactly "en", else "es".
std::string export_language(std::string_view lang);

// The meta of an export: the header is the firm name (also when empty), the footer
// "full name · bar label bar number · email" with every piece present also when empty.
ExportPageMeta make_page_meta(std::string title, std::string_view lang, const std::string& firm_name,
                              const std::string& full_name, const std::string& bar_number,
                              const std::string& email);

// The data file of the document template: {"blocks": [...], "meta": {...}}.
nlohmann::json document_data(const ExportPageMeta& meta, const model::Blocks& blocks);

// The PDF of a document through the stored document template. Throws AppError export,
// serialization.
std::string render_document_pdf(const model::Blocks& blocks, const ExportPageMeta& meta);

// The number of distinct keys of unfilled fields, looking inside lists and quotes.
std::size_t count_missing_field_keys(const model::Blocks& blocks);

// The name suggested to the save dialog: `file_name` with ".pdf" / ".docx" appended unless it
// already ends with that extension (any ASCII case).
std::string suggested_export_name(std::string_view file_name, ExportFormat format);

// Whether the file name of `path` ends with the format's extension (any ASCII case).
bool has_export_extension(const std::filesystem::path& path, ExportFormat format);

// The final target of an export from the path the dialog answered: the path itself when its
// name has the format's extension; otherwise the path with the extension appended, unless a
// file of that name exists, in which case `ask` is called with that name (the dialog again,
// which confirms an overwrite) and its answer is treated the same way. nullopt when `ask`
// answers nullopt (cancelled). So a file the user did not confirm is never replaced.
std::optional<std::filesystem::path> resolve_export_target(
    std::filesystem::path chosen, ExportFormat format,
    const std::function<std::optional<std::filesystem::path>(const std::string&)>& ask);

}  // namespace pendrel::exporting
