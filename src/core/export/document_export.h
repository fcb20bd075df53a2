// Exporting one document of an archive as a PDF or DOCX file: its page data, the data file of
// the document template, the PDF and DOCX branches, the file name rules, and the export job.
// The job runs in three steps so that the slow one runs without the application state's lock:
// what the export needs is read under the lock (prepare_document_export), the file is rendered
// and written without it (render_export), and under the lock again the file is put in place
// together with its activity-log entry (log_document_export).
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "core/export/block_model.h"
#include "core/export/typeset.h"

namespace pendrel::cases {
struct Access;
}
namespace pendrel::eventlog {
struct NewEvent;
}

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

// The PDF of a document through the stored document template; the characters it could not
// draw go to `undrawn` when given. Throws AppError export, serialization, cancelled (`stop`
// requested).
std::string render_document_pdf(const model::Blocks& blocks, const ExportPageMeta& meta, Undrawn* undrawn = nullptr,
                                std::stop_token stop = {});

// The number of distinct keys of unfilled fields, looking inside lists and quotes.
std::size_t count_missing_field_keys(const model::Blocks& blocks);

// The name suggested to the save dialog: `file_name` with ".pdf" / ".docx" appended unless it
// already ends with that extension (any ASCII case).
std::string suggested_export_name(std::string_view file_name, ExportFormat format);

// Whether the file name of `path` ends with the format's extension (any ASCII case).
bool has_export_extension(const std::filesystem::path& path, ExportFormat format);

// The save dialog: shows `name`, which it confirms overwriting, and answers the chosen path;
// nullopt when the user cancels.
using SaveDialog = std::function<std::optional<std::filesystem::path>(const std::string& name)>;

// The final target of an export from the path the dialog answered: the path itself when its
// name has the format's extension; otherwise the path with the extension appended, unless a
// file of that name exists, in which case `ask` is called with that name (the dialog again,
// which confirms an overwrite) and its answer is treated the same way. nullopt when `ask`
// answers nullopt (cancelled). So a file the user did not confirm is never replaced.
std::optional<std::filesystem::path> resolve_export_target(std::filesystem::path chosen, ExportFormat format,
                                                           const SaveDialog& ask);

// `path` with the format's extension appended when its name lacks it.
std::filesystem::path with_export_extension(std::filesystem::path path, ExportFormat format);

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

// The file's bytes; needs no lock. A PDF gives the characters it could not draw to `undrawn`
// when given (a Word file names its characters and leaves drawing them to the reader). Throws
// AppError export, serialization, cancelled (a PDF's render stopped by `stop`).
std::string render_export(const PreparedExport& prepared, ExportFormat format, Undrawn* undrawn = nullptr,
                          std::stop_token stop = {});

// The document_exported entry of an export made in the work session `session_id`.
eventlog::NewEvent document_export_entry(const PreparedExport& prepared, ExportFormat format,
                                         std::optional<std::string> session_id);

// Appends the document_exported entry, in the caller's transaction if one is open. The caller
// holds the application state's lock. Throws AppError locked, database.
void log_document_export(const cases::Access& access, const PreparedExport& prepared, ExportFormat format);

// Calls `work` with the application state's lock held and the access it grants; `work` runs
// before the lock is let go.
using WithAccess = std::function<void(const std::function<void(const cases::Access&)>&)>;

// Told the file an export writes, once it is known and before anything is read.
using Writing = std::function<void(const std::filesystem::path& target)>;

// Refuses a target (throws), given a path that reaches it through its opened folder.
using TargetCheck = std::function<void(const std::filesystem::path& target)>;

// The export of document `id` to a file the user picks: the dialog is asked first (suggesting
// `file_name` with the format's extension) and the target resolved (resolve_export_target),
// with no lock taken; `writing` is told the target; then the document is read in one call of
// `with_access`, rendered and written without the lock, and in a second call put at the target
// together with its entry (eventlog::place_with_entry). The target's folder is opened once,
// before the read, and checked as opened by `check` (where given): the file is made and placed
// through that folder, whatever is put at its path meanwhile. Answers the written path, and gives the
// characters the file could not draw to `undrawn` when given; nullopt when the dialog was
// cancelled (nothing read, written or logged). Throws what the steps throw (AppError cancelled
// when `stop` ends the render, or is requested before the file is placed); after any failure
// the target is as it was and nothing is logged.
std::optional<std::string> export_document_job(const WithAccess& with_access, const SaveDialog& save_dialog,
                                               std::string_view id, ExportFormat format, std::string_view lang,
                                               std::string_view file_name, Undrawn* undrawn = nullptr,
                                               std::stop_token stop = {}, const Writing& writing = {},
                                               const TargetCheck& check = {});

// For tests: called by each export_document_job once its file is written beside the target and
// before it is put in place, with the job's stop; it may block to hold the export there (and
// should end when the stop is requested).
void set_document_export_probe(std::function<void(const std::stop_token&)> probe);

}  // namespace pendrel::exporting
