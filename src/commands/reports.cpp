// The commands of billing reports: the report on screen, and its export as a CSV or PDF file
// at a path the lawyer chooses.
#include "commands/reports.h"

#include <mutex>

#include <fmt/format.h>

#include "app/placing_take_back.h"
#include "app/runtime.h"
#include "commands/command_table.h"
#include "core/eventlog/logged_file.h"
#include "core/export/export_answer.h"
#include "core/reports/report.h"
#include "core/reports/report_file.h"
#include "core/util/app_error.h"
#include "core/util/chosen_folder.h"
#include "core/util/files.h"
#include "core/util/test_probe.h"

namespace pendrel::commands {

namespace {

using json = nlohmann::json;

// The members of a record argument, given as an object by name or as an array in declared
// order; members beyond the record's are ignored.
class RecordArg {
 public:
  RecordArg(const json& value, std::vector<const char*> names) : value_(value), names_(std::move(names)) {
    if (!value.is_object() && !value.is_array()) {
      throw ArgTypeError("invalid type: " + describe_json_value(value) + ", expected a map");
    }
  }

  template <typename T>
  T required(std::size_t index) const {
    const json* v = find(index);
    if (v == nullptr) throw ArgTypeError(fmt::format("missing field `{}`", names_[index]));
    return ArgConvert<T>::from(*v);
  }
  // Absent and null are none.
  template <typename T>
  std::optional<T> optional(std::size_t index) const {
    const json* v = find(index);
    if (v == nullptr || v->is_null()) return std::nullopt;
    return ArgConvert<T>::from(*v);
  }

 private:
  const json* find(std::size_t index) const {
    if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
    auto it = value_.find(names_[index]);
    return it == value_.end() ? nullptr : &*it;
  }
  const json& value_;
  std::vector<const char*> names_;
};

util::TestProbe probe;

// The export request: the report's request and the file name the save dialog suggests.
struct ExportRequest {
  reports::ReportRequest report;
  std::string file_name;
};

}  // namespace

void set_report_export_probe(std::function<void()> hook) { probe.set(std::move(hook)); }

template <>
struct ArgConvert<reports::ReportFilter> {
  static reports::ReportFilter from(const json& value) {
    RecordArg r(value, {"from", "to", "archive_id", "case_id", "revision_type_ids"});
    reports::ReportFilter filter;
    filter.from = r.required<std::string>(0);
    filter.to = r.required<std::string>(1);
    filter.archive_id = r.optional<std::string>(2);
    filter.case_id = r.optional<std::string>(3);
    filter.revision_type_ids = r.optional<std::vector<std::string>>(4).value_or(std::vector<std::string>{});
    return filter;
  }
};

template <>
struct ArgConvert<reports::RowWindow> {
  static reports::RowWindow from(const json& value) {
    RecordArg r(value, {"offset", "limit"});
    return reports::RowWindow{r.required<std::int64_t>(0), r.required<std::int64_t>(1)};
  }
};

template <>
struct ArgConvert<ExportRequest> {
  static ExportRequest from(const json& value) {
    RecordArg r(value, {"filter", "csv", "lang", "title", "subtitle", "file_name"});
    ExportRequest req;
    req.report.filter = r.required<reports::ReportFilter>(0);
    req.report.csv = r.required<bool>(1);
    req.report.lang = r.required<std::string>(2);
    req.report.title = r.required<std::string>(3);
    req.report.subtitle = r.required<std::string>(4);
    req.file_name = r.required<std::string>(5);
    return req;
  }
};

void register_reports_commands(CommandTable& table) {
  // With `page` {offset, limit} the answer carries only those rows (the totals, groups and
  // corrections stay whole); without it, every row.
  table.add_job("report", [](app::Services& s, const Args& args) -> Job {
    auto filter = args.get<reports::ReportFilter>("filter");
    auto page = args.get_optional<reports::RowWindow>("page");
    return [state = s.state, filter, page] {
      auto guard = state.lock();
      db::Db* db = guard->open_db ? &guard->open_db->db : nullptr;
      const reports::ReportResult report =
          page ? reports::query_report_page(db, filter, *page) : reports::query_report_sessions(db, filter);
      return reports::report_to_json(report);
    };
  });

  // Save dialog first (cancel: null, nothing built). Then, as for a document, the report is
  // read under the state lock, the file is made (typeset, for a PDF) and written without it, so
  // that a long report keeps no other command waiting, and under the lock again the file is put
  // in place together with its log entry.
  table.add_async("export_report", [](app::Services& s, Args args) -> asio::awaitable<nlohmann::ordered_json> {
    const ExportRequest req = args.get<ExportRequest>("req");
    const std::string extension = req.report.csv ? "csv" : "pdf";
    const std::vector<ports::FileFilter> filters = {{req.report.csv ? "CSV" : "PDF", {extension}}};
    ports::Host& host = s.host;
    auto ask = [&host, name = req.file_name, filters] { return host.save_dialog(name, filters); };
    asio::awaitable<std::optional<std::filesystem::path>> asking = app::run_blocking(std::move(ask));
    const std::optional<std::filesystem::path> path = co_await std::move(asking);
    if (!path) co_return nlohmann::ordered_json(nullptr);

    auto build = [state = s.state, running = &s.running_exports, report = req.report, target = *path,
                  stop = args.stop()] {
      // The check looks at the disk (a slow share, a hung one): never under the state.
      const std::filesystem::path data_dir = state.lock()->data_dir;
      // Checked as opened, and written through what was opened: a folder put at its path later
      // gets nothing.
      const util::ChosenFileFolder chosen(target, data_dir);
      // Listed while it writes, so that closing the window can wait for it or stop it.
      app::RunningExports::Export listed = running->track("report", stop);
      listed.writing(target);
      reports::ReportFileSource source = [&] {
        auto guard = app::lock_for_placing(state, target);
        return reports::read_report_file(guard->open_db ? &guard->open_db->db : nullptr, report);
      }();
      probe();
      const std::filesystem::path written = chosen.target();
      util::ReplacementFile file(chosen.fd(), written, util::ReplacementFile::Temporary::UnnamedWhereSupported, 0600,
                                 util::ReplacementFile::Leftovers::RemovedWhenPrepared,
                                 eventlog::record_sibling(written, [&state](const std::function<void(db::Db&)>& use) {
                                   auto guard = state.lock();
                                   if (!guard->open_db) throw AppError::locked();
                                   use(guard->open_db->db);
                                 }));
      exporting::Undrawn undrawn = reports::make_report_file(
          source, [&file](const util::PieceFiller& fill) { fill([&file](std::string_view bytes) { file.write(bytes); }); },
          listed.stop());
      // On the device before the state is taken: a slow drive keeps no other command waiting.
      file.flush();
      auto guard = state.lock();
      listed.throw_if_stopped();
      reports::place_report_file(guard->open_db ? &guard->open_db->db : nullptr, guard->open_session_id, source, file);
      // Where it is now, also when its folder was moved meanwhile.
      return std::pair(file.current_target(), undrawn);
    };
    asio::awaitable<std::pair<std::filesystem::path, exporting::Undrawn>> building =
        app::run_blocking(std::move(build));
    const auto [written, undrawn] = co_await std::move(building);
    co_return exporting::export_answer(written.string(), undrawn);
  });
}

}  // namespace pendrel::commands
