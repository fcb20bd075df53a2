// The export commands: a document of an archive as a PDF (typeset through the document
// template) or as a Word file. The save dialog runs before the state lock is taken; the lock
// is held to read the document and again to append the activity-log entry, never while the
// file is laid out or written, so that a long document keeps no other command waiting.
#include <filesystem>

#include "commands/command_table.h"
#include "core/cases/access.h"
#include "core/export/document_export.h"
#include "core/export/export_document.h"
#include "core/util/app_error.h"
#include "core/util/files.h"

namespace pendrel::commands {

template <>
struct ArgConvert<exporting::ExportFormat> {
  static exporting::ExportFormat from(const nlohmann::json& value) {
    if (!value.is_string()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected `pdf` or `docx`");
    }
    auto format = exporting::parse_export_format(value.get<std::string>());
    if (!format) {
      throw ArgTypeError("unknown variant `" + value.get<std::string>() + "`, expected `pdf` or `docx`");
    }
    return *format;
  }
};

namespace {

using json = nlohmann::ordered_json;

cases::Access access_of(app::StateRecord& record) {
  return cases::Access{record.open_db ? &record.open_db->db : nullptr, record.open_session_id, record.clock};
}

}  // namespace

void register_document_export_commands(CommandTable& table) {
  table.add_job("export_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto format = args.get<exporting::ExportFormat>("format");
    auto lang = args.get<std::string>("lang");
    auto file_name = args.get<std::string>("fileName");
    return [state = s.state, host = &s.host, id = std::move(id), format, lang = std::move(lang),
            file_name = std::move(file_name)]() -> json {
      std::string ext(exporting::format_extension(format));
      std::vector<ports::FileFilter> filters{{std::string(exporting::format_filter_name(format)), {ext}}};
      auto ask = [&](const std::string& name) { return host->save_dialog(name, filters); };
      // The dialog confirms overwriting the name it shows, so the name carries the extension.
      auto chosen = ask(exporting::suggested_export_name(file_name, format));
      if (!chosen) return json(nullptr);
      auto target = exporting::resolve_export_target(*chosen, format, ask);
      if (!target) return json(nullptr);
      const exporting::PreparedExport prepared = [&] {
        auto guard = state.lock();
        return exporting::prepare_document_export(access_of(*guard), id, lang);
      }();
      const std::string bytes = exporting::render_export(prepared, format);
      const std::filesystem::path written = exporting::with_export_extension(*target, format);
      util::replace_via_unique_tmp(written, bytes);
      auto guard = state.lock();
      exporting::log_document_export(access_of(*guard), prepared, format);
      return json(written.string());
    };
  });
}

}  // namespace pendrel::commands
