// The report as a PDF: the data object that the report template lays out (every visible text
// of the page, in the export's language) and the typesetting of it.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "core/keys/profile.h"
#include "core/reports/report.h"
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

// What a correction changed, in the language: type, billed time, amount (in `currency`) and
// description, each that differs, joined with "; "; empty when none does.
std::string what_changed(const nlohmann::json& before, const nlohmann::json& after,
                         const std::string& currency, Lang lang);

// The PDF's bytes: the profile read from `db`, then the data typeset with the report template.
// AppError database (profile), export (typesetting), serialization (data not writable).
std::string build_report_pdf(db::Db& db, const ReportResult& report, const ReportPage& page);

}  // namespace pendrel::reports
