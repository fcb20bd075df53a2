/*
 * Carries out a report export in steps that can run apart: reading the database, making the file,
 * and recording the export. ReportFileSource links them, holding the contents until the file is
 * made and the request and session count until the entry is written. A caller can run the steps
 * itself and finish with place_report_file, or use stream_report_file, which runs them in order
 * and logs last.
 */
#include "core/reports/report_file.h"

#include <chrono>
#include <utility>

#include "core/eventlog/event_log.h"
#include "core/eventlog/logged_file.h"
#include "core/reports/report_csv.h"
#include "core/reports/report_data.h"
#include "core/reports/report_pdf.h"
#include "core/util/app_error.h"
#include "core/util/time_text.h"

namespace pendrel::reports {

namespace {

// Rounds down instead of towards zero, so the nanoseconds are never negative: 0.25 s before the
// epoch gives -1 s and 750,000,000 ns.
util::Instant system_now() {
  using namespace std::chrono;
  const auto since = system_clock::now().time_since_epoch();
  const auto secs = floor<seconds>(since);
  return util::Instant{secs.count(), duration_cast<nanoseconds>(since - secs).count()};
}

}  // namespace

ReportFileSource read_report_file(db::Db* db, const ReportRequest& request) {
  const Lang lang = lang_of(request.lang);
  ReportFileSource source;
  source.request = request;
  ReportResult summary;
  if (request.csv) {
    summary = write_report_csv(db, request.filter, lang, [&source](std::string_view piece) { source.csv += piece; });
  } else {
    // The generation time printed in the PDF is the moment of reading, not that of typesetting.
    const ReportPage page{request.title, request.subtitle, lang, system_now()};
    source.pdf = scan_report_pdf_source(db, request.filter, page, &summary);
  }
  // Counted by the same scan that gave the contents, so the log entry and the file agree.
  source.sessions = summary.total.sessions;
  return source;
}

exporting::Undrawn make_report_file(ReportFileSource& source, const ReportPieceWriter& write, std::stop_token stop) {
  if (source.request.csv) {
    write([&source](const ByteSink& sink) {
      const std::string_view bytes = source.csv;
      // The last slice is cut to what is left: 150,000 bytes go out as 65,536, 65,536 and 18,928.
      for (std::size_t at = 0; at < bytes.size(); at += kCsvPiece) sink(bytes.substr(at, kCsvPiece));
    });
    // Swapping with a temporary frees the buffer, whereas clear() may keep its capacity.
    std::string().swap(source.csv);
    return {};
  }
  // The bytes go to the file as they are written, the data file as the typesetting takes it
  // and the rows once typeset; a render that fails leaves no file.
  exporting::Undrawn undrawn;
  // The source is moved into the renderer, so the writer must run this function only once. The
  // undrawn characters are filled in by reference and are complete when the writer returns.
  write([&source, &undrawn, &stop](const ByteSink& sink) {
    render_report_pdf(std::move(source.pdf), sink, &undrawn, stop);
  });
  source.pdf = ReportPdfSource();
  return undrawn;
}

eventlog::NewEvent report_export_entry(const std::optional<std::string>& session_id, const ReportFileSource& source) {
  const ReportRequest& request = source.request;
  return eventlog::NewEvent{.kind = std::string(eventlog::kinds::report_exported),
                            .archive_id = request.filter.archive_id,
                            .session_id = session_id,
                            .payload = {{"format", request.csv ? "csv" : "pdf"},
                                        {"from", request.filter.from},
                                        {"to", request.filter.to},
                                        {"sessions", source.sessions}}};
}

void log_report_export(db::Db* db, const std::optional<std::string>& session_id, const ReportFileSource& source) {
  if (db == nullptr) throw AppError::locked();
  // The entry carries the time at which it is appended, not the generation time of the report.
  eventlog::append_event(*db, util::now_rfc3339(), report_export_entry(session_id, source));
}

void place_report_file(db::Db* db, const std::optional<std::string>& session_id, const ReportFileSource& source,
                       util::ReplacementFile& file) {
  // Tested here because the next line dereferences the pointer before log_report_export could test
  // it.
  if (db == nullptr) throw AppError::locked();
  eventlog::place_with_entry(*db, file, [&] { log_report_export(db, session_id, source); });
}

void stream_report_file(db::Db* db, const std::optional<std::string>& session_id,
                        const ReportRequest& request, const ReportPieceWriter& write) {
  ReportFileSource source = read_report_file(db, request);
  make_report_file(source, write);
  // Logged once the file exists: an export that could not be stored leaves no entry.
  log_report_export(db, session_id, source);
}

void build_report_file(db::Db* db, const std::optional<std::string>& session_id,
                       const ReportRequest& request, const ReportWriter& write) {
  stream_report_file(db, session_id, request, [&write](const std::function<void(const ByteSink&)>& fill) {
    // The bytes are handed on only after fill has returned, so a failed render never reaches the
    // writer. An exception from the writer passes through stream_report_file before it logs.
    std::string bytes;
    fill([&bytes](std::string_view piece) { bytes += piece; });
    write(bytes);
  });
}

}  // namespace pendrel::reports
