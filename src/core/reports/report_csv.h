// The report as a CSV file for spreadsheets: UTF-8 with a byte-order mark, one header line and
// one line per session, eleven quoted cells separated by commas, CR LF after every line.
#pragma once

#include <string>
#include <vector>

#include "core/reports/report.h"

namespace pendrel::reports {

// The file's bytes. Free-text cells carry the formula guard of csv_cell; the numbers (minutes
// and amounts, negative ones too) are only quoted, so that they stay numbers. Cannot fail.
std::string build_report_csv(const std::vector<ReportRow>& rows, Lang lang);

// The Case cell of the files: "#3 Divorcio" when the row has both number and title, else
// "General".
std::string case_cell(const ReportRow& row);

}  // namespace pendrel::reports
