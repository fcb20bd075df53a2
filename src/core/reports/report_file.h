// An exported report: its bytes as a CSV or PDF file, stored by the caller, and the
// "report_exported" entry of the activity log, appended once the file is stored.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/db/db.h"
#include "core/reports/report.h"
#include "core/reports/report_csv.h"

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

// Builds the file of `request` from the report over `db` (null while locked), handing its
// bytes to `write` as they are made (the CSV's rows as they are read, the PDF once typeset),
// and then appends "report_exported" (archive id of the filter, the open session
// `session_id`, payload {format, from, sessions, to}) in auto-commit mode. An export that fails
// before or while it is stored appends nothing. The caller holds the state lock throughout.
// AppError locked, validation, database (report, profile, log), export, io (from `write`).
void stream_report_file(db::Db* db, const std::optional<std::string>& session_id,
                        const ReportRequest& request, const ReportPieceWriter& write);

// The same with the file's bytes gathered and handed to `write` whole (for small files: an
// archive's own sessions).
void build_report_file(db::Db* db, const std::optional<std::string>& session_id,
                       const ReportRequest& request, const ReportWriter& write);

}  // namespace pendrel::reports
