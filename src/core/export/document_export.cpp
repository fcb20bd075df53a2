/*
 * Turns a stored document into a PDF or DOCX file at a path the user picks and records the export
 * in the activity log. export_document_job drives the rest: it settles the target, reads
 * everything needed into a PreparedExport, renders that to bytes, writes them beside the target
 * and finally puts the file in place with its log entry. The read and the placing each run inside
 * with_access, while dialogs, rendering and writing do not. A PreparedExport owns its data, so
 * rendering needs no database, and the logged count of missing fields comes from the very blocks
 * that were rendered.
 */
#include "core/export/document_export.h"

#include <mutex>
#include <set>

#include <nlohmann/json.hpp>

#include "core/cases/access.h"
#include "core/documents/block_model.h"
#include "core/documents/documents.h"
#include "core/documents/templates.h"
#include "core/eventlog/event_log.h"
#include "core/eventlog/logged_file.h"
#include "core/export/docx.h"
#include "core/export/typeset.h"
#include "core/keys/profile.h"
#include "core/util/app_error.h"
#include "core/util/chosen_folder.h"
#include "core/util/files.h"
#include "core/util/json_null.h"
#include "core/util/test_probe.h"

namespace pendrel::exporting {
namespace {

using nlohmann::json;

// Adds the key of each field that has no value. The set merges repeats: a key missing in a heading
// and again inside a quote is counted once. Lists and quotes hold blocks of their own, so the
// function calls itself for them; a block kind not named below adds nothing, so a new kind that
// can hold fields needs a branch here.
void collect_missing(const model::Blocks& blocks, std::set<std::string>& keys) {
  auto inl = [&](const model::Inlines& list) {
    for (const model::Inline& i : list)
      if (const auto* f = std::get_if<model::Field>(&i); f && !f->value) keys.insert(f->key);
  };
  for (const model::Block& b : blocks) {
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, model::Paragraph> || std::is_same_v<T, model::Heading>) {
            inl(v.inl);
          } else if constexpr (std::is_same_v<T, model::BulletList> ||
                               std::is_same_v<T, model::OrderedList>) {
            for (const model::ListItem& item : v.items) collect_missing(item, keys);
          } else if constexpr (std::is_same_v<T, model::Quote>) {
            collect_missing(v.blocks, keys);
          }
        },
        b.kind);
  }
}

// `ext` must be given in lower case and without its dot, as only the characters of `name` are
// folded.
bool ends_with_ext(std::string_view name, std::string_view ext) {
  // For "pdf" this asks for at least five characters, so "a.PDF" can match but a bare ".pdf"
  // cannot.
  if (name.size() < ext.size() + 2) return false;  // a name, a dot, the extension
  std::string_view tail = name.substr(name.size() - ext.size() - 1);
  if (tail[0] != '.') return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = tail[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != ext[i]) return false;
  }
  return true;
}

}  // namespace

// The match is exact, so "PDF" gives nullopt.
std::optional<ExportFormat> parse_export_format(std::string_view text) {
  if (text == "pdf") return ExportFormat::Pdf;
  if (text == "docx") return ExportFormat::Docx;
  return std::nullopt;
}

std::string_view format_extension(ExportFormat format) {
  return format == ExportFormat::Pdf ? "pdf" : "docx";
}

std::string_view format_filter_name(ExportFormat format) {
  return format == ExportFormat::Pdf ? "PDF" : "Word";
}

// Anything but an exact "en" becomes Spanish, including "en-US" and an empty text.
std::string export_language(std::string_view lang) { return lang == "en" ? "en" : "es"; }

ExportPageMeta make_page_meta(std::string title, std::string_view lang, const std::string& firm_name,
                              const std::string& full_name, const std::string& bar_number,
                              const std::string& email) {
  ExportPageMeta meta;
  meta.title = std::move(title);
  meta.lang = export_language(lang);
  // The labels follow the language already reduced to "en" or "es", so they cannot disagree with
  // meta.lang.
  bool en = meta.lang == "en";
  meta.header = firm_name;
  meta.footer = full_name + " \u00b7 " + (en ? "Bar No." : "Colegiado n\u00fam.") + " " + bar_number +
                " \u00b7 " + email;
  meta.page_label = en ? "Page" : "P\u00e1gina";
  return meta;
}

