#include "core/export/export_document.h"

#include <nlohmann/json.hpp>

#include "core/documents/block_model.h"
#include "core/documents/documents.h"
#include "core/eventlog/event_log.h"
#include "core/export/docx.h"
#include "core/keys/profile.h"
#include "core/util/app_error.h"

namespace pendrel::exporting {

std::string export_document_file(const cases::Access& access, std::string_view id, ExportFormat format,
                                 std::string_view lang, const std::filesystem::path& path) {
  db::Db& db = access.open();
  documents::Document doc = documents::get_document_by_id(db, id);
  model::Blocks blocks = documents::parse_document_body(doc.body_json);
  keys::Profile profile = keys::read_profile(db);
  ExportPageMeta meta = make_page_meta(doc.title, lang, profile.firm_name, profile.full_name,
                                       profile.bar_number, profile.email);
  std::string bytes = format == ExportFormat::Pdf ? render_document_pdf(blocks, meta) : write_docx(blocks, meta);
  std::filesystem::path target = path;
  if (!has_export_extension(target, format)) target += "." + std::string(format_extension(format));
  write_export_file(target, bytes);
  eventlog::NewEvent event;
  event.kind = std::string(eventlog::kinds::document_exported);
  event.archive_id = doc.archive_id;
  event.session_id = access.session_id;
  event.ref_id = std::string(id);
  event.payload = nlohmann::json{{"format", format_extension(format)},
                                 {"missing_fields", count_missing_field_keys(blocks)}};
  eventlog::append_event(db, access.now(), event);
  return target.string();
}

}  // namespace pendrel::exporting
