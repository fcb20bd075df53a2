// The report as a PDF: the data object that the report template lays out (every visible text
// of the page, in the export's language) and the typesetting of it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/keys/profile.h"
#include "core/reports/report.h"
#include "core/reports/report_pdf.h"
#include "core/util/time_text.h"

namespace pendrel::reports {

// What the PDF says above and below the report.
struct ReportPage {
  std::string title;
  std::string subtitle;
  Lang lang = Lang::Es;
  util::Instant generated;  // the moment printed as the generation time
};

// The data file of the template: {meta, labels, cards, columns, rows, any_adjusted,
// change_columns, changes, type_columns, by_type, total}; objects keep their keys in byte order.
nlohmann::json report_data(const ReportResult& report, const keys::Profile& profile,
                           const ReportPage& page);

// One element of the data file's `rows`: {amount, case, client, date, duration, kind, rate,
// summary}.
nlohmann::json report_row_data(const ReportRow& row, Lang lang);

// The same data file for the report of `filter` over `db`, each row turned into its texts as
// it is read (no row is held besides its texts), then the profile read from `db`: what the
// tests hold the set-aside rows of scan_report_pdf_source to (the program itself uses that). The
// report's summary (no rows) goes to `summary` when given. The errors of scan_report, then
// AppError database (profile).
nlohmann::json scan_report_data(db::Db* db, const ReportFilter& filter, const ReportPage& page,
                                ReportResult* summary);

// The same, with the rows set aside as they are read (RowSpill, in the folder of `db`'s file)
// instead of held in the data file: what render_report_pdf makes the same PDF from while it
// holds a few rows at a time. The errors of scan_report_data, and AppError io when the rows
// cannot be set aside.
ReportPdfSource scan_report_pdf_source(db::Db* db, const ReportFilter& filter, const ReportPage& page,
                                       ReportResult* summary);

// What a correction changed, in the language: type, billed time, amount (in `currency`) and
// description, each that differs, joined with "; "; empty when none does.
std::string what_changed(const nlohmann::json& before, const nlohmann::json& after,
                         const std::string& currency, Lang lang);

// The PDF of the report of `filter` over `db` (null while locked), made from
// scan_report_pdf_source and handed to `sink` in pieces as it is written (a failed render may
// have given some: the caller drops them). Answers the report's summary. The errors of
// scan_report_pdf_source, then those of render_report_pdf, and whatever `sink` throws.
ReportResult write_report_pdf(db::Db* db, const ReportFilter& filter, const ReportPage& page,
                              const std::function<void(std::string_view bytes)>& sink);

}  // namespace pendrel::reports