json document_data(const ExportPageMeta& meta, const model::Blocks& blocks) {
  return json{{"blocks", documents::blocks_to_json(blocks)},
              {"meta",
               {{"title", meta.title}, {"lang", meta.lang}, {"header", util::json_or_null<json>(meta.header)},
                {"footer", util::json_or_null<json>(meta.footer)}, {"page_label", meta.page_label}}}};
}

std::string render_document_pdf(const model::Blocks& blocks, const ExportPageMeta& meta, Undrawn* undrawn,
                                std::stop_token stop) {
  // The template data is passed as a callable that refers to `blocks` and `meta` instead of
  // copying them.
  return render_typeset_pdf_making_data(stored_template("document"), [&] { return document_data(meta, blocks); },
                                        undrawn, std::move(stop));
}

std::size_t count_missing_field_keys(const model::Blocks& blocks) {
  std::set<std::string> keys;
  collect_missing(blocks, keys);
  return keys.size();
}

std::string suggested_export_name(std::string_view file_name, ExportFormat format) {
  std::string name(file_name);
  // The extension is added, never swapped: for a PDF, "brief" becomes "brief.pdf", "brief.docx"
  // becomes "brief.docx.pdf", and "brief.PDF" stays.
  if (!ends_with_ext(name, format_extension(format))) name += "." + std::string(format_extension(format));
  return name;
}

bool has_export_extension(const std::filesystem::path& path, ExportFormat format) {
  return ends_with_ext(path.filename().string(), format_extension(format));
}

std::optional<std::filesystem::path> resolve_export_target(std::filesystem::path chosen, ExportFormat format,
                                                           const SaveDialog& ask) {
  while (true) {
    // A name that already has the extension is the one the dialog showed and confirmed, so it is
    // accepted even when the file exists.
    if (has_export_extension(chosen, format)) return chosen;
    std::filesystem::path with_ext = chosen;
    // Appending keeps dots that belong to the name: "v1.2" becomes "v1.2.pdf", where replacing the
    // extension would give "v1.pdf".
    with_ext += "." + std::string(format_extension(format));
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as a taken
    // name. If "brief" was chosen and "brief.pdf" exists, the dialog is shown again with
    // "brief.pdf"; confirming that name ends the loop at its top.
    if (!std::filesystem::exists(std::filesystem::symlink_status(with_ext, ec))) return with_ext;
    // The user confirmed overwriting `chosen`, not this other file: ask again.
    std::optional<std::filesystem::path> again = ask(with_ext.filename().string());
    if (!again) return std::nullopt;
    chosen = *again;
  }
}

std::filesystem::path with_export_extension(std::filesystem::path path, ExportFormat format) {
  if (!has_export_extension(path, format)) path += "." + std::string(format_extension(format));
  return path;
}

PreparedExport prepare_document_export(const cases::Access& access, std::string_view id, std::string_view lang) {
  db::Db& db = access.open();
  documents::Document doc = documents::get_document_by_id(db, id);
  PreparedExport prepared;
  prepared.document_id = std::string(id);
  prepared.archive_id = doc.archive_id;
  prepared.blocks = documents::parse_document_body(doc.body_json);
  keys::Profile profile = keys::read_profile(db);
  // The template's locale wins over the caller's `lang`: a document drafted from an "en" template
  // gets "Bar No." and "Page" even when `lang` is "es".
  const std::string language = documents::template_locale(db, doc.template_ref).value_or(export_language(lang));
  // The title is moved out of `doc` here, so read anything else needed from it before this line.
  prepared.meta = make_page_meta(std::move(doc.title), language, profile.firm_name, profile.full_name,
                                 profile.bar_number, profile.email);
  return prepared;
}

std::string render_export(const PreparedExport& prepared, ExportFormat format, Undrawn* undrawn,
                          std::stop_token stop) {
  // Only the PDF branch receives `undrawn` and `stop`. A DOCX render runs to its end, and a stop
  // requested meanwhile is noticed in export_document_job just before the file is placed.
  return format == ExportFormat::Pdf ? render_document_pdf(prepared.blocks, prepared.meta, undrawn, std::move(stop))
                                     : write_docx(prepared.blocks, prepared.meta);
}

