#include "core/reports/report_pdf.h"

#include "core/export/typeset.h"

namespace pendrel::reports {

std::string render_report_pdf(const nlohmann::json& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), data);
}

std::string render_report_pdf(nlohmann::json&& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), std::move(data));
}

}  // namespace pendrel::reports
