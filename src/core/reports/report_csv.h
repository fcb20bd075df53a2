// The report as a CSV file for spreadsheets: UTF-8 with a byte-order mark, one header line and
// one line per session, eleven quoted cells separated by commas, CR LF after every line.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/reports/report.h"

namespace pendrel::reports {

// The file's bytes, made from rows held whole: what the tests hold write_report_csv to (the
// program itself streams). Free-text cells carry the formula guard of csv_cell; the numbers
// (minutes and amounts, negative ones too) are only quoted, so that they stay numbers. Cannot
// fail.
std::string build_report_csv(const std::vector<ReportRow>& rows, Lang lang);

// Receives a file's bytes in pieces, in order.
using ByteSink = std::function<void(std::string_view bytes)>;

// The same file for the report of `filter` over `db`, written to `sink` as the rows are read
// (in pieces of about kCsvPiece bytes), so that no more than a piece and a chunk of rows is
// held whatever the number of sessions. Answers the report's summary (no rows). The errors of
// scan_report, and whatever `sink` throws.
ReportResult write_report_csv(db::Db* db, const ReportFilter& filter, Lang lang, const ByteSink& sink);

inline constexpr std::size_t kCsvPiece = 64 * 1024;

// The Case cell of the files: "#3 Divorcio" when the row has both number and title, else
// "General".
std::string case_cell(const ReportRow& row, Lang lang);

}  // namespace pendrel::reports
