/*
 * Carries one document from the database to a file and an activity-log entry. PreparedExport is
 * the link between the steps: prepare_document_export fills it, render_export needs only it and
 * the format, and log_document_export takes the ids and blocks from it again. export_document_file
 * runs them in that order and logs last, so that an entry stands for a file that was written.
 */
#include "core/export/export_document.h"

#include <nlohmann/json.hpp>

#include "core/documents/block_model.h"
#include "core/documents/documents.h"
#include "core/documents/templates.h"
#include "core/eventlog/event_log.h"
#include "core/export/docx.h"
#include "core/keys/profile.h"
#include "core/util/app_error.h"
#include "core/util/files.h"

namespace pendrel::exporting {

PreparedExport prepare_document_export(const cases::Access& access, std::string_view id, std::string_view lang) {
  db::Db& db = access.open();
  documents::Document doc = documents::get_document_by_id(db, id);
  PreparedExport prepared;
  prepared.document_id = std::string(id);
  prepared.archive_id = doc.archive_id;
  prepared.blocks = documents::parse_document_body(doc.body_json);
  keys::Profile profile = keys::read_profile(db);
  // The template's locale wins over `lang`, which counts only when the template gives none.
  const std::string language = documents::template_locale(db, doc.template_ref).value_or(export_language(lang));
  // The title is moved out of `doc` here, so whatever else is needed from the document has to be
  // read before this call.
  prepared.meta = make_page_meta(std::move(doc.title), language, profile.firm_name, profile.full_name,
                                 profile.bar_number, profile.email);
  return prepared;
}

std::string render_export(const PreparedExport& prepared, ExportFormat format) {
  return format == ExportFormat::Pdf ? render_document_pdf(prepared.blocks, prepared.meta)
                                     : write_docx(prepared.blocks, prepared.meta);
}

std::filesystem::path with_export_extension(std::filesystem::path path, ExportFormat format) {
  // The extension is added to the name as it stands; replace_extension would cut a name such as
  // "Poder v1.2" at its last dot.
  if (!has_export_extension(path, format)) path += "." + std::string(format_extension(format));
  return path;
}

// The ids and the missing-field count come from `prepared`, not from a second read of the
// document, so the entry describes what was rendered even if the document has changed since.
void log_document_export(const cases::Access& access, const PreparedExport& prepared, ExportFormat format) {
  db::Db& db = access.open();
  eventlog::NewEvent event;
  event.kind = std::string(eventlog::kinds::document_exported);
  event.archive_id = prepared.archive_id;
  event.session_id = access.session_id;
  event.ref_id = prepared.document_id;
  event.payload = nlohmann::json{{"format", format_extension(format)},
                                 {"missing_fields", count_missing_field_keys(prepared.blocks)}};
  eventlog::append_event(db, access.now(), event);
}

std::string export_document_file(const cases::Access& access, std::string_view id, ExportFormat format,
                                 std::string_view lang, const std::filesystem::path& path) {
  const PreparedExport prepared = prepare_document_export(access, id, lang);
  const std::string bytes = render_export(prepared, format);
  const std::filesystem::path target = with_export_extension(path, format);
  util::replace_via_unique_tmp(target, bytes);
  log_document_export(access, prepared, format);
  return target.string();
}

}  // namespace pendrel::exporting
