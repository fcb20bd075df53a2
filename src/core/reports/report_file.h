// An exported report: its bytes as a CSV or PDF file, stored by the caller, and the
// "report_exported" entry of the activity log, appended once the file is stored.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/db/db.h"
#include "core/eventlog/event_log.h"
#include "core/reports/report.h"
#include "core/reports/report_csv.h"
#include "core/reports/report_pdf.h"
#include "core/util/files.h"

namespace pendrel::reports {

struct ReportRequest {
  ReportFilter filter;
  bool csv = true;
  std::string lang;  // "en" for English, any other text for Spanish
  std::string title;     // PDF only
  std::string subtitle;  // PDF only
};

// Stores a file: calls `fill` once with the sink that the file's bytes go to, in order, and
// keeps the file only when `fill` returns (what `fill` throws is passed on, and no file is
// left); throws AppError io when the file cannot be stored.
using ReportPieceWriter = std::function<void(const std::function<void(const ByteSink& sink)>& fill)>;

// Stores the file's bytes, given whole; throws (AppError io) when they cannot be stored.
using ReportWriter = std::function<void(std::string_view bytes)>;

// What a report file is made from, read under the state lock: the CSV's text, or the data file
// the PDF is typeset from with its rows set aside, and the number of sessions the log entry
// names.
struct ReportFileSource {
  ReportRequest request;
  std::string csv;      // the CSV file's bytes (a CSV request)
  ReportPdfSource pdf;  // the report template's data and rows (a PDF request)
  std::int64_t sessions = 0;
};

// Reads the report of `request` over `db` (null while locked) into what its file is made
// from. The caller holds the state lock; nothing is typeset here. The errors of scan_report
// (validation, locked, database), then AppError database (profile, PDF only).
ReportFileSource read_report_file(db::Db* db, const ReportRequest& request);

// Makes the file and hands its bytes to `write`; what it was made from (the CSV's text, the
// PDF's data file) is released once used, the rest of `source` kept for the log entry. Needs
// no lock: the slow part of an export (typesetting, storing) runs here. Answers the characters
// a PDF could not draw (none for a CSV file, which leaves showing them to its reader).
// AppError export (typesetting), cancelled (a PDF's render stopped by `stop`), and what `write`
// throws.
exporting::Undrawn make_report_file(ReportFileSource& source, const ReportPieceWriter& write,
                                    std::stop_token stop = {});

// The "report_exported" entry: archive id of the filter, the open session `session_id`, payload
// {format, from, sessions, to}.
eventlog::NewEvent report_export_entry(const std::optional<std::string>& session_id, const ReportFileSource& source);

// Appends the report_export_entry, in the caller's transaction if one is open. The caller holds
// the state lock. AppError locked when `db` is null, database.
void log_report_export(db::Db* db, const std::optional<std::string>& session_id, const ReportFileSource& source);

// Puts the made file at its target together with its "report_exported" entry
// (eventlog::place_with_entry): after any failure the target is as it was and nothing is
// logged. The caller holds the state lock. AppError locked when `db` is null, io, database.
void place_report_file(db::Db* db, const std::optional<std::string>& session_id, const ReportFileSource& source,
                       util::ReplacementFile& file);

// The three steps at once, the caller holding the state lock throughout: the CSV's text or
// the PDF's data read, the file made and handed to `write`, then the entry appended (with the
// open session `session_id`). An export that fails before or while it is stored appends
// nothing. The errors of the three steps.
void stream_report_file(db::Db* db, const std::optional<std::string>& session_id,
                        const ReportRequest& request, const ReportPieceWriter& write);

// The same with the file's bytes gathered and handed to `write` whole (for small files: an
// archive's own sessions).
void build_report_file(db::Db* db, const std::optional<std::string>& session_id,
                       const ReportRequest& request, const ReportWriter& write);

}  // namespace pendrel::reports