eventlog::NewEvent document_export_entry(const PreparedExport& prepared, ExportFormat format,
                                         std::optional<std::string> session_id) {
  eventlog::NewEvent event;
  event.kind = std::string(eventlog::kinds::document_exported);
  event.archive_id = prepared.archive_id;
  event.session_id = std::move(session_id);
  event.ref_id = prepared.document_id;
  // The count is taken from the prepared blocks, not from a new read, so it describes the exported
  // file even if the document was edited during rendering.
  event.payload = nlohmann::json{{"format", format_extension(format)},
                                 {"missing_fields", count_missing_field_keys(prepared.blocks)}};
  return event;
}

void log_document_export(const cases::Access& access, const PreparedExport& prepared, ExportFormat format) {
  db::Db& db = access.open();
  // Time and session come from the access passed in, which in the job is that of the second locked
  // step: the entry carries the time of placing, not of the start.
  eventlog::append_event(db, access.now(), document_export_entry(prepared, format, access.session_id));
}

namespace {

// One hook shared by all exports in the process, so a test that sets it affects each job that
// reaches it.
util::TestProbeOf<const std::stop_token&> probe;

}  // namespace

void set_document_export_probe(std::function<void(const std::stop_token&)> hook) { probe.set(std::move(hook)); }

std::optional<std::string> export_document_job(const WithAccess& with_access, const SaveDialog& save_dialog,
                                               std::string_view id, ExportFormat format, std::string_view lang,
                                               std::string_view file_name, Undrawn* undrawn, std::stop_token stop,
                                               const Writing& writing, const TargetCheck& check) {
  // The dialog confirms overwriting the name it shows, so the name carries the extension.
  const std::optional<std::filesystem::path> chosen = save_dialog(suggested_export_name(file_name, format));
  // Both cancel exits come before the folder is opened and before `writing` is called, so a
  // cancelled dialog leaves no trace.
  if (!chosen) return std::nullopt;
  const std::optional<std::filesystem::path> target = resolve_export_target(*chosen, format, save_dialog);
  if (!target) return std::nullopt;
  const std::filesystem::path named = with_export_extension(*target, format);
  // Checked as opened, and written through what was opened: a folder put at its path later
  // gets nothing.
  const util::ChosenFolder folder(named.parent_path().empty() ? std::filesystem::path(".") : named.parent_path(),
                                  [&](const std::filesystem::path& opened) {
                                    // `check` is optional, and calling an empty std::function
                                    // would throw. It is given the path through the opened folder,
                                    // so it judges the place the file will really go to.
                                    if (check) check(opened / named.filename());
                                  });
  // `named` is the path as the user chose it and is what `writing` is told; `written` is the same
  // file name under the path of the opened folder.
  const std::filesystem::path written = folder.path() / named.filename();
  if (writing) writing(named);
  // with_access returns nothing, so the result leaves through this optional. It is dereferenced
  // below without a test, which relies on with_access running its work before it returns, or
  // throwing.
  std::optional<PreparedExport> prepared;
  with_access([&](const cases::Access& access) { prepared = prepare_document_export(access, id, lang); });
  // Laid out and written without the lock, so that a long document keeps no other command
  // waiting.
  const std::string bytes = render_export(*prepared, format, undrawn, stop);
  // The new file is made through the folder's descriptor, readable and writable by its owner only.
  // The lock is not held here, so record_sibling is given a callback that goes through with_access
  // each time it needs the database; keep this construction outside the locked steps.
  util::ReplacementFile file(
      folder.fd(), written, util::ReplacementFile::Temporary::UnnamedWhereSupported, 0600,
      util::ReplacementFile::Leftovers::RemovedWhenPrepared,
      eventlog::record_sibling(written, [&](const std::function<void(db::Db&)>& use) {
        with_access([&](const cases::Access& access) { use(access.open()); });
      }));
  file.write(bytes);
  // On the device before the lock is taken: a slow drive keeps no other command waiting.
  file.flush();
  // Runs with the lock free and the target still untouched, so a test can hold the export here and
  // request a stop, which the check below then sees.
  probe(stop);
  with_access([&](const cases::Access& access) {
    // The last moment a stop is heeded: a stopped export never replaces the target.
    if (stop.stop_requested()) throw AppError::cancelled();
    // The log entry is written from inside place_with_entry, so that the file and its entry take
    // effect together. Logging before or after this call could leave an entry without a file, or a
    // file without an entry.
    eventlog::place_with_entry(access.open(), file, [&] { log_document_export(access, *prepared, format); });
  });
  // Where it is now, also when its folder was moved meanwhile.
  return file.current_target().string();
}

}  // namespace pendrel::exporting
