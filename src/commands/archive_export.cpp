// The export of client archives into a folder the lawyer picks. The folder picker runs without
// the state lock; the export takes it for each step that reads or logs, and lays out and writes
// the documents' PDFs and the attachments without it. Its progress goes to the page as the
// "archives-export-progress" event {done, total} (files written of about how many in all).
#include <chrono>
#include <exception>

#include "app/placing_take_back.h"
#include "commands/command_table.h"
#include "research/service.h"
#include "core/archive_export/export.h"
#include "core/util/app_error.h"
#include "core/util/data_folder_target.h"

namespace pendrel::commands {

void register_archive_export_commands(CommandTable& table) {
  // ids (texts), lang: null when the folder picker was cancelled, else one
  // {folder, notes, documents, attachments, research} per id.
  table.add_job("export_archives", [](app::Services& services, const Args& args) -> Job {
    auto ids = args.get<std::vector<std::string>>("ids");
    auto lang = args.get<std::string>("lang");
    return [state = services.state, host = &services.host, running = &services.running_exports,
            site = research::service(services).site, ids = std::move(ids), lang = std::move(lang), stop = args.stop()] {
      if (ids.empty()) throw AppError::validation("nothing to export");
      const std::optional<std::filesystem::path> destination = host->folder_dialog();
      if (!destination) return nlohmann::ordered_json(nullptr);
      // Checked as opened, and written through what was opened: a folder put at its path later
      // gets nothing.
      // The check looks at the disk (a slow share, a hung one): never under the state.
      const std::filesystem::path data_dir = state.lock()->data_dir;
      const archive_export::ChosenFolder chosen(*destination, [&data_dir](const std::filesystem::path& opened) {
        util::refuse_data_folder_target(opened, data_dir);
      });
      // Listed while it writes, so that closing the window can wait for it or stop it.
      app::RunningExports::Export listed = running->track("archives", stop);
      listed.writing(*destination);
      const int calm = std::uncaught_exceptions();
      const archive_export::WithSource with_source =
          [&state, &site, &listed, calm, place = *destination](
              const std::function<void(const archive_export::ExportSource&)>& work) {
            // A stopped export reads and logs nothing more: the archive being written is taken
            // back from its folder, the last step (its log entry) included. The take-back's own
            // step, while the failure is on its way out, still runs.
            if (std::uncaught_exceptions() == calm) listed.throw_if_stopped();
            auto guard = app::lock_for_placing(state, place);
            if (guard->is_locked()) throw AppError::locked();
            if (guard->open_db->key.size() != 32) throw AppError::crypto();
            const archive_export::ExportSource source{
                guard->open_db->db, std::span<const std::uint8_t, 32>(guard->open_db->key.data(), 32),
                guard->data_dir / "vault", guard->open_session_id, guard->clock, site};
            work(source);
          };
      // Told at most about ten times a second, and always at the start and the end.
      std::chrono::steady_clock::time_point told{};
      const archive_export::Progress progress = [host, &told](std::uint64_t done, std::uint64_t total) {
        const auto now = std::chrono::steady_clock::now();
        if (done != 0 && done != total && now - told < std::chrono::milliseconds(100)) return;
        told = now;
        try {
          host->emit_event("archives-export-progress", nlohmann::json{{"done", done}, {"total", total}});
        } catch (...) {
          // A count that cannot be delivered is dropped.
        }
      };
      return archive_export::exported_archives_to_json(
          archive_export::export_archives_job(with_source, ids, chosen, lang, listed.stop(), progress));
    };
  });
}

}  // namespace pendrel::commands
