#include "core/reports/report_file.h"

#include <chrono>

#include "core/eventlog/event_log.h"
#include "core/reports/report_csv.h"
#include "core/reports/report_data.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::reports {

namespace {

util::Instant system_now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto secs = floor<seconds>(since);
  return util::Instant{secs.count(), duration_cast<nanoseconds>(since - secs).count()};
}

}  // namespace

void stream_report_file(db::Db* db, const std::optional<std::string>& session_id,
                        const ReportRequest& request, const ReportPieceWriter& write) {
  const Lang lang = lang_of(request.lang);
  ReportResult report;
  write([&](const ByteSink& sink) {
    report = request.csv ? write_report_csv(db, request.filter, lang, sink)
                         : write_report_pdf(db, request.filter,
                                            ReportPage{request.title, request.subtitle, lang, system_now()}, sink);
  });

  // Logged once the file exists: an export that could not be stored leaves no entry.
  if (db == nullptr) throw AppError::locked();
  eventlog::NewEvent entry{.kind = std::string(eventlog::kinds::report_exported),
                           .archive_id = request.filter.archive_id,
                           .session_id = session_id,
                           .payload = {{"format", request.csv ? "csv" : "pdf"},
                                       {"from", request.filter.from},
                                       {"to", request.filter.to},
                                       {"sessions", report.total.sessions}}};
  eventlog::append_event(*db, util::now_rfc3339(), entry);
}

void build_report_file(db::Db* db, const std::optional<std::string>& session_id,
                       const ReportRequest& request, const ReportWriter& write) {
  stream_report_file(db, session_id, request, [&write](const std::function<void(const ByteSink&)>& fill) {
    std::string bytes;
    fill([&bytes](std::string_view piece) { bytes += piece; });
    write(bytes);
  });
}

}  // namespace pendrel::reports
