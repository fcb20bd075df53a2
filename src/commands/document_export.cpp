// The export commands: a document of an archive as a PDF (typeset through the document
// template) or as a Word file, through exporting::export_document_job.
#include "app/access.h"
#include "app/placing_take_back.h"
#include "commands/command_table.h"
#include "core/cases/access.h"
#include "core/export/document_export.h"
#include "core/export/export_answer.h"
#include "core/util/data_folder_target.h"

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

}  // namespace

void register_document_export_commands(CommandTable& table) {
  table.add_job("export_document", [](app::Services& s, const Args& args) -> Job {
    auto id = args.get<std::string>("id");
    auto format = args.get<exporting::ExportFormat>("format");
    auto lang = args.get<std::string>("lang");
    auto file_name = args.get<std::string>("fileName");
    return [state = s.state, host = &s.host, running = &s.running_exports, id = std::move(id), format,
            lang = std::move(lang), file_name = std::move(file_name), stop = args.stop()]() -> json {
      // Listed while it writes, so that closing the window can wait for it or stop it.
      app::RunningExports::Export listed = running->track("document", stop);
      const std::vector<ports::FileFilter> filters{
          {std::string(exporting::format_filter_name(format)), {std::string(exporting::format_extension(format))}}};
      // Every answer of the dialog is checked: the file written is the last one, or that one
      // with the format's extension added (a name that does not exist yet, in the same folder).
      const std::filesystem::path data_dir = state.lock()->data_dir;
      const exporting::SaveDialog save_dialog = [&](const std::string& name) {
        std::optional<std::filesystem::path> chosen = host->save_dialog(name, filters);
        if (chosen) util::refuse_data_folder_target(*chosen, data_dir);
        return chosen;
      };
      std::filesystem::path place;  // the file written, once chosen
      const exporting::WithAccess with_access = [&](const std::function<void(const cases::Access&)>& work) {
        auto guard = app::lock_for_placing(state, place);
        work(access_of(*guard));
      };
      exporting::Undrawn undrawn;
      const auto written = exporting::export_document_job(
          with_access, save_dialog, id, format, lang, file_name, &undrawn, listed.stop(),
          [&listed, &place](const std::filesystem::path& target) {
            place = target;
            listed.writing(target);
          },
          [&data_dir](const std::filesystem::path& target) { util::refuse_data_folder_target(target, data_dir); });
      return written ? exporting::export_answer(*written, undrawn) : json(nullptr);
    };
  });
}

}  // namespace pendrel::commands
