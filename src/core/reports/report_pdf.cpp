#include "core/reports/report_pdf.h"

#include "core/util/app_error.h"

namespace pendrel::reports {

// This build carries no typesetting engine: a PDF export fails with a clear export error,
// before anything is written or logged. The CSV file needs none.
std::string render_report_pdf(const nlohmann::json&) {
  throw AppError::export_failed("PDF reports need the typesetting engine, which this build does not include");
}

}  // namespace pendrel::reports
