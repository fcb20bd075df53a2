#include "core/reports/report_pdf.h"

#include "core/export/typeset.h"

namespace pendrel::reports {

std::string render_report_pdf(const nlohmann::json& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), data);
}

std::string render_report_pdf(nlohmann::json&& data) {
  return exporting::render_typeset_pdf(exporting::stored_template("report"), std::move(data));
}

std::string render_report_pdf(ReportPdfSource&& source) {
  std::optional<RowSpill> rows = std::move(source.rows);
  source.rows.reset();
  typeset::DataStreams streams;
  typeset::DataStream& stream = streams["rows"];
  stream.count = rows ? rows->count() : 0;
  stream.read = [&rows](const std::function<void(std::string_view)>& each) {
    if (rows) rows->read(each);
  };
  return exporting::render_typeset_pdf(exporting::stored_template("report"), std::move(source.data), streams);
}

}  // namespace pendrel::reports
